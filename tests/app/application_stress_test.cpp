// The controller's three threads at once over the real VR-side components and a running vrsim:
// blocks that fire triggers on the capture thread, upkeep and status reads on the main thread,
// connection attempts and dashboard reconnections on a third. Meant for ThreadSanitizer
// (SORBEL_TSAN); in an ordinary build it checks that the mix ends and keeps triggering.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/application.h"
#include "support/fake_parts.h"
#include "common/driver_protocol.h"
#include "support/ports.h"
#include "fixtures/vrsim_process.h"
#include "openvr/client/ipc.h"
#include "support/temp_dir.h"
#include "steamvr/dashboard_manager_impl.h"
#include "steamvr/driver_client.h"
#include "steamvr/open_vr_input.h"
#include "support/log_capture.h"

namespace sorbel::app {
namespace {

using testing::FakeRig;
using testing::VrsimProcess;

TEST(ApplicationStress, CaptureUpkeepAndConnectionThreadsShareTheComponentsSafely) {
    testing::TempDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    VrsimProcess vrsim;
    ::setenv(vrclient::kSocketPathVariable, vrsim.clientSocketPath().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", vrsim.configHome().c_str(), 1);

    FakeRig rig;
    auto parts = rig.parts();
    parts.clock = rig.clock.asClock();
    // Actions on the controller's own thread, beside the three below.
    parts.runAction = nullptr;
    // This process's drivers serve on a range of their own.
    const int first = testing::testDriverPortBase();
    const int last = first + testing::kDriverPortCount - 1;
    parts.makeDriverClient = [first, last] {
        return std::make_unique<steamvr::DriverClient>(protocol::kHost, first, last);
    };
    parts.makeVRInput = [first, last] { return std::make_unique<steamvr::OpenVRInput>(common::steadyClock(), first, last); };
    steamvr::IDashboardManager* manager = nullptr;
    parts.makeDashboardManager = [&manager] {
        auto made = std::make_unique<steamvr::DashboardManagerImpl>();
        manager = made.get();
        return made;
    };
    Application app(std::move(parts));
    ASSERT_TRUE(app.initialize());
    app.setDetectionTime(30);
    app.startBackgroundConnection();
    app.waitForConnectionTasks();
    ASSERT_TRUE(app.driverConnected());
    ASSERT_TRUE(app.vrInitialized());
    ASSERT_NE(manager, nullptr);
    ASSERT_TRUE(manager->isConnected());
    testing::LogCapture log(common::LogLevel::Info);

    std::atomic<bool> done{false};
    std::thread capture([&] {
        std::vector<float> samples(480, 0.05f);
        for (int i = 0; i < 6000; ++i) {
            rig.clock.advanceMs(10);
            // Runs of 5 detected blocks, one quiet block between: a pipeline trigger every
            // few runs, with the 300 ms gap.
            rig.detector()->next = testing::ScriptedDetector::verdict(i % 6 != 5, 0.5f);
            rig.capture->callback(samples.data(), samples.size());
            // Now and then the clicks catch up, so they overlap the other threads' work too.
            if (i % 60 == 0) app.waitForTriggerActions();
        }
        done = true;
    });
    std::thread connections([&] {
        for (int i = 0; !done && i < 100000; ++i) {
            if (i % 2 == 0) manager->disconnect();
            else manager->connect();
            app.connectVr();
            std::this_thread::yield();
        }
    });
    int reads = 0;
    for (int i = 0; !done && i < 1000000; ++i) {
        app.upkeep(false);
        reads += app.vrInitialized() + app.driverConnected() + static_cast<int>(app.dashboardState());
        std::this_thread::yield();
    }
    capture.join();
    connections.join();
    app.shutdown();
    EXPECT_GE(reads, 0);
    // Blocks come far faster than clicks: most triggers find the action thread busy.
    int triggers = 0;
    for (const auto& line : log.messages(common::LogLevel::Info)) triggers += line.rfind("Trigger:", 0) == 0;
    for (const auto& line : log.messages(common::LogLevel::Warn)) triggers += line.rfind("Trigger dropped", 0) == 0;
    EXPECT_GT(triggers, 20);
}

}  // namespace
}  // namespace sorbel::app
