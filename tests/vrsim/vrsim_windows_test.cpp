// vrsim.exe as a real child process on Windows (run under wine here, started by the vrsim
// fixture): it loads a driver DLL from a driver folder's bin/win64, and a program using
// openvr_api.dll reaches it through the path registry and vrclient_x64.dll over the loopback
// connection.

#include <windows.h>

#include <openvr/openvr.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "fixtures/vrsim_process.h"
#include "openvr/client/local_socket.h"
#include "support/built_path.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using sorbel::testing::builtPath;
using sorbel::testing::setVariable;
using sorbel::testing::VrsimOptions;
using sorbel::testing::VrsimProcess;

// vrsim.exe (the fixture's) on this one driver folder, without the sorbel driver.
VrsimOptions onlyDriver(const fs::path& driverFolder) {
    VrsimOptions options;
    options.withSorbelDriver = false;
    options.settings = nlohmann::json::object();
    options.extraDriverFolders = {driverFolder};
    return options;
}

// openvr_api.dll loaded by path, its C exports looked up by name.
struct OpenVrApi {
    OpenVrApi() {
        library = ::LoadLibraryW(builtPath(SORBEL_OPENVR_API_DLL).c_str());
        if (!library) throw std::runtime_error("cannot load openvr_api.dll");
        find(init, "VR_InitInternal2");
        find(shutdown, "VR_ShutdownInternal");
        find(get, "VR_GetGenericInterface");
        if (!init || !shutdown || !get) throw std::runtime_error("openvr_api.dll lacks an export");
    }
    ~OpenVrApi() { ::FreeLibrary(library); }
    template <typename Function>
    void find(Function& out, const char* name) {
        // Through the generic function pointer type: GetProcAddress knows no signatures.
        out = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(library, name)));
    }

    HMODULE library = nullptr;
    std::uint32_t (*init)(vr::EVRInitError*, vr::EVRApplicationType, const char*) = nullptr;
    void (*shutdown)() = nullptr;
    void* (*get)(const char*, vr::EVRInitError*) = nullptr;
};

// The next event of the given type, skipping others; false when none came in time.
bool waitForEvent(vr::IVRSystem* system, std::uint32_t type) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    vr::VREvent_t event{};
    while (Clock::now() < deadline) {
        if (!system->PollNextEvent(&event, sizeof event)) {
            std::this_thread::yield();
            continue;
        }
        if (event.eventType == type) return true;
    }
    return false;
}

TEST(VrsimWindows, LoadsADriverDllAndServesAProgramThroughOpenvrApiUntilQuit) {
    sorbel::testing::TempDir dir;
    const fs::path driverFolder = dir / "vrsimtest";
    fs::create_directories(driverFolder / "bin" / "win64");
    std::ofstream(driverFolder / "driver.vrdrivermanifest") << R"({"name": "vrsimtest"})";
    fs::copy_file(builtPath(SORBEL_TEST_DRIVER), driverFolder / "bin" / "win64" / "driver_vrsimtest.dll");

    VrsimProcess vrsim(onlyDriver(driverFolder));
    const auto state = vrsim.command("state");
    ASSERT_EQ(state["drivers"].size(), 1u) << state.dump();
    EXPECT_EQ(state["drivers"][0]["name"], "vrsimtest");
    EXPECT_EQ(state["drivers"][0]["state"], "running") << state.dump();

    setVariable("VR_PATHREG_OVERRIDE", vrsim.pathRegistryFile().string());
    setVariable("SORBEL_VRSIM_SOCKET", vrsim.clientSocketPath());
    OpenVrApi api;
    vr::EVRInitError error = vr::VRInitError_Unknown;
    ASSERT_NE(api.init(&error, vr::VRApplication_Background, nullptr), 0u);
    ASSERT_EQ(error, vr::VRInitError_None);
    auto* system = static_cast<vr::IVRSystem*>(api.get(vr::IVRSystem_Version, &error));
    auto* overlay = static_cast<vr::IVROverlay*>(api.get(vr::IVROverlay_Version, &error));
    ASSERT_NE(system, nullptr);
    ASSERT_NE(overlay, nullptr);

    EXPECT_FALSE(overlay->IsDashboardVisible());
    overlay->ShowDashboard("");
    EXPECT_TRUE(waitForEvent(system, vr::VREvent_DashboardActivated));
    EXPECT_TRUE(overlay->IsDashboardVisible());
    EXPECT_EQ(vrsim.command("state")["dashboard"], true);

    // Quit reaches the program before the runtime ends.
    EXPECT_EQ(vrsim.command("quit")["ok"], true);
    EXPECT_TRUE(waitForEvent(system, vr::VREvent_Quit));
    api.shutdown();
    EXPECT_EQ(vrsim.waitForExit(std::chrono::seconds(30)), 0) << vrsim.log();
    EXPECT_NE(vrsim.log().find("driver vrsimtest cleaned up"), std::string::npos) << vrsim.log();
}

TEST(VrsimWindows, AConnectionWithoutTheAccessTokenIsRefused) {
    sorbel::testing::TempDir dir;
    const fs::path driverFolder = dir / "none";
    fs::create_directories(driverFolder);
    VrsimProcess vrsim(onlyDriver(driverFolder));

    // The port is in the endpoint file; the token is what a stranger does not have.
    std::ifstream endpoint(vrsim.controlPath());
    int port = 0;
    std::string token;
    ASSERT_TRUE(endpoint >> port >> token);
    namespace local = sorbel::vrclient::local;
    ASSERT_TRUE(local::startup());
    const local::Socket s = sorbel::net::connectLoopback(port, std::chrono::seconds(10));
    ASSERT_NE(s, local::kNoSocket);
    const std::string guess = std::string(token.size(), '0') + "\nstate\n";
    ::send(s, guess.data(), static_cast<int>(guess.size()), 0);
    char buffer[256];
    EXPECT_EQ(::recv(s, buffer, sizeof buffer, 0), 0);  // closed without a reply
    local::closeSocket(s);

    EXPECT_EQ(vrsim.command("state")["ok"], true);  // the real token still works
}

}  // namespace
