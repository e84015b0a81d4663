/*
 * Exercises OpenVRInput against a private fake runtime and, for the select path, a local HTTP
 * server that stands in for the driver. Each test builds its inputs on the fixture's manual clock
 * so event timestamps are predictable, records raised events through EventLog, and checks exact
 * log lines through LogCapture. The cases cover a runtime that is absent or registered but
 * stopped, connecting only once, the two ways activateDashboard acts (showing the dashboard
 * through the runtime when closed, clicking the driver's select button when open), event
 * translation and order, two inputs sharing one runtime session, and polling that does not block
 * behind a slow click.
 */
#include "steamvr/open_vr_input.h"

#include <openvr/openvr.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

#include "common/driver_client.h"
#include "support/private_runtime.h"
#include "steamvr/test_http_server.h"
#include "support/log_capture.h"

namespace sorbel::steamvr {
namespace {

using common::LogLevel;
using testing::LogCapture;
using testing::PortBlock;
using testing::PrivateRuntime;
using testing::TestHttpServer;

// Records the events an input raises.
struct EventLog {
    // The callback replaces any earlier one and captures this, so the log must outlive the input;
    // the lock is needed because events can be raised from the worker threads a test starts as
    // well as from the test thread.
    void attach(IVRInput& input) {
        input.setEventCallback([this](const VREvent event) {
            std::lock_guard lock(mutex);
            events.push_back(event);
        });
    }
    // Builds the list while holding the lock, so the caller gets a consistent snapshot.
    std::vector<VREventType> types() {
        std::lock_guard lock(mutex);
        std::vector<VREventType> out;
        for (const auto& e : events) out.push_back(e.type);
        return out;
    }
    // Returns a copy for the same reason, so callers can read timestamps without holding the lock.
    std::vector<VREvent> all() {
        std::lock_guard lock(mutex);
        return events;
    }
    // attach does not clear, so looped cases call this before attaching to a fresh input.
    void clear() {
        std::lock_guard lock(mutex);
        events.clear();
    }
    std::mutex mutex;
    std::vector<VREvent> events;
};

// The inputs are locals of each test body, so they are destroyed before any of these members.
class OpenVRInputTest : public ::testing::Test {
protected:
    PrivateRuntime runtime;
    common::ManualClock clock;
    EventLog events;  // outlives the inputs, which raise Disconnected when they go
};

// runtime.start() is never called, so nothing is registered: initialize fails with this exact
// error, logs it once, and stays uninitialized.
TEST_F(OpenVRInputTest, RuntimeNotInstalledFailsBeforeTryingToConnect) {
    LogCapture log;
    OpenVRInput input(clock.asClock());
    EXPECT_FALSE(input.isRuntimeAvailable());
    EXPECT_FALSE(input.initialize());
    EXPECT_EQ(input.getLastError(), "OpenVR runtime is not installed");
    EXPECT_EQ(log.messages(LogLevel::Error), std::vector<std::string>{"OpenVR runtime is not installed"});
    EXPECT_FALSE(input.isInitialized());
}

// The runtime's init error is NoServerForBackgroundApp; the expected message joins the fixed
// prefix with OpenVR's English description of that code, and the missing-HMD warning is logged
// before the failure.
TEST_F(OpenVRInputTest, InstalledButNotRunningFailsAsTheRuntimeDoes) {
    ASSERT_TRUE(runtime.start());
    runtime.stop();  // leaves the registration behind
    LogCapture log;
    OpenVRInput input(clock.asClock());
    EXPECT_FALSE(input.initialize());
    const std::string expected = std::string("Failed to initialize OpenVR: ") +
                                 vr::VR_GetVRInitErrorAsEnglishDescription(vr::VRInitError_Init_NoServerForBackgroundApp);
    EXPECT_EQ(input.getLastError(), expected);
    EXPECT_TRUE(log.contains(LogLevel::Warn, "No HMD detected"));
    EXPECT_EQ(log.messages(LogLevel::Error), std::vector<std::string>{expected});
}

// With hmd false, isRuntimeAvailable reports false, yet initialize still succeeds and only warns.
TEST_F(OpenVRInputTest, ConnectsWithoutHeadsetAndOnlyOnce) {
    ASSERT_TRUE(runtime.start());
    runtime.runtime.hmd = false;
    LogCapture log;
    OpenVRInput input(clock.asClock());
    events.attach(input);

    EXPECT_FALSE(input.isRuntimeAvailable());
    ASSERT_TRUE(input.initialize());
    EXPECT_TRUE(input.isInitialized());
    EXPECT_EQ(log.messages(LogLevel::Warn), std::vector<std::string>{"No HMD detected"});
    EXPECT_TRUE(log.contains(LogLevel::Info, "OpenVR initialized successfully"));
    EXPECT_EQ(events.types(), std::vector<VREventType>{VREventType::Connected});
    EXPECT_EQ(events.all()[0].timestamp, 1000);  // the manual clock starts at one second

    log.clear();
    // A second initialize on a connected input returns true without logging or raising a second
    // Connected.
    EXPECT_TRUE(input.initialize());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(events.types().size(), 1u);
    runtime.runtime.hmd = true;
    // Availability is read live from the runtime, since flipping hmd changes it while the input
    // stays connected.
    EXPECT_TRUE(input.isRuntimeAvailable());

    // Calling shutdown twice raises a single Disconnected and leaves no session open on the
    // server.
    input.shutdown();
    input.shutdown();
    EXPECT_EQ(events.types(), (std::vector<VREventType>{VREventType::Connected, VREventType::Disconnected}));
    EXPECT_EQ(runtime.server->sessionCount(), 0u);
}

// This input is never initialized: dashboard work is refused, and only the button and select
// senders warn; activateDashboard fails silently, and pollEvents does nothing.
TEST_F(OpenVRInputTest, NotConnectedRefusesDashboardWork) {
    LogCapture log;
    OpenVRInput input(clock.asClock());
    EXPECT_EQ(log.messages(LogLevel::Debug), std::vector<std::string>{"Created OpenVR input handler"});
    log.clear();
    EXPECT_EQ(input.getDashboardState(), DashboardState::Unknown);
    EXPECT_FALSE(input.activateDashboard());
    EXPECT_EQ(input.getLastError(), "Not initialized");
    EXPECT_TRUE(log.lines().empty());

    EXPECT_FALSE(input.openDashboard());
    EXPECT_TRUE(log.contains(LogLevel::Warn, "Cannot send HMD button event: not initialized"));
    EXPECT_FALSE(input.sendDashboardSelect());
    EXPECT_TRUE(log.contains(LogLevel::Warn, "Cannot send dashboard select: not initialized"));
    input.pollEvents();
    EXPECT_EQ(input.getRuntimeName(), "OpenVR (SteamVR)");
}

// visible defaults to false, so the dashboard reads Closed and activateDashboard shows it through
// the runtime with an empty overlay key. Events are attached after initialize, so Connected is not
// recorded.
TEST_F(OpenVRInputTest, ClosedDashboardIsOpenedThroughTheRuntime) {
    ASSERT_TRUE(runtime.start());
    OpenVRInput input(clock.asClock());
    ASSERT_TRUE(input.initialize());
    events.attach(input);
    LogCapture log;

    EXPECT_EQ(input.getDashboardState(), DashboardState::Closed);
    EXPECT_TRUE(input.activateDashboard());
    EXPECT_EQ(runtime.runtime.shownKeys(), std::vector<std::string>{""});
    EXPECT_EQ(input.getDashboardState(), DashboardState::Open);
    EXPECT_EQ(events.types(), std::vector<VREventType>{VREventType::DashboardOpened});
    EXPECT_TRUE(log.contains(LogLevel::Debug, "Dashboard closed - opening"));
    EXPECT_TRUE(log.contains(LogLevel::Info, "Opening SteamVR dashboard"));
}

TEST_F(OpenVRInputTest, RuntimeEventsAreTranslatedInOrder) {
    ASSERT_TRUE(runtime.start());
    // Time moves on by 1.5 ms at every reading, so each event shows when it was raised.
    OpenVRInput input([this] {
        clock.advance(std::chrono::microseconds(1500));
        return clock.now();
    });
    ASSERT_TRUE(input.initialize());  // no subscriber yet: no reading
    events.attach(input);
    LogCapture log;

    // Six raw types are posted; 999 has no translation and is dropped, while 200, 201, 502, 503
    // and 700 become the five expected types in posting order.
    for (unsigned type : {200u, 201u, 502u, 999u, 503u, 700u}) runtime.server->postEvent(type);
    // Puts the clock at 1005 ms before the first reading; the five stamps are five consecutive 1.5
    // ms steps, so the dropped event took no clock reading.
    clock.advanceMs(5);
    input.pollEvents();
    EXPECT_EQ(events.types(), (std::vector<VREventType>{VREventType::ButtonPressed, VREventType::ButtonReleased,
                                                        VREventType::DashboardOpened, VREventType::DashboardClosed,
                                                        VREventType::Quit}));
    // Whole milliseconds, cut off: 1006.5, 1008, 1009.5, 1011, 1012.5.
    std::vector<std::int64_t> stamps;
    for (const auto& event : events.all()) stamps.push_back(event.timestamp);
    EXPECT_EQ(stamps, (std::vector<std::int64_t>{1006, 1008, 1009, 1011, 1012}));
    EXPECT_EQ(log.messages(LogLevel::Debug), (std::vector<std::string>{"Dashboard activated", "Dashboard deactivated"}));
    EXPECT_EQ(log.messages(LogLevel::Info), std::vector<std::string>{"SteamVR quit event received"});

    // Without a subscriber the queue is still drained.
    input.setEventCallback(nullptr);
    // With no subscriber, the first poll consumes this event; the second poll after re-attaching
    // finds nothing, so the count stays at five.
    runtime.server->postEvent(502);
    input.pollEvents();
    events.attach(input);
    input.pollEvents();
    EXPECT_EQ(events.types().size(), 5u);
}

// Both inputs share one runtime session: after the first shuts down, the session count is still 1,
// and the second still receives events and drives the dashboard.
TEST_F(OpenVRInputTest, OneInputsShutdownLeavesTheOtherConnected) {
    ASSERT_TRUE(runtime.start());
    OpenVRInput controllerInput(clock.asClock());
    OpenVRInput managerInput(clock.asClock());
    ASSERT_TRUE(controllerInput.initialize());
    ASSERT_TRUE(managerInput.initialize());

    controllerInput.shutdown();
    events.attach(managerInput);
    runtime.server->postEvent(700);
    managerInput.pollEvents();
    EXPECT_EQ(events.types(), std::vector<VREventType>{VREventType::Quit});
    EXPECT_TRUE(managerInput.openDashboard());
    EXPECT_EQ(managerInput.getDashboardState(), DashboardState::Open);
    EXPECT_EQ(runtime.server->sessionCount(), 1u);

    // And the first may come back while the second still holds the connection.
    ASSERT_TRUE(controllerInput.initialize());
    managerInput.shutdown();
    EXPECT_EQ(controllerInput.getDashboardState(), DashboardState::Open);
    controllerInput.shutdown();
    EXPECT_EQ(runtime.server->sessionCount(), 0u);
}

TEST_F(OpenVRInputTest, SelectWithoutDriverNamesTheDriverClientsError) {
    // The three ports are bound but not listening, so every connection the driver client tries
    // across first()..last() is refused.
    PortBlock ports(3);  // held, so nothing answers there
    ASSERT_TRUE(runtime.start());
    // A visible dashboard makes activateDashboard take the select path; the driver connection
    // fails, so no button events are raised and nothing is shown through the runtime.
    runtime.runtime.visible = true;
    OpenVRInput input(clock.asClock(), ports.first(), ports.last());
    ASSERT_TRUE(input.initialize());
    events.attach(input);
    LogCapture log;

    EXPECT_FALSE(input.activateDashboard());
    EXPECT_EQ(input.getLastError(),
              "Failed to connect to Sorbel driver: Could not connect to Sorbel driver on any port");
    EXPECT_TRUE(log.contains(LogLevel::Debug, "Dashboard open - sending select"));
    EXPECT_TRUE(log.contains(LogLevel::Warn, "Make sure the Sorbel driver is installed and SteamVR is running"));
    EXPECT_TRUE(events.types().empty());
    EXPECT_TRUE(runtime.runtime.shownKeys().empty());
}

// A 200 from /click counts as a select and raises a press and then a release; a 400 fails, and the
// client's status error becomes both the last error and the last error-level log line.
TEST_F(OpenVRInputTest, SelectIsAHundredMillisecondClickOfTheDriversButton) {
    const struct {
        int status;
        bool selected;
        std::vector<VREventType> raised;
    } cases[] = {
        {200, true, {VREventType::ButtonPressed, VREventType::ButtonReleased}},
        {400, false, {}},
    };
    ASSERT_TRUE(runtime.start());
    runtime.runtime.visible = true;
    // Each case gets a fresh driver server and input, so requests().back() is that case's click.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        TestHttpServer driver;
        driver.answerLikeDriver();
        driver.answer("POST", "/click", c.status);
        OpenVRInput input(clock.asClock(), driver.port(), driver.port());
        ASSERT_TRUE(input.initialize());
        events.clear();
        events.attach(input);
        LogCapture log;

        EXPECT_EQ(input.activateDashboard(), c.selected);
        ASSERT_FALSE(driver.requests().empty());
        // The select is one click request naming kSelectButton with a 100 ms duration, not a
        // separate press and release.
        EXPECT_EQ(driver.requests().back().target,
                  std::string("/click?button=") + OpenVRInput::kSelectButton + "&duration=100");
        EXPECT_EQ(events.types(), c.raised);
        EXPECT_TRUE(log.contains(LogLevel::Info, "Sending HMD button press for dashboard selection via driver"));
        EXPECT_EQ(log.contains(LogLevel::Info, "Dashboard select sent successfully via driver"), c.selected);
        if (!c.selected) {
            const std::string error = "Failed to send click command: Server returned status 400";
            EXPECT_EQ(input.getLastError(), error);
            EXPECT_EQ(log.messages(LogLevel::Error).back(), error);
        }
        EXPECT_TRUE(runtime.runtime.shownKeys().empty());
        input.shutdown();
        events.clear();
    }
}

TEST_F(OpenVRInputTest, PollingAndStateQueriesDoNotWaitForASelectClick) {
    ASSERT_TRUE(runtime.start());
    runtime.runtime.visible = true;
    std::promise<void> clicking;
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    TestHttpServer driver;
    driver.answerLikeDriver();
    // The hook blocks the server thread on /click until answer is set; clicking tells the test
    // that the select is now inside its HTTP request.
    driver.beforeAnswer([&](const std::string& path) {
        if (path != "/click") return;
        clicking.set_value();
        answered.wait();
    });
    OpenVRInput input(clock.asClock(), driver.port(), driver.port());
    ASSERT_TRUE(input.initialize());

    auto select = std::async(std::launch::async, [&] { return input.activateDashboard(); });
    clicking.get_future().wait();
    // The main loop meanwhile: its poll and the panel's state query.
    auto loop = std::async(std::launch::async, [&] {
        input.pollEvents();
        return input.getDashboardState();
    });
    // Measured before the click is released, so the loop is ready only if polling and the state
    // query did not wait for the pending select. answer is set regardless, so select.get() cannot
    // hang.
    const bool loopWentOn = loop.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    answer.set_value();
    EXPECT_TRUE(select.get());
    EXPECT_TRUE(loopWentOn);
    // The runtime is still marked visible, so the state query reports Open.
    EXPECT_EQ(loop.get(), DashboardState::Open);
    input.shutdown();
}

}  // namespace
}  // namespace sorbel::steamvr
