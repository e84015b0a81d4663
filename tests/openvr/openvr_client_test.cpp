#include <openvr/openvr.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "openvr/client/ipc.h"
#include "openvr/private_runtime.h"
#include "openvr/temp_dir.h"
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

class OpenVRClientTest : public ::testing::Test {
protected:
    bool startServer() { return fixture.start(); }
    bool serverLogged(const std::string& text) { return fixture.logged(text); }

    PrivateRuntime fixture;
    const TempDir& dir = fixture.dir;
    const fs::path& socketPath = fixture.socketPath;
    FakeRuntime& runtime = fixture.runtime;
    std::unique_ptr<ClientApiServer>& server = fixture.server;
};

TEST_F(OpenVRClientTest, WithoutARuntimeNothingIsInstalledAndBackgroundInitFails) {
    EXPECT_FALSE(vr::VR_IsRuntimeInstalled());
    EXPECT_FALSE(vr::VR_IsHmdPresent());

    vr::EVRInitError error = vr::VRInitError_None;
    EXPECT_EQ(vr::VR_Init(&error, vr::VRApplication_Background), nullptr);
    EXPECT_EQ(error, vr::VRInitError_Init_NoServerForBackgroundApp);
    EXPECT_STRNE(vr::VR_GetVRInitErrorAsEnglishDescription(error), "");
    EXPECT_EQ(vr::VR_GetGenericInterface(vr::IVROverlay_Version, &error), nullptr);
    vr::VR_Shutdown();  // unbalanced: harmless
}

