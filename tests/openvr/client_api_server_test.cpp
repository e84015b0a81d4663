/*
 * Tests the client API server end to end. Each test calls the fixture's startServer or builds a
 * service on socketPath, then reaches it through the OpenVR library's public calls and through
 * RawClient, a bare line-protocol client for malformed input the library never sends. The checks
 * cover the endpoint's form and permissions on each platform, dropping a bad client while others
 * are still served, when an existing endpoint may be taken over, where the default endpoint lies,
 * and that the RuntimeModel-based service turns dashboard, button, presence and quit changes into
 * events.
 */
#include <openvr/openvr.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "openvr/client/ipc.h"
#include "openvr/client/local_socket.h"
#include "openvr/openvr_client_fixture.h"
#include "support/environment.h"
#include "support/private_runtime.h"
#include "support/temp_dir.h"
#include "vrsim/client_api_server.h"
#include "vrsim/client_api_service.h"
#include "vrsim/runtime_model.h"

namespace {

using sorbel::testing::FakeRuntime;
using sorbel::testing::PrivateRuntime;
using sorbel::testing::TempDir;
using sorbel::vrsim::ClientApiServer;
namespace fs = std::filesystem;

namespace local = sorbel::vrclient::local;

// A raw protocol client, for what the library never sends: the platform's local connection
// (on Windows past its access token) and nothing more.
class RawClient {
public:
    // connected_ is true only for ConnectResult::Ok; any other result leaves the client unusable,
    // and the tests assert on connected() before relying on it.
    explicit RawClient(const fs::path& path) {
        connected_ = local::connect(path, std::chrono::seconds(5), false, socket_) == local::ConnectResult::Ok;
    }
    // Runs for every RawClient, including one whose connect failed.
    ~RawClient() { local::closeSocket(socket_); }
    bool connected() const { return connected_; }
    void send(const std::string& data) { local::sendAll(socket_, data, false); }
    // The next line, or "<closed>" when the server hung up (or said nothing for five seconds).
    std::string line() {
        // Reads in chunks of up to 256 bytes until input_ holds a newline. A failed or timed-out
        // wait, end of stream or a receive error all give "<closed>", so a silent server and a
        // hung-up one look the same. kAgain retries without appending anything.
        std::vector<bool> readable;
        while (input_.find('\n') == std::string::npos) {
            if (!local::waitReadable({socket_}, readable, 5000) || !readable[0]) return "<closed>";
            char chunk[256];
            const long n = local::receive(socket_, chunk, sizeof chunk);
            if (n == local::kAgain) continue;
            if (n <= 0) return "<closed>";
            input_.append(chunk, static_cast<std::size_t>(n));
        }
        // Bytes after the first newline stay in input_ for the next call: with input_ "OK\nOK
        // 0\n", end is 2, out is "OK", and erasing 3 characters leaves "OK 0\n".
        const auto end = input_.find('\n');
        std::string out = input_.substr(0, end);
        input_.erase(0, end + 1);
        return out;
    }

private:
    local::Socket socket_ = local::kNoSocket;
    bool connected_ = false;
    std::string input_;
};

// The endpoint must exist in its platform form while the server runs and be gone after stop, while
// the runtime still counts as installed throughout.
TEST_F(OpenVRClientTest, ServerServesAPrivateSocket) {
    ASSERT_TRUE(startServer());
    EXPECT_TRUE(vr::VR_IsRuntimeInstalled());

#ifdef _WIN32
    // An endpoint file: the port, and the tokens only this user may read.
    std::ifstream endpoint(socketPath);
    int port = 0;
    std::string token, serverToken;
    // All three whitespace-separated fields must parse; a missing token makes the stream fail.
    EXPECT_TRUE(endpoint >> port >> token >> serverToken);
    EXPECT_GT(port, 0);
    endpoint.close();
#else
    struct stat st {};
    // lstat rather than stat, so a symlink at the path is seen as a link and fails S_ISSOCK
    // instead of passing for its target.
    ASSERT_EQ(::lstat(socketPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Masked to the permission bits; 0600 leaves read and write to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

    server->stop();
    EXPECT_FALSE(fs::exists(socketPath));
    EXPECT_TRUE(vr::VR_IsRuntimeInstalled());  // installed stays installed
}

// One connection gets errors yet keeps being answered, a flooding one is cut off, and a
// well-behaved one after both is still served.
TEST_F(OpenVRClientTest, ServerDropsMisbehavingClientsAndKeepsServing) {
    ASSERT_TRUE(startServer());
    RawClient early(socketPath);
    ASSERT_TRUE(early.connected());
    // POLL before any HELLO must draw a reply that starts with ERR; rfind with position 0 is a
    // starts-with check.
    early.send("POLL\n");
    EXPECT_EQ(early.line().rfind("ERR", 0), 0u);
    // The same connection is still answered after each error, so these errors do not drop the
    // client.
    early.send("HELLO 99 3\n");
    EXPECT_EQ(early.line(), "ERR 300");
    early.send("NOSUCH\n");
    EXPECT_EQ(early.line().rfind("ERR", 0), 0u);

    RawClient flood(socketPath);
    // 4096 bytes with no newline; line() also returns "<closed>" after five silent seconds, so
    // this checks only that no reply line comes.
    flood.send(std::string(4096, 'x'));
    EXPECT_EQ(flood.line(), "<closed>");

    RawClient good(socketPath);
    // Three requests in one write must be answered in order, one line each.
    good.send("HELLO 1 3\nDASHBOARD\nHMD\n");
    EXPECT_EQ(good.line(), "OK");
    EXPECT_EQ(good.line(), "OK 0");
    EXPECT_EQ(good.line(), "OK 1");
}

TEST_F(OpenVRClientTest, RefusesToReplaceALiveServerOrAFileButTakesOverAStaleSocket) {
    ASSERT_TRUE(startServer());
    FakeRuntime other;
    // A second server on the same path, with its own runtime and a log callback that discards
    // messages, must not start while the first one listens.
    ClientApiServer second(other, socketPath, [](const std::string&) {});
    EXPECT_FALSE(second.start());
    EXPECT_TRUE(vr::VR_IsHmdPresent());  // the first still serves

    // Ends the first server, so that only the plain file and later the stale endpoint stand in the
    // way.
    server.reset();
    // Another file is never replaced (on Windows the endpoint is itself a file, but not this one).
    const fs::path plain = dir / "plain";
    // The temporary stream is flushed and closed at the end of the statement, so the file holds
    // "data" before start is tried.
    std::ofstream(plain) << "data";
    ClientApiServer onFile(other, plain, [](const std::string&) {});
    EXPECT_FALSE(onFile.start());
    std::ifstream kept(plain);
    // Reads the whole file back; start must have left it untouched.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "data");

    // An endpoint left by a runtime that died: nothing listens there any more.
    local::Listener dead;
    std::string error;
    bool inUse = false;
    ASSERT_TRUE(local::listen(socketPath, dead, error, inUse)) << error;
    local::closeSocket(dead.socket);
    ASSERT_TRUE(fs::exists(socketPath));
    // startServer must take over that endpoint rather than refuse it.
    ASSERT_TRUE(startServer());
    EXPECT_TRUE(vr::VR_IsHmdPresent());
}

#ifdef _WIN32
TEST_F(OpenVRClientTest, DefaultEndpointLiesInTheLocalApplicationData) {
    // With the path variable unset, the default is built from LOCALAPPDATA: here
    // dir/vrsim/client.endpoint.
    sorbel::testing::unsetVariable(sorbel::vrclient::kSocketPathVariable);
    sorbel::testing::setVariable("LOCALAPPDATA", dir.path().string());
    const fs::path expected = dir / "vrsim" / "client.endpoint";
    EXPECT_EQ(sorbel::vrclient::clientSocketPath(), expected);
    std::string error;
    // Creates the parent folder, which must then pass the trust check.
    ASSERT_TRUE(sorbel::vrclient::prepareSocketDirectory(expected, error)) << error;
    EXPECT_TRUE(fs::is_directory(expected.parent_path()));
    EXPECT_TRUE(sorbel::vrclient::socketDirectoryTrusted(expected));
}
#else
TEST_F(OpenVRClientTest, TempFolderDefaultIsAPrivateDirectory) {
    ::unsetenv(sorbel::vrclient::kSocketPathVariable);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    // Without the path variable or XDG_RUNTIME_DIR the default falls back to TMPDIR, in a folder
    // named with the effective uid: uid 1000 gives TMPDIR/vrsim-1000/client.sock.
    const fs::path expected = dir / ("vrsim-" + std::to_string(::geteuid())) / "client.sock";
    EXPECT_EQ(sorbel::vrclient::clientSocketPath(), expected);

    std::string error;
    ASSERT_TRUE(sorbel::vrclient::prepareSocketDirectory(expected, error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(expected.parent_path().c_str(), &st), 0);
    // The folder is created owner-only, 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(sorbel::vrclient::socketDirectoryTrusted(expected));

    // Opened up by someone: neither side uses it any more.
    ::chmod(expected.parent_path().c_str(), 0777);
    // prepareSocketDirectory is expected to fail here rather than tighten the mode back to 0700.
    EXPECT_FALSE(sorbel::vrclient::prepareSocketDirectory(expected, error));
    EXPECT_FALSE(sorbel::vrclient::socketDirectoryTrusted(expected));
    ::unsetenv("TMPDIR");
}

TEST_F(OpenVRClientTest, ClientsOfAnotherUserAreRefused) {
    // Switching to another user with setuid needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_TRUE(startServer());
    // Open the path up so that only the peer check stands in the way.
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(socketPath.c_str(), 0666);
    // The child drops to group and user 65534 and reports by exit code: 3 if dropping failed, 2 if
    // it could not connect, 1 if it got a reply, 0 if the server hung up. _exit keeps the child
    // from running the parent's test teardown.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        RawClient client(socketPath);
        if (!client.connected()) ::_exit(2);
        client.send("HMD\n");
        ::_exit(client.line() == "<closed>" ? 0 : 1);
    }
    int status = 0;
    // The parent waits for the child and requires a normal exit with status 0.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    server->stop();  // the refusal is logged on the server's thread
    EXPECT_TRUE(serverLogged("refused a client of another user"));
}

#endif

// Uses a real RuntimeModel behind the service instead of the fixture's server, to check that model
// changes reach the program as events and query results.
TEST_F(OpenVRClientTest, ServiceFollowsTheRuntimeModel) {
    ASSERT_TRUE(fixture.install());
    sorbel::vrsim::RuntimeModel model;
    auto service = sorbel::vrsim::createClientApiService(model, {socketPath.string()});
    ASSERT_TRUE(service->start());
    vr::EVRInitError error;
    vr::IVRSystem* system = vr::VR_Init(&error, vr::VRApplication_Background);
    ASSERT_NE(system, nullptr);
    auto* overlay = static_cast<vr::IVROverlay*>(vr::VR_GetGenericInterface(vr::IVROverlay_Version, &error));

    overlay->ShowDashboard("");
    EXPECT_TRUE(model.isDashboardVisible());
    // A press and release of the System button on device 1 must close the dashboard the program
    // opened.
    model.buttonChanged(1, sorbel::vrsim::ButtonId::System, true);
    model.buttonChanged(1, sorbel::vrsim::ButtonId::System, false);
    EXPECT_FALSE(overlay->IsDashboardVisible());
    model.setHeadsetPresent(false);
    EXPECT_FALSE(vr::VR_IsHmdPresent());

    // Drains the queue into pairs of event type and device index, in arrival order.
    std::vector<std::pair<unsigned, unsigned>> events;
    vr::VREvent_t event{};
    while (system->PollNextEvent(&event, sizeof event)) events.emplace_back(event.eventType, event.trackedDeviceIndex);
    // The headset's removal is announced too, as its device 0 going away.
    const std::vector<std::pair<unsigned, unsigned>> expected = {{502u, 0u}, {200u, 1u}, {201u, 1u}, {503u, 0u},
                                                                 {101u, 0u}};
    // Both number and order must match; a missing, extra or reordered event fails the comparison.
    EXPECT_EQ(events, expected);

    // Quit reaches the program before the service goes away.
    std::thread poller([&] {
        // Spins until a quit event is polled; other events in the queue are skipped.
        vr::VREvent_t quit{};
        while (!(system->PollNextEvent(&quit, sizeof quit) && quit.eventType == vr::VREvent_Quit)) std::this_thread::yield();
    });
    model.requestQuit();
    // Waiting for the poller makes sure the quit event arrived before stop runs.
    poller.join();
    service->stop();
    // Stopping the service must remove the endpoint.
    EXPECT_FALSE(fs::exists(socketPath));
    vr::VR_Shutdown();
}

}  // namespace
