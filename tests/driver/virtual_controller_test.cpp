/*
 * Tests VirtualController against TestHost, a fake runtime that records property writes, created
 * input components, boolean updates and log lines. The controller reads time from an injected
 * clock, a shared atomic counter of nanoseconds, so tests move time forward by hand. Activate
 * writes the properties and creates three inputs, whose handles 1, 2 and 3 label every later
 * update. Press and release send their update at once. A click presses at once and queues a
 * release, which goes out only when processPendingReleases runs with the clock at or past its due
 * time.
 */
#include "driver/virtual_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <map>
#include <memory>

#include "fixtures/test_host.h"

namespace sorbel::driver {
namespace {

using ::testing::ElementsAre;
using ::sorbel::testing::TestHost;
using ::sorbel::testing::HostScope;
using Update = TestHost::Update;
using Button = VirtualController::Button;


// Nanoseconds per millisecond; the injected clock counts in nanoseconds.
constexpr std::int64_t kMs = 1'000'000;

struct ControllerTest : ::testing::Test {
    TestHost host;
    HostScope scope{host};
    // The lambda copies the shared_ptr, so the clock lives as long as the controller holds it.
    // Time starts at 5,000 ms rather than zero.
    std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(5'000 * kMs);
    std::unique_ptr<VirtualController> controller =
        std::make_unique<VirtualController>([clock = now] { return clock->load(); });

    // Construction already logs a line. It is cleared so that each test sees only the lines it
    // caused.
    ControllerTest() { host.takeLines(); }

    // Handles the runtime gives: system 1, A 2, trigger 3.
    void activate() {
        // Device index 7 is the one whose property container the first test looks up through
        // host.containerOf(7).
        ASSERT_EQ(controller->Activate(7), vr::VRInitError_None);
        host.takeLines();
        host.takeUpdates();
    }
    // Advances the clock and then flushes due releases. This is the only way the tests below get
    // releases out.
    void tick(std::int64_t advanceMs) {
        *now += advanceMs * kMs;
        controller->processPendingReleases();
    }
};

TEST_F(ControllerTest, ActivateWritesPropertiesInOrderAndCreatesThreeInputs) {
    EXPECT_FALSE(controller->isActive());
    ASSERT_EQ(controller->Activate(7), vr::VRInitError_None);
    EXPECT_TRUE(controller->isActive());

    struct Expected {
        vr::ETrackedDeviceProperty prop;
        vr::PropertyTypeTag_t tag;
        std::vector<unsigned char> data;
    };
    // The copy includes the terminating NUL, so each string property is expected with a length of
    // strlen + 1.
    auto str = [](const char* s) { return std::vector<unsigned char>(s, s + std::strlen(s) + 1); };
    auto raw = [](auto v) {
        std::vector<unsigned char> d(sizeof(v));
        std::memcpy(d.data(), &v, sizeof(v));
        return d;
    };
    // Order matters, since writes are compared index by index. Each tag goes with its kind of
    // data: 5 with NUL-terminated strings, 2 with int32, 4 with bool and 1 with float.
    const std::vector<Expected> expected = {
        {vr::Prop_ModelNumber_String, 5, str("Sorbel Virtual Controller")},
        {vr::Prop_ManufacturerName_String, 5, str("Sorbel")},
        {vr::Prop_RenderModelName_String, 5, str("generic_controller")},
        {vr::Prop_TrackingSystemName_String, 5, str("sorbel")},
        {vr::Prop_SerialNumber_String, 5, str("SORBEL_CONTROLLER_001")},
        {vr::Prop_ControllerRoleHint_Int32, 2, raw(std::int32_t{3})},
        {vr::Prop_ControllerType_String, 5, str("sorbel_controller")},
        {vr::Prop_InputProfilePath_String, 5, str("{sorbel}/input/sorbel_controller_profile.json")},
        {vr::Prop_NeverTracked_Bool, 4, raw(true)},
        {vr::Prop_WillDriftInYaw_Bool, 4, raw(false)},
        {vr::Prop_DeviceIsWireless_Bool, 4, raw(false)},
        {vr::Prop_DeviceIsCharging_Bool, 4, raw(false)},
        {vr::Prop_DeviceBatteryPercentage_Float, 1, raw(1.0f)},
    };
    const vr::PropertyContainerHandle_t container = host.containerOf(7);
    ASSERT_NE(container, vr::k_ulInvalidPropertyContainer);
    ASSERT_EQ(host.properties.size(), expected.size());
    // There are 13 write calls of one property each, not one batch of 13.
    EXPECT_EQ(host.writeCalls, std::vector<std::uint32_t>(expected.size(), 1u));  // one entry a batch
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(host.properties[i].container, container);
        EXPECT_EQ(host.properties[i].prop, expected[i].prop);
        EXPECT_EQ(host.properties[i].tag, expected[i].tag);
        EXPECT_EQ(host.properties[i].data, expected[i].data);
    }
    using Component = std::pair<vr::PropertyContainerHandle_t, std::string>;
    // The components are created in the order system, A, trigger, which matches the handles 1, 2
    // and 3 the runtime gives.
    EXPECT_THAT(host.components, ElementsAre(Component{container, "/input/system/click"}, Component{container, "/input/a/click"},
                                             Component{container, "/input/trigger/click"}));
    EXPECT_THAT(host.takeLines(),
                ElementsAre("VirtualController activating with device index 7\n",
                            "VirtualController activated successfully\n", "  System button handle: 1\n",
                            "  A button handle: 2\n", "  Trigger button handle: 3\n"));
}

// While inactive, every call only logs. The later tick produces no update, which shows that the
// click queued no release either.
TEST_F(ControllerTest, InactiveControllerOnlyLogsAndQueuesNothing) {
    struct Case {
        Button button;
        const char* name;
    };
    for (const Case& c : {Case{Button::System, "system button"}, Case{Button::A, "A button"},
                          Case{Button::Trigger, "trigger button"}}) {
        controller->press(c.button);
        controller->release(c.button);
        controller->click(c.button, 0);
        std::string n = c.name;
        EXPECT_THAT(host.takeLines(), ElementsAre("Cannot press " + n + ": controller not active\n",
                                                  "Cannot release " + n + ": controller not active\n",
                                                  "Cannot click " + n + ": controller not active\n"));
    }
    tick(1000);
    EXPECT_TRUE(host.takeUpdates().empty());
    EXPECT_TRUE(host.takeLines().empty());
}

TEST_F(ControllerTest, PressAndReleaseUpdateTheirButtonWithTheirTexts) {
    activate();
    controller->pressSystemButton();
    controller->releaseAButton();
    controller->pressTrigger();
    EXPECT_THAT(host.takeUpdates(), ElementsAre(Update{1, true}, Update{2, false}, Update{3, true}));
    EXPECT_THAT(host.takeLines(),
                ElementsAre("Pressing system button\n", "Button 1 state updated to pressed\n", "Releasing A button\n",
                            "Button 2 state updated to released\n", "Pressing trigger button\n",
                            "Button 3 state updated to pressed\n"));
}

// The click at time T is due at T + 100 ms. After 99 ms plus kMs - 1 ns the clock is 1 ns short
// and nothing happens. One more ns makes it exactly due and the release goes out, so the
// comparison is at-or-after.
TEST_F(ControllerTest, ClickPressesAtOnceAndReleasesOnFirstTickAtOrAfterDueTime) {
    activate();
    controller->clickAButton(100);
    EXPECT_THAT(host.takeUpdates(), ElementsAre(Update{2, true}));
    EXPECT_THAT(host.takeLines(), ElementsAre("Clicking A button (duration: 100 ms)\n", "Pressing A button\n",
                                              "Button 2 state updated to pressed\n"));
    tick(99);
    *now += kMs - 1;  // 1 ns early
    controller->processPendingReleases();
    EXPECT_TRUE(host.takeUpdates().empty());
    *now += 1;  // exactly due
    controller->processPendingReleases();
    EXPECT_THAT(host.takeUpdates(), ElementsAre(Update{2, false}));
    EXPECT_THAT(host.takeLines(), ElementsAre("Button 2 state updated to released\n"));
    // A release that has fired leaves the queue, so no second release comes later.
    tick(1000);
    EXPECT_TRUE(host.takeUpdates().empty());
}

TEST_F(ControllerTest, ZeroAndNegativeDurationsReleaseOnTheNextTick) {
    activate();
    // Durations at or below zero make the release due at once. The int32 minimum checks that a
    // very negative duration still releases on the next flush rather than never.
    for (int duration : {0, -5, std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE(duration);
        controller->clickSystemButton(duration);
        EXPECT_THAT(host.takeUpdates(), ElementsAre(Update{1, true}));
        controller->processPendingReleases();  // no time passes
        EXPECT_THAT(host.takeUpdates(), ElementsAre(Update{1, false}));
    }
}

// Times are in ms from the first click. System 300 is due at 300. After tick(50), system 100 is
// due at 150 and replaces it, and trigger 120 is due at 170. The releases appear at 150 and 170,
// and nothing follows, so the release due at 300 is gone.
TEST_F(ControllerTest, ALaterClickOfTheSameButtonReplacesItsPendingRelease) {
    activate();
    controller->clickSystemButton(300);
    tick(50);
    controller->clickSystemButton(100);  // due at 150: the release due at 300 is dropped
    controller->clickTrigger(120);       // due at 170
    host.takeUpdates();
    tick(100);  // 150
    EXPECT_THAT(host.takeUpdates(), ElementsAre(Update{1, false}));
    tick(20);  // 170
    EXPECT_THAT(host.takeUpdates(), ElementsAre(Update{3, false}));
    tick(1000);
    EXPECT_TRUE(host.takeUpdates().empty());
}

TEST_F(ControllerTest, LongDurationsAreCappedAtTenSeconds) {
    activate();
    // Anything above 10,000 ms, up to the int32 maximum, is logged as 10000 and released after
    // exactly 10,000 ms: nothing at 9,999, one release at 10,000.
    for (std::int32_t duration : {10'001, 60'000, std::numeric_limits<std::int32_t>::max()}) {
        SCOPED_TRACE(duration);
        controller->clickAButton(duration);
        EXPECT_THAT(host.takeLines(), ::testing::Contains("Clicking A button (duration: 10000 ms)\n"));
        host.takeUpdates();
        tick(9'999);
        EXPECT_TRUE(host.takeUpdates().empty());
        tick(1);
        EXPECT_THAT(host.takeUpdates(), ElementsAre(Update{2, false}));
    }
}

TEST_F(ControllerTest, AClickFloodLeavesOnePendingReleaseAButton) {
    activate();
    // There are 30,000 clicks over three buttons, lasting 5,000 to 5,006 ms. After 10 s exactly
    // three releases come out, one for each button, because each new click replaced that button's
    // queued release.
    for (int i = 0; i < 30'000; ++i) controller->click(static_cast<Button>(i % 3), 5'000 + i % 7);
    host.takeUpdates();
    tick(10'000);
    const auto updates = host.takeUpdates();
    EXPECT_EQ(updates.size(), 3u);
    for (const auto& u : updates) EXPECT_FALSE(u.value);
}

// All three are due by the 40 ms tick. They come out in the order they were queued (trigger,
// system, A), not in the order of their due times (10, 20, 30).
TEST_F(ControllerTest, ReleasesDueInOneTickGoOutInClickOrder) {
    activate();
    controller->clickTrigger(30);
    controller->clickSystemButton(10);
    controller->clickAButton(20);
    host.takeUpdates();
    tick(40);
    EXPECT_THAT(host.takeUpdates(), ElementsAre(Update{3, false}, Update{1, false}, Update{2, false}));
}

// Pressing a button that is already pressed sends a second pressed update. The single release ends
// both, since presses are not counted.
TEST_F(ControllerTest, ClickReleaseAlsoEndsAnEarlierPress) {
    activate();
    controller->pressAButton();
    controller->clickAButton(10);
    tick(10);
    EXPECT_THAT(host.takeUpdates(), ElementsAre(Update{2, true}, Update{2, true}, Update{2, false}));
}

// Deactivate keeps the queued release and its handle, so the release still goes out afterwards,
// while new presses are refused.
TEST_F(ControllerTest, QueuedReleasesSurviveDeactivateWithTheirHandles) {
    activate();
    controller->clickSystemButton(50);
    controller->Deactivate();
    EXPECT_FALSE(controller->isActive());
    host.takeUpdates();
    EXPECT_THAT(host.takeLines(), ::testing::Contains("VirtualController deactivating\n"));
    tick(50);
    EXPECT_THAT(host.takeUpdates(), ElementsAre(Update{1, false}));
    EXPECT_THAT(host.takeLines(), ElementsAre("Button 1 state updated to released\n"));
    controller->pressSystemButton();
    EXPECT_THAT(host.takeLines(), ElementsAre("Cannot press system button: controller not active\n"));
}

// With createHandles off the handles are invalid. Both the press and the later release log the
// error line and send no update.
TEST_F(ControllerTest, MissingHandleIsReportedInsteadOfAnUpdate) {
    host.createHandles = false;
    activate();
    controller->clickSystemButton(10);
    tick(10);
    EXPECT_TRUE(host.takeUpdates().empty());
    EXPECT_THAT(host.takeLines(),
                ElementsAre("Clicking system button (duration: 10 ms)\n", "Pressing system button\n",
                            "Cannot update button state: invalid handle\n",
                            "Cannot update button state: invalid handle\n"));
}

// There are 8 threads × 200 clicks = 1,600 presses, each sending one pressed update immediately.
// The 50 ticks run while the threads are still clicking, to mix the queue's use across threads.
// After the join, tick(10) passes the longest duration of 6 ms.
TEST_F(ControllerTest, ConcurrentClicksFromManyThreadsAreAllReleased) {
    activate();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i) {
                controller->click(static_cast<Button>((t + i) % 3), i % 7);
            }
        });
    }
    for (int i = 0; i < 50; ++i) {
        tick(1);
    }
    for (auto& t : threads) t.join();
    tick(10);
    int presses = 0;
    std::map<std::uint64_t, bool> last;
    for (const auto& u : host.takeUpdates()) {
        if (u.value) ++presses;
        last[u.handle] = u.value;
    }
    EXPECT_EQ(presses, 1600);
    // Releases of a button may be folded into its latest click, but every button ends released.
    EXPECT_THAT(last, ElementsAre(std::pair<const std::uint64_t, bool>{1, false},
                                  std::pair<const std::uint64_t, bool>{2, false},
                                  std::pair<const std::uint64_t, bool>{3, false}));
}

// These answers are fixed. DebugRequest with a buffer size of 0 leaves the buffer untouched, and
// with any other size it writes an empty string.
TEST_F(ControllerTest, FixedAnswersForComponentsDebugAndPose) {
    EXPECT_EQ(controller->GetComponent("IVRDisplayComponent_003"), nullptr);
    char buffer[4] = {'x', 'y', 'z', 0};
    controller->DebugRequest("anything", buffer, 0);
    EXPECT_EQ(buffer[0], 'x');
    controller->DebugRequest("anything", buffer, sizeof(buffer));
    EXPECT_EQ(buffer[0], '\0');

    // The pose has identity frame rotations (w = 1), a zeroed qRotation, and poseIsValid false
    // although the device reports as connected.
    vr::DriverPose_t pose = controller->GetPose();
    EXPECT_EQ(pose.qWorldFromDriverRotation.w, 1.0);
    EXPECT_EQ(pose.qDriverFromHeadRotation.w, 1.0);
    EXPECT_EQ(pose.qRotation.w, 0.0);
    EXPECT_EQ(pose.result, vr::TrackingResult_Running_OK);
    EXPECT_TRUE(pose.deviceIsConnected);
    EXPECT_FALSE(pose.poseIsValid);
    EXPECT_EQ(pose.vecPosition[0], 0.0);
}

TEST_F(ControllerTest, CreationAndDestructionAreLoggedAndPendingReleasesDropped) {
    activate();
    controller->clickSystemButton(10);
    host.takeUpdates();
    host.takeLines();
    // The destructor logs once and sends no update for the click's queued release.
    controller.reset();
    EXPECT_THAT(host.takeLines(), ElementsAre("VirtualController destroyed\n"));
    EXPECT_TRUE(host.takeUpdates().empty());
    // A default-constructed controller, with no clock given, logs its creation together with its
    // serial.
    VirtualController another;
    EXPECT_THAT(host.takeLines(), ElementsAre("VirtualController created with serial: SORBEL_CONTROLLER_001\n"));
}

}  // namespace
}  // namespace sorbel::driver