TEST_F(OpenVRClientTest, ServerRegistersTheRuntimeAndServesAPrivateSocket) {
    ASSERT_TRUE(startServer());
    EXPECT_TRUE(vr::VR_IsRuntimeInstalled());
    std::ifstream in(dir / "config" / "vrsim" / "runtime.json");
    const auto registration = nlohmann::json::parse(in);
    EXPECT_EQ(registration.at("runtime"), "vrsim");
    EXPECT_TRUE(fs::path(registration.at("program").get<std::string>()).is_absolute());

    struct stat st {};
    ASSERT_EQ(::lstat(socketPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    server->stop();
    EXPECT_FALSE(fs::exists(socketPath));
    EXPECT_TRUE(vr::VR_IsRuntimeInstalled());  // installed stays installed
}

TEST_F(OpenVRClientTest, SessionCarriesEventsDashboardAndHeadset) {
    ASSERT_TRUE(startServer());
    EXPECT_TRUE(vr::VR_IsHmdPresent());  // without a session
    runtime.hmd = false;
    EXPECT_FALSE(vr::VR_IsHmdPresent());

    vr::EVRInitError error = vr::VRInitError_Unknown;
    vr::IVRSystem* system = vr::VR_Init(&error, vr::VRApplication_Background);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(error, vr::VRInitError_None);
    auto* overlay = static_cast<vr::IVROverlay*>(vr::VR_GetGenericInterface(vr::IVROverlay_Version, &error));
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(vr::VR_GetGenericInterface("IVRSomething_001", &error), nullptr);
    EXPECT_EQ(error, vr::VRInitError_Init_InterfaceNotFound);
    EXPECT_EQ(server->sessionCount(), 1u);

    vr::VREvent_t event{};
    EXPECT_FALSE(system->PollNextEvent(&event, sizeof event));
    for (unsigned type : {200u, 201u, 502u, 503u, 700u}) server->postEvent(type, 3);
    for (unsigned type : {200u, 201u, 502u, 503u, 700u}) {
        ASSERT_TRUE(system->PollNextEvent(&event, sizeof event));
        EXPECT_EQ(event.eventType, type);
        EXPECT_EQ(event.trackedDeviceIndex, 3u);
        EXPECT_GE(event.eventAgeSeconds, 0.0f);
    }
    EXPECT_FALSE(system->PollNextEvent(&event, sizeof event));
    EXPECT_FALSE(system->PollNextEvent(&event, 12));  // wrong record size

    EXPECT_FALSE(vr::VR_IsHmdPresent());
    runtime.hmd = true;
    EXPECT_TRUE(vr::VR_IsHmdPresent());
    EXPECT_FALSE(overlay->IsDashboardVisible());
    overlay->ShowDashboard("");
    overlay->ShowDashboard("settings\nBYE");  // cannot smuggle a second command
    overlay->ShowDashboard(nullptr);
    EXPECT_TRUE(overlay->IsDashboardVisible());
    EXPECT_EQ(runtime.shownKeys(), (std::vector<std::string>{"", "settings", ""}));
    EXPECT_EQ(server->sessionCount(), 1u);

    vr::VR_Shutdown();
    EXPECT_EQ(server->sessionCount(), 0u);
    EXPECT_FALSE(system->PollNextEvent(&event, sizeof event));
    EXPECT_FALSE(overlay->IsDashboardVisible());
}

TEST_F(OpenVRClientTest, InitIsCountedSoOneShutdownLeavesTheOtherUserConnected) {
    ASSERT_TRUE(startServer());
    vr::EVRInitError error;
    vr::IVRSystem* first = vr::VR_Init(&error, vr::VRApplication_Background);
    vr::IVRSystem* second = vr::VR_Init(&error, vr::VRApplication_Background);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(server->sessionCount(), 1u);

    vr::VR_Shutdown();
    server->postEvent(502);
    vr::VREvent_t event{};
    ASSERT_TRUE(second->PollNextEvent(&event, sizeof event));
    EXPECT_EQ(event.eventType, 502u);
    EXPECT_EQ(server->sessionCount(), 1u);

    vr::VR_Shutdown();
    EXPECT_EQ(server->sessionCount(), 0u);
}

TEST_F(OpenVRClientTest, LostRuntimeAnswersNothingAndTheSessionReturnsWithIt) {
    ASSERT_TRUE(startServer());
    vr::EVRInitError error;
    vr::IVRSystem* system = vr::VR_Init(&error, vr::VRApplication_Background);
    ASSERT_NE(system, nullptr);
    auto* overlay = static_cast<vr::IVROverlay*>(vr::VR_GetGenericInterface(vr::IVROverlay_Version, &error));
    runtime.visible = true;

    server.reset();
    vr::VREvent_t event{};
    EXPECT_FALSE(system->PollNextEvent(&event, sizeof event));
    EXPECT_FALSE(overlay->IsDashboardVisible());
    EXPECT_FALSE(vr::VR_IsHmdPresent());

    ASSERT_TRUE(startServer());
    EXPECT_TRUE(vr::VR_IsHmdPresent());
    EXPECT_TRUE(overlay->IsDashboardVisible());
    EXPECT_EQ(server->sessionCount(), 1u);
    vr::VR_Shutdown();
}

TEST_F(OpenVRClientTest, QuitWaitsForSessionsToTakeIt) {
    ASSERT_TRUE(startServer());
    server->postQuit();
    EXPECT_TRUE(server->waitForQuitTaken(std::chrono::milliseconds(0)));  // nobody connected

    vr::EVRInitError error;
    vr::IVRSystem* system = vr::VR_Init(&error, vr::VRApplication_Background);
    ASSERT_NE(system, nullptr);
    server->postQuit();
    EXPECT_FALSE(server->waitForQuitTaken(std::chrono::milliseconds(20)));  // nobody polls

    std::atomic<int> quits{0};
    std::atomic<bool> done{false};
    std::thread poller([&] {
        vr::VREvent_t event{};
        while (!done) {
            while (system->PollNextEvent(&event, sizeof event))
                if (event.eventType == vr::VREvent_Quit) ++quits;
            std::this_thread::yield();
        }
    });
    server->postQuit();
    EXPECT_TRUE(server->waitForQuitTaken(std::chrono::seconds(10)));
    done = true;
    poller.join();
    EXPECT_EQ(quits, 2);
    vr::VR_Shutdown();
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
