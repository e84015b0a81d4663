// The built driver_sorbel.dll loaded the way the runtime loads it, into a host of ours.
#include <httplib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openvr/openvr_driver.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "driver/win_support.h"
#include "fixtures/test_host.h"
#include "support/struct_return_call.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ::sorbel::testing::TestHost;
using ::testing::Contains;
using ::testing::ElementsAre;

using Factory = void* (*)(const char*, int*);

// A driver folder of the usual layout with the built DLL and a stand-in program in it.
struct DriverFolder {
    sorbel::testing::TempDir root;
    fs::path dll = root / "sorbel" / "bin" / "win64" / "driver_sorbel.dll";
    fs::path app = root / "sorbel" / "apps" / "sorbel.exe";
    DriverFolder() {
        fs::create_directories(dll.parent_path());
        fs::create_directories(app.parent_path());
        fs::copy_file(SORBEL_DRIVER_LIBRARY, dll, fs::copy_options::overwrite_existing);
        fs::copy_file(SORBEL_FAKE_APP, app, fs::copy_options::overwrite_existing);
    }
};

struct Library {
    HMODULE module;
    explicit Library(const fs::path& path) : module(LoadLibraryW(path.wstring().c_str())) {}
    ~Library() {
        if (module != nullptr) FreeLibrary(module);
    }
};

TEST(DriverDll, LoadsWithPropertiesInputsAndHttpClicksReachingTheHost) {
    const int base = sorbel::testing::testDriverPortBase();
    DriverFolder folder;
    TestHost host;
    {
        Library library(folder.dll);
        ASSERT_NE(library.module, nullptr) << GetLastError();
        auto factory = reinterpret_cast<Factory>(reinterpret_cast<void*>(GetProcAddress(library.module, "HmdDriverFactory")));
        ASSERT_NE(factory, nullptr);
        int code = -1;
        EXPECT_EQ(factory("IVRWatchdogProvider_001", &code), nullptr);
        EXPECT_EQ(code, vr::VRInitError_Init_InterfaceNotFound);
        auto* provider = static_cast<vr::IServerTrackedDeviceProvider*>(factory(vr::IServerTrackedDeviceProvider_Version, &code));
        ASSERT_NE(provider, nullptr);

        ASSERT_EQ(provider->Init(&host), vr::VRInitError_None);
        ASSERT_EQ(host.devices.size(), 1u);
        // The program is looked for beside the DLL's own folder, not the host's directory.
        EXPECT_THAT(host.takeLines(),
                    Contains("Default Sorbel app path: " + fs::canonical(folder.app).string() + "\n"));
        EXPECT_EQ(host.devices[0]->Activate(3), vr::VRInitError_None);
        EXPECT_FALSE(host.properties.empty());
        EXPECT_EQ(host.properties.front().container, host.containerOf(3));
        ASSERT_EQ(host.components.size(), 3u);
        EXPECT_EQ(host.components[0], std::make_pair(host.containerOf(3), std::string("/input/system/click")));
        EXPECT_EQ(host.components[1], std::make_pair(host.containerOf(3), std::string("/input/a/click")));

        httplib::Client client("127.0.0.1", base);
        client.set_connection_timeout(5);
        client.set_read_timeout(5);
        auto status = client.Get("/status");
        ASSERT_TRUE(status);
        EXPECT_EQ(status->body, "{\"status\":\"ok\",\"driver\":\"sorbel\",\"version\":\"0.1.0\",\"port\":" +
                                    std::to_string(base) + ",\"controller_active\":true}");
        auto click = client.Post("/click?button=system&duration=1");
        ASSERT_TRUE(click);
        EXPECT_EQ(click->status, 200);
        // Frames as the runtime runs them, until the release is due (1 ms on the real clock).
        std::vector<TestHost::Update> updates;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (updates.size() < 2 && std::chrono::steady_clock::now() < deadline) {
            provider->RunFrame();
            for (const auto& update : host.takeUpdates()) updates.push_back(update);
        }
        EXPECT_THAT(updates, ElementsAre(TestHost::Update{1, true}, TestHost::Update{1, false}));

        host.devices[0]->Deactivate();
        provider->Cleanup();
        EXPECT_THAT(host.takeLines(), Contains("HttpServer stopped\n"));
    }
    EXPECT_FALSE(sorbel::testing::portAccepts(base));
}

// The runtime on Windows is built with MSVC: it calls GetPose with the device in RCX and its
// buffer in RDX. The pose must land in that buffer and leave the device as it was.
TEST(DriverDll, GetPoseCalledAsMsvcCallsFillsTheCallersBufferAndLeavesTheDeviceIntact) {
    sorbel::testing::testDriverPortBase();  // a private port range for the driver's server
    DriverFolder folder;
    TestHost host;
    host.setSetting("driver_sorbel", "autoLaunchApp", false);
    Library library(folder.dll);
    ASSERT_NE(library.module, nullptr) << GetLastError();
    auto factory = reinterpret_cast<Factory>(reinterpret_cast<void*>(GetProcAddress(library.module, "HmdDriverFactory")));
    ASSERT_NE(factory, nullptr);
    int code = -1;
    auto* provider = static_cast<vr::IServerTrackedDeviceProvider*>(factory(vr::IServerTrackedDeviceProvider_Version, &code));
    ASSERT_NE(provider, nullptr);
    ASSERT_EQ(provider->Init(&host), vr::VRInitError_None);
    ASSERT_EQ(host.devices.size(), 1u);
    vr::ITrackedDeviceServerDriver* device = host.devices[0];
    ASSERT_EQ(device->Activate(3), vr::VRInitError_None);

    void* table = *reinterpret_cast<void**>(device);
    auto pose = sorbel::testing::callStructSlot<vr::DriverPose_t>(device, 5);
    EXPECT_TRUE(pose.returnedBuffer);
    EXPECT_EQ(pose.value.qWorldFromDriverRotation.w, 1.0);
    EXPECT_EQ(pose.value.qDriverFromHeadRotation.w, 1.0);
    EXPECT_EQ(pose.value.result, vr::TrackingResult_Running_OK);
    EXPECT_TRUE(pose.value.deviceIsConnected);
    EXPECT_FALSE(pose.value.poseIsValid);
    EXPECT_EQ(*reinterpret_cast<void**>(device), table) << "the pose was written over the device";
    // Still the same working device afterwards.
    char answer[4] = {'x', 0, 0, 0};
    device->DebugRequest("anything", answer, sizeof(answer));
    EXPECT_EQ(answer[0], '\0');
    device->Deactivate();
    provider->Cleanup();
}

}  // namespace
