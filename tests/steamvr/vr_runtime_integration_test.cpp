// The desktop side against a running vrsim hosting the real driver.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "support/ports.h"
#include "fixtures/vrsim_process.h"
#include "openvr/client/ipc.h"
#include "support/environment.h"
#include "support/temp_dir.h"
#include "steamvr/dashboard_manager_impl.h"
#include "steamvr/driver_client.h"
#include "steamvr/open_vr_input.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace sorbel::steamvr {
namespace {

using common::LogLevel;
using testing::eventually;
using testing::LogCapture;
using testing::TempDir;
using testing::VrsimOptions;
using testing::VrsimProcess;
using CS = ConnectionState;

// Device name passed to vrsim's wait-input and inputs commands to read the driver controller's
// button states.
constexpr const char* kController = "SORBEL_CONTROLLER_001";

// Unlike the unit test's log, this one keeps only event types; has scans them under the lock
// because events may be raised while another thread polls.
struct EventLog {
    void attach(IVRInput& input) {
        input.setEventCallback([this](const VREvent event) {
            std::lock_guard lock(mutex);
            types.push_back(event.type);
        });
    }
    bool has(VREventType type) {
        std::lock_guard lock(mutex);
        return std::find(types.begin(), types.end(), type) != types.end();
    }
    std::mutex mutex;
    std::vector<VREventType> types;
};

// The drivers of this test process serve on a range of their own, which the clients here probe.
int firstPort() { return testing::testDriverPortBase(); }
// The range is inclusive: with base B and a count of 3 it would be B..B+2, matching DriverClient's
// first and last port arguments.
int lastPort() { return testing::testDriverPortBase() + testing::kDriverPortCount - 1; }

// SetUp points the config variable at an empty temp directory, so no runtime is registered until
// startVrsim runs.
class VrRuntimeIntegrationTest : public ::testing::Test {
protected:
    // Nothing registered until a vrsim runs.
    void SetUp() override { testing::setVariable(VrsimProcess::kConfigVariable, config.path().string()); }

    // Repoints the client socket and config variables at the new vrsim, so inputs and clients
    // created afterwards find it; a second call moves them on to the newer process.
    std::unique_ptr<VrsimProcess> startVrsim(std::vector<std::string> extraArgs = {}) {
        VrsimOptions options;
        options.extraArgs = std::move(extraArgs);
        auto vrsim = std::make_unique<VrsimProcess>(options);
        testing::setVariable(vrclient::kSocketPathVariable, vrsim->clientSocketPath());
        testing::setVariable(VrsimProcess::kConfigVariable, vrsim->configHome().string());
        return vrsim;
    }

    // Tests read the "dashboard" and "selections" fields of this reply.
    static nlohmann::json state(const VrsimProcess& vrsim) { return vrsim.command("state"); }

