/*
 * Tests RuntimeModel, whose button, dashboard, headset, standby and quit calls update its state
 * and notify registered listeners with RuntimeEvent values. Recorder registers a listener when
 * built and removes it when destroyed, keeping the events in order. The cases cover toggling the
 * dashboard on a system click, selections on trigger release, events raised only on real changes,
 * listeners calling back into the model, waitForQuit, and clicks from several threads.
 */
#include "vrsim/runtime_model.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace sorbel::vrsim {
namespace {

// Declared after the model in each test, so it is destroyed first and unregisters while the model
// still exists; its events vector has no locking and is only used in single-threaded tests.
struct Recorder {
    explicit Recorder(RuntimeModel& model)
        : model(model), id(model.addListener([this](const RuntimeEvent& e) { events.push_back(e); })) {}
    ~Recorder() { model.removeListener(id); }
    std::vector<RuntimeEventType> types() const {
        std::vector<RuntimeEventType> out;
        for (const auto& e : events) out.push_back(e.type);
        return out;
    }
    RuntimeModel& model;
    RuntimeModel::ListenerId id;
    std::vector<RuntimeEvent> events;
};

using T = RuntimeEventType;

TEST(RuntimeModel, SystemClickTogglesDashboardOnRelease) {
    RuntimeModel model;
    Recorder rec(model);
    model.buttonChanged(1, ButtonId::System, true);
    EXPECT_FALSE(model.isDashboardVisible());
    model.buttonChanged(1, ButtonId::System, false);
    EXPECT_TRUE(model.isDashboardVisible());
    // A click from a second device toggles the dashboard back, so the toggle is shared across
    // devices.
    model.buttonChanged(2, ButtonId::System, true);
    model.buttonChanged(2, ButtonId::System, false);
    EXPECT_FALSE(model.isDashboardVisible());
    EXPECT_EQ(rec.types(), (std::vector<T>{T::ButtonPressed, T::ButtonReleased, T::DashboardActivated,
                                           T::ButtonPressed, T::ButtonReleased, T::DashboardDeactivated}));
    EXPECT_EQ(rec.events[0].deviceIndex, 1u);
    // The button field carries the button as a number, with System as 0.
    EXPECT_EQ(rec.events[0].button, 0u);
}

// A release with no prior press raises nothing, and a repeated press raises only one event.
TEST(RuntimeModel, ReleaseWithoutPressAndRepeatedPressChangeNothing) {
    RuntimeModel model;
    Recorder rec(model);
    model.buttonChanged(1, ButtonId::System, false);
    model.buttonChanged(1, ButtonId::A, true);
    model.buttonChanged(1, ButtonId::A, true);
    EXPECT_EQ(rec.types(), (std::vector<T>{T::ButtonPressed}));
    EXPECT_FALSE(model.isDashboardVisible());
}

// A selection counts on release, not press, and does not hide the dashboard.
TEST(RuntimeModel, TriggerClickSelectsOnlyWhileDashboardVisible) {
    RuntimeModel model;
    model.buttonChanged(1, ButtonId::Trigger, true);
    model.buttonChanged(1, ButtonId::Trigger, false);
    EXPECT_EQ(model.selectionCount(), 0u);
    model.showDashboard();
    model.buttonChanged(1, ButtonId::Trigger, true);
    EXPECT_EQ(model.selectionCount(), 0u);
    model.buttonChanged(1, ButtonId::Trigger, false);
    EXPECT_EQ(model.selectionCount(), 1u);
    EXPECT_TRUE(model.isDashboardVisible());
}

TEST(RuntimeModel, StateChangesRaiseEventsOnlyWhenTheyChange) {
    RuntimeModel model;
    Recorder rec(model);
    model.showDashboard();
    model.showDashboard();
    model.hideDashboard();
    // This first call raises HeadsetRemoved, so the headset starts present.
    model.setHeadsetPresent(false);
    model.setHeadsetPresent(false);
    model.setHeadsetPresent(true);
    model.setStandby(true);
    model.setStandby(false);
    model.requestQuit();
    model.requestQuit();
    EXPECT_EQ(rec.types(), (std::vector<T>{T::DashboardActivated, T::DashboardDeactivated, T::HeadsetRemoved,
                                           T::HeadsetReturned, T::StandbyEntered, T::StandbyLeft, T::Quit}));
}

// Visibility changes before ButtonReleased is delivered, so the listener sees true there and again
// on DashboardActivated, and calling back from inside a listener must not deadlock.
TEST(RuntimeModel, ListenerMayCallBackIntoTheModel) {
    RuntimeModel model;
    std::vector<bool> seen;
    auto id = model.addListener([&](const RuntimeEvent& e) {
        if (e.type == T::ButtonReleased) {
            model.showDashboard();  // already visible by now: no further event
        }
        seen.push_back(model.isDashboardVisible());
    });
    model.buttonChanged(1, ButtonId::System, true);
    model.buttonChanged(1, ButtonId::System, false);
    model.removeListener(id);
    EXPECT_EQ(seen, (std::vector<bool>{false, true, true}));
}

// heard is read before the join, so waitForQuit must not return until the Quit listener has run.
TEST(RuntimeModel, WaitForQuitReturnsAfterListenersHeardIt) {
    RuntimeModel model;
    bool heard = false;
    model.addListener([&](const RuntimeEvent& e) { heard = heard || e.type == T::Quit; });
    std::thread quitter([&] { model.requestQuit(); });
    model.waitForQuit();
    EXPECT_TRUE(heard);
    quitter.join();
}

// Four devices times 250 clicks give 1000 selections only if no update is lost.
TEST(RuntimeModel, ConcurrentClicksKeepCountsConsistent) {
    RuntimeModel model;
    model.showDashboard();
    std::vector<std::thread> threads;
    for (std::uint32_t device = 1; device <= 4; ++device) {
        threads.emplace_back([&model, device] {
            for (int i = 0; i < 250; ++i) {
                model.buttonChanged(device, ButtonId::Trigger, true);
                model.buttonChanged(device, ButtonId::Trigger, false);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(model.selectionCount(), 1000u);
}

}  // namespace
}  // namespace sorbel::vrsim
