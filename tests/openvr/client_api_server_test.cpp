#include <openvr/openvr.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "openvr/client/ipc.h"
#include "openvr/openvr_client_fixture.h"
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

// A raw protocol client, for what the library never sends.
class RawClient {
public:
    explicit RawClient(const fs::path& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    void send(const std::string& data) { ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL); }
    // The next line, or "<closed>" when the server hung up.
    std::string line() {
        std::string out;
        char c;
        while (::recv(fd_, &c, 1, 0) == 1) {
            if (c == '\n') return out;
            out.push_back(c);
        }
        return "<closed>";
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

TEST_F(OpenVRClientTest, ServerServesAPrivateSocket) {
    ASSERT_TRUE(startServer());
    EXPECT_TRUE(vr::VR_IsRuntimeInstalled());

    struct stat st {};
    ASSERT_EQ(::lstat(socketPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    server->stop();
    EXPECT_FALSE(fs::exists(socketPath));
    EXPECT_TRUE(vr::VR_IsRuntimeInstalled());  // installed stays installed
}

TEST_F(OpenVRClientTest, ServerDropsMisbehavingClientsAndKeepsServing) {
    ASSERT_TRUE(startServer());
    RawClient early(socketPath);
    ASSERT_TRUE(early.connected());
    early.send("POLL\n");
    EXPECT_EQ(early.line().rfind("ERR", 0), 0u);
    early.send("HELLO 99 3\n");
    EXPECT_EQ(early.line(), "ERR 300");
    early.send("NOSUCH\n");
    EXPECT_EQ(early.line().rfind("ERR", 0), 0u);

    RawClient flood(socketPath);
    flood.send(std::string(4096, 'x'));
    EXPECT_EQ(flood.line(), "<closed>");

    RawClient good(socketPath);
    good.send("HELLO 1 3\nDASHBOARD\nHMD\n");
    EXPECT_EQ(good.line(), "OK");
    EXPECT_EQ(good.line(), "OK 0");
    EXPECT_EQ(good.line(), "OK 1");
}

TEST_F(OpenVRClientTest, RefusesToReplaceALiveServerOrAFileButTakesOverAStaleSocket) {
    ASSERT_TRUE(startServer());
    FakeRuntime other;
    ClientApiServer second(other, socketPath, [](const std::string&) {});
    EXPECT_FALSE(second.start());
    EXPECT_TRUE(vr::VR_IsHmdPresent());  // the first still serves

    server.reset();
    const fs::path plain = dir / "plain";
    std::ofstream(plain) << "data";
    ClientApiServer onFile(other, plain, [](const std::string&) {});
    EXPECT_FALSE(onFile.start());
    EXPECT_TRUE(fs::is_regular_file(plain));

    // A socket file left by a runtime that died.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(startServer());
    EXPECT_TRUE(vr::VR_IsHmdPresent());
}

TEST_F(OpenVRClientTest, TempFolderDefaultIsAPrivateDirectory) {
    ::unsetenv(sorbel::vrclient::kSocketPathVariable);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    const fs::path expected = dir / ("vrsim-" + std::to_string(::geteuid())) / "client.sock";
    EXPECT_EQ(sorbel::vrclient::clientSocketPath(), expected);

    std::string error;
    ASSERT_TRUE(sorbel::vrclient::prepareSocketDirectory(expected, error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(expected.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(sorbel::vrclient::socketDirectoryTrusted(expected));

    // Opened up by someone: neither side uses it any more.
    ::chmod(expected.parent_path().c_str(), 0777);
    EXPECT_FALSE(sorbel::vrclient::prepareSocketDirectory(expected, error));
    EXPECT_FALSE(sorbel::vrclient::socketDirectoryTrusted(expected));
    ::unsetenv("TMPDIR");
}

TEST_F(OpenVRClientTest, ClientsOfAnotherUserAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_TRUE(startServer());
    // Open the path up so that only the peer check stands in the way.
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(socketPath.c_str(), 0666);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        RawClient client(socketPath);
        if (!client.connected()) ::_exit(2);
        client.send("HMD\n");
        ::_exit(client.line() == "<closed>" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    server->stop();  // the refusal is logged on the server's thread
    EXPECT_TRUE(serverLogged("refused a client of another user"));
}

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
    model.buttonChanged(1, sorbel::vrsim::ButtonId::System, true);
    model.buttonChanged(1, sorbel::vrsim::ButtonId::System, false);
    EXPECT_FALSE(overlay->IsDashboardVisible());
    model.setHeadsetPresent(false);
    EXPECT_FALSE(vr::VR_IsHmdPresent());

    std::vector<std::pair<unsigned, unsigned>> events;
    vr::VREvent_t event{};
    while (system->PollNextEvent(&event, sizeof event)) events.emplace_back(event.eventType, event.trackedDeviceIndex);
    const std::vector<std::pair<unsigned, unsigned>> expected = {{502u, 0u}, {200u, 1u}, {201u, 1u}, {503u, 0u}};
    EXPECT_EQ(events, expected);

    // Quit reaches the program before the service goes away.
    std::thread poller([&] {
        vr::VREvent_t quit{};
        while (!(system->PollNextEvent(&quit, sizeof quit) && quit.eventType == vr::VREvent_Quit)) std::this_thread::yield();
    });
    model.requestQuit();
    poller.join();
    service->stop();
    EXPECT_FALSE(fs::exists(socketPath));
    vr::VR_Shutdown();
}

}  // namespace