    TempDir config;
    EventLog events;  // outlives the inputs, which raise events on their way out
    common::ManualClock clock;
};

// vrsim runs with a client socket of its own; the program is told nothing but the registry.
TEST_F(VrRuntimeIntegrationTest, AProgramWithOnlyThePathRegistryReachesTheVrsimThatWroteIt) {
    auto vrsim = startVrsim();
    TempDir elsewhere;
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedRuntimeDir = runtimeDir ? runtimeDir : "";
    // With the socket variable unset and the runtime and config directories pointed at an empty
    // folder, the path registry named by VR_PATHREG_OVERRIDE is the only route to vrsim.
    testing::unsetVariable(vrclient::kSocketPathVariable);
    testing::setVariable("XDG_RUNTIME_DIR", elsewhere.path().string());
    testing::setVariable(VrsimProcess::kConfigVariable, elsewhere.path().string());
    testing::setVariable("VR_PATHREG_OVERRIDE", vrsim->pathRegistryFile().string());
    OpenVRInput input;
    EXPECT_TRUE(input.initialize()) << input.getLastError();
    input.shutdown();
    testing::unsetVariable("VR_PATHREG_OVERRIDE");
    // Restores the old runtime directory; if it was unset before, it is now set to an empty
    // string.
    testing::setVariable("XDG_RUNTIME_DIR", savedRuntimeDir);
}

TEST_F(VrRuntimeIntegrationTest, DriverClientDrivesTheRealDriver) {
    auto vrsim = startVrsim();
    DriverClient client("127.0.0.1", firstPort(), lastPort());
    // The client probes the test range and should land on the port vrsim's driver serves.
    ASSERT_TRUE(client.connect());
    EXPECT_EQ(client.getPort(), vrsim->driverPort());
    EXPECT_TRUE(client.checkStatus());

    // Each press and release is confirmed by vrsim's wait-input, which waits up to 5000 ms for the
    // controller's button to reach that state.
    ASSERT_TRUE(client.press("a"));
    EXPECT_TRUE(vrsim->command(std::string("wait-input ") + kController + " a true 5000").value("ok", false));
    ASSERT_TRUE(client.release("a"));
    EXPECT_TRUE(vrsim->command(std::string("wait-input ") + kController + " a false 5000").value("ok", false));

    ASSERT_TRUE(client.click("system", 100));
    EXPECT_TRUE(vrsim->command(std::string("wait-input ") + kController + " system false 5000").value("ok", false));
    EXPECT_TRUE(eventually([&] { return state(*vrsim).value("dashboard", false); }));

    // An unknown button gets a 400, which fails the request but keeps the client connected; only a
    // failed HTTP request after vrsim quits marks it disconnected.
    EXPECT_FALSE(client.click("thumb", 100));
    EXPECT_EQ(client.getLastError(), "Server returned status 400");
    EXPECT_TRUE(client.isConnected());

    ASSERT_EQ(vrsim->quit(), 0);
    EXPECT_FALSE(client.click("system", 100));
    EXPECT_EQ(client.getLastError(), "HTTP request failed");
    EXPECT_FALSE(client.isConnected());
}

// Each pass starts its own vrsim; without a headset, isRuntimeAvailable is false, but initialize
// still succeeds with a warning.
TEST_F(VrRuntimeIntegrationTest, InputConnectsWithAndWithoutHeadset) {
    for (bool headset : {true, false}) {
        SCOPED_TRACE(headset ? "headset" : "no headset");
        auto vrsim = startVrsim(headset ? std::vector<std::string>{} : std::vector<std::string>{"--no-headset"});
        LogCapture log;
        OpenVRInput input(clock.asClock());
        EXPECT_EQ(input.isRuntimeAvailable(), headset);
        ASSERT_TRUE(input.initialize());
        EXPECT_EQ(log.contains(LogLevel::Warn, "No HMD detected"), !headset);
        EXPECT_EQ(input.getDashboardState(), DashboardState::Closed);
        input.shutdown();
    }
}

TEST_F(VrRuntimeIntegrationTest, DashboardOpensByRequestAndByADriverClick) {
    auto vrsim = startVrsim();
    OpenVRInput input(clock.asClock());
    events.attach(input);
    ASSERT_TRUE(input.initialize());

    // openDashboard takes effect at once, so vrsim's state is read without waiting.
    ASSERT_TRUE(input.openDashboard());
    EXPECT_TRUE(state(*vrsim).value("dashboard", false));
    EXPECT_EQ(input.getDashboardState(), DashboardState::Open);

    // A hide made on vrsim's side reaches the input only through polling, so the wait loop polls
    // on each try.
    vrsim->command("dashboard hide");
    EXPECT_TRUE(eventually([&] {
        input.pollEvents();
        return events.has(VREventType::DashboardClosed);
    }));
    EXPECT_EQ(input.getDashboardState(), DashboardState::Closed);

    events.types.clear();
    // A system click from the driver opens the dashboard as seen by the runtime, raising the
    // button events as well as DashboardOpened.
    DriverClient client("127.0.0.1", vrsim->driverPort(), vrsim->driverPort());
    ASSERT_TRUE(client.click("system", 100));
    EXPECT_TRUE(eventually([&] {
        input.pollEvents();
        return events.has(VREventType::DashboardOpened);
    }));
    EXPECT_TRUE(events.has(VREventType::ButtonPressed));
    EXPECT_TRUE(events.has(VREventType::ButtonReleased));
    EXPECT_EQ(input.getDashboardState(), DashboardState::Open);
}

TEST_F(VrRuntimeIntegrationTest, ActivateOpensThenSelectsThroughTheDriver) {
    auto vrsim = startVrsim();
    DashboardManagerImpl manager(clock.asClock());
    auto input = std::make_shared<OpenVRInput>(clock.asClock(), firstPort(), lastPort());
    // The 5000 here is the reconnect interval the reconnection test relies on: nothing happens at
    // 4999 ms, and a reconnect happens at 5000.
    ASSERT_TRUE(manager.initialize(input, DashboardConfig{5000, true, false}));
    ASSERT_TRUE(manager.isConnected());

    // A closed dashboard is opened without a select, so vrsim counts no selections yet.
    ASSERT_TRUE(manager.activateDashboard());  // closed: opens
    EXPECT_TRUE(state(*vrsim).value("dashboard", false));
    EXPECT_EQ(state(*vrsim).value("selections", -1), 0);

    ASSERT_TRUE(manager.activateDashboard());  // open: selects with the driver's trigger
    // The selection registers asynchronously; on failure, the vrsim state, the controller's inputs
    // and vrsim's log are printed.
    EXPECT_TRUE(eventually([&] { return state(*vrsim).value("selections", -1) == 1; }))
        << state(*vrsim).dump() << "\n" << vrsim->command(std::string("inputs ") + kController).dump() << "\n"
        << vrsim->log();
    EXPECT_TRUE(state(*vrsim).value("dashboard", false));
    manager.shutdown();
}

TEST_F(VrRuntimeIntegrationTest, QuitReachesTheManagerBeforeVrsimEnds) {
    auto vrsim = startVrsim();
    int quits = 0;
    DashboardManagerImpl manager(clock.asClock());
    manager.setQuitCallback([&] { ++quits; });
    ASSERT_TRUE(manager.initialize(std::make_shared<OpenVRInput>(clock.asClock(), firstPort(), lastPort()), DashboardConfig{5000, true, false}));
    LogCapture log;

    int exitCode = -2;
    // quit returns vrsim's exit code only after it ends, so it runs on its own thread while this
    // thread keeps updating the manager to see the quit event in time; the callback must fire
    // exactly once.
    std::thread quitter([&] { exitCode = vrsim->quit(); });
    const bool seen = eventually([&] {
        manager.update();
        return manager.isQuitRequested();
    }, std::chrono::seconds(20));
    quitter.join();
    EXPECT_TRUE(seen);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(log.contains(LogLevel::Info, "SteamVR quit event received"));
    EXPECT_TRUE(log.contains(LogLevel::Info, "SteamVR quit event - application should exit"));
}

TEST_F(VrRuntimeIntegrationTest, HeadsetRemovedAndReturnedReconnectsAfterTheInterval) {
    auto vrsim = startVrsim();
    std::vector<CS> states;
    DashboardManagerImpl manager(clock.asClock());
    manager.setConnectionStateCallback([&](CS s) { states.push_back(s); });
    ASSERT_TRUE(manager.initialize(std::make_shared<OpenVRInput>(clock.asClock(), firstPort(), lastPort()), DashboardConfig{5000, true, false}));
    // Drops the transitions from initialize, so only the removal and return are recorded.
    states.clear();
    LogCapture log;

    // A single update after removal notices the loss; opening then fails while disconnected.
    vrsim->command("headset remove");
    manager.update();
    EXPECT_EQ(manager.getConnectionState(), CS::Disconnected);
    EXPECT_TRUE(log.contains(LogLevel::Warn, "SteamVR connection lost"));
    EXPECT_FALSE(manager.openDashboard());

    vrsim->command("headset return");
    // At 4999 ms after the loss, no reconnect is tried; one more millisecond reaches the interval,
    // and the state goes through Reconnecting to Connected.
    clock.advanceMs(4999);
    manager.update();
    EXPECT_EQ(manager.getConnectionState(), CS::Disconnected);
    clock.advanceMs(1);
    manager.update();
    EXPECT_EQ(states, (std::vector<CS>{CS::Disconnected, CS::Reconnecting, CS::Connected}));
    EXPECT_TRUE(log.contains(LogLevel::Info, "Reconnected to SteamVR"));
    ASSERT_TRUE(manager.openDashboard());
    EXPECT_TRUE(state(*vrsim).value("dashboard", false));
    manager.shutdown();
}

TEST_F(VrRuntimeIntegrationTest, VrsimKilledOutrightIsNoticedAndALaterOneIsFound) {
    auto vrsim = startVrsim();
    DashboardManagerImpl manager(clock.asClock());
    auto input = std::make_shared<OpenVRInput>(clock.asClock(), firstPort(), lastPort());
    ASSERT_TRUE(manager.initialize(input, DashboardConfig{5000, true, false}));

    // A killed vrsim exits with kKilledExitCode, without the orderly quit of the other tests.
    vrsim->killOutright();
    EXPECT_EQ(vrsim->waitForExit(std::chrono::seconds(10)), VrsimProcess::kKilledExitCode);
    LogCapture log;
    manager.update();
    EXPECT_EQ(manager.getConnectionState(), CS::Disconnected);
    EXPECT_TRUE(log.contains(LogLevel::Warn, "SteamVR connection lost"));
    EXPECT_FALSE(manager.activateDashboard());
    EXPECT_EQ(input->getDashboardState(), DashboardState::Closed);  // nothing answers
    clock.advanceMs(5000);
    manager.update();  // no runtime: no attempt
    EXPECT_FALSE(log.contains(LogLevel::Info, "SteamVR detected - attempting reconnection"));

    // startVrsim repoints the variables at the new process, and the next interval's update finds
    // it and reconnects.
    auto next = startVrsim();
    clock.advanceMs(5000);
    manager.update();
    EXPECT_TRUE(manager.isConnected());
    ASSERT_TRUE(manager.openDashboard());
    EXPECT_TRUE(state(*next).value("dashboard", false));
    manager.shutdown();
}

}  // namespace
}  // namespace sorbel::steamvr
