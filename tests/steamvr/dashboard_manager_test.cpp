/*
 * Tests DashboardManagerImpl against a fake IVRInput whose connection, runtime availability and
 * dashboard state are plain atomic flags, with time stepped by a ManualClock so reconnection
 * intervals can be hit to the millisecond. FakeInput raises Connected and Disconnected through the
 * manager's registered callback from its own initialize and shutdown, and replays queued events
 * during pollEvents, so events reach the manager the same way whether a test queues them or the
 * fake raises them. Notifications records each connection and dashboard callback and counts quit
 * callbacks, and its take methods drain the lists so each check sees only what happened since the
 * previous one. The onPoll and onActivate hooks let the threaded tests hold the fake inside a
 * manager call while another thread enters the manager.
 */
#include "steamvr/dashboard_manager_impl.h"

#include <gtest/gtest.h>

#include <future>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace sorbel::steamvr {
namespace {

using common::LogLevel;
using testing::LogCapture;

// An input whose runtime is a handful of flags; raises events like OpenVRInput does.
class FakeInput : public IVRInput {
public:
    // Counts every call, including ones that change nothing; Connected is raised only on the
    // transition from not initialized to initialized, so a repeated initialize produces no second
    // event, and a refused connection raises nothing.
    bool initialize() override {
        ++initializeCalls;
        if (initialized) return true;
        if (!canConnect) return false;
        initialized = true;
        raise(VREventType::Connected);
        return true;
    }
    // Counts every call but raises Disconnected only when it was initialized, so a second shutdown
    // is silent.
    void shutdown() override {
        ++shutdownCalls;
        if (!initialized) return;
        initialized = false;
        raise(VREventType::Disconnected);
    }
    bool isInitialized() const override { return initialized; }
    bool isRuntimeAvailable() const override { return available; }
    // Reports Unknown whenever the fake is not initialized, so setting the dashboard flag only
    // shows through while connected.
    DashboardState getDashboardState() const override { return initialized ? dashboard.load() : DashboardState::Unknown; }
    // Always succeeds and only counts; the tests read openCalls to learn which manager commands
    // actually reached the runtime.
    bool openDashboard() override {
        ++openCalls;
        return true;
    }
    bool sendDashboardSelect() override { return true; }
    bool activateDashboard() override {
        ++activateCalls;
        if (onActivate) onActivate();
        return true;
    }
    // Runs the hook first, then swaps the queue out under queueMutex and raises the events after
    // releasing it, so an event queued by a callback waits for the next poll instead of being
    // raised in this one.
    void pollEvents() override {
        if (onPoll) onPoll();
        std::vector<VREventType> pending;
        {
            std::lock_guard lock(queueMutex);
            pending.swap(queue);
        }
        for (auto type : pending) raise(type);
    }
    void setEventCallback(VREventCallback callback) override {
        std::lock_guard lock(eventMutex);
        this->callback = std::move(callback);
    }
    std::string getRuntimeName() const override { return "fake"; }
    std::string getLastError() const override { return {}; }

    void queueEvent(VREventType type) {
        std::lock_guard lock(queueMutex);
        queue.push_back(type);
    }
    // Holds eventMutex while the callback runs, so a setEventCallback from another thread waits
    // until a callback already under way has returned.
    void raise(VREventType type) {
        std::lock_guard lock(eventMutex);
        if (callback) callback(VREvent{type, 0});
    }
    // Lets tests see whether a manager registered its callback on this input or cleared it.
    bool hasCallback() {
        std::lock_guard lock(eventMutex);
        return static_cast<bool>(callback);
    }

    // Atomic because the threaded tests read and write these from the test thread and from threads
    // inside the manager at once; canConnect decides whether initialize succeeds, while available
    // is only what isRuntimeAvailable reports, independent of initialized.
    std::atomic<bool> initialized{false};
    std::atomic<bool> canConnect{true};
    std::atomic<bool> available{true};
    std::atomic<DashboardState> dashboard{DashboardState::Closed};
    std::atomic<int> initializeCalls{0}, shutdownCalls{0}, openCalls{0}, activateCalls{0};
    std::function<void()> onPoll;
    // Runs inside activateDashboard, as a select click waits for the driver there.
    std::function<void()> onActivate;

private:
    std::mutex eventMutex;
    VREventCallback callback;
    std::mutex queueMutex;
    std::vector<VREventType> queue;
};

// Records every notification of a manager.
struct Notifications {
    // Each callback appends under the mutex because the manager may call it from another thread;
    // quits is atomic instead.
    void attach(IDashboardManager& manager) {
        manager.setConnectionStateCallback([this](ConnectionState s) {
            std::lock_guard lock(mutex);
            connection.push_back(s);
        });
        manager.setDashboardStateCallback([this](DashboardState s) {
            std::lock_guard lock(mutex);
            dashboard.push_back(s);
        });
        manager.setQuitCallback([this] { ++quits; });
    }
    // std::exchange hands back the recorded list and leaves an empty one, so the next take sees
    // only later notifications.
    std::vector<ConnectionState> takeConnection() {
        std::lock_guard lock(mutex);
        return std::exchange(connection, {});
    }
    std::vector<DashboardState> takeDashboard() {
        std::lock_guard lock(mutex);
        return std::exchange(dashboard, {});
    }
    std::mutex mutex;
    std::vector<ConnectionState> connection;
    std::vector<DashboardState> dashboard;
    std::atomic<int> quits{0};
};

using CS = ConnectionState;

class DashboardManagerTest : public ::testing::Test {
protected:
    // Reconnection tests below show 5000 as the interval in milliseconds: an update at 4999 ms
    // makes no attempt, one at 5000 ms does.
    DashboardConfig config(bool quitOnLoss = false) { return DashboardConfig{5000, true, quitOnLoss}; }

    // Declared before manager, so it is destroyed after it; the manager may still notify during
    // its destruction.
    Notifications seen;
    std::shared_ptr<FakeInput> input = std::make_shared<FakeInput>();
    common::ManualClock clock;
    DashboardManagerImpl manager{clock.asClock()};
};

// A null input is refused with an error; the first real input is connected, and a later initialize
// with another input returns true without touching it, so the manager stays on the first one.
TEST_F(DashboardManagerTest, InitializeTakesOneInputAndConnectsIt) {
    seen.attach(manager);
    LogCapture log;
    EXPECT_FALSE(manager.initialize(nullptr, config()));
    EXPECT_EQ(log.messages(LogLevel::Error), std::vector<std::string>{"Cannot initialize dashboard manager: null VR input"});
    EXPECT_FALSE(manager.isInitialized());

    ASSERT_TRUE(manager.initialize(input, config()));
    EXPECT_TRUE(manager.isConnected());
    EXPECT_EQ(seen.takeConnection(), std::vector<CS>{CS::Connected});  // through the input's event only
    EXPECT_TRUE(log.contains(LogLevel::Info, "Dashboard manager connected to SteamVR"));
    EXPECT_TRUE(log.contains(LogLevel::Info, "Dashboard manager initialized"));

    // The second input is never initialized nor given a callback, while the first keeps its
    // callback.
    auto other = std::make_shared<FakeInput>();
    EXPECT_TRUE(manager.initialize(other, config()));
    EXPECT_EQ(other->initializeCalls, 0);
    EXPECT_FALSE(other->hasCallback());
    EXPECT_TRUE(input->hasCallback());
}

// An input that cannot connect still leaves the manager initialized, reporting Disconnected and an
// Unknown dashboard.
TEST_F(DashboardManagerTest, InitializeWithoutRuntimeSucceedsDisconnected) {
    input->canConnect = false;
    LogCapture log;
    ASSERT_TRUE(manager.initialize(input, config()));
    EXPECT_TRUE(manager.isInitialized());
    EXPECT_EQ(manager.getConnectionState(), CS::Disconnected);
    EXPECT_TRUE(log.contains(LogLevel::Warn, "Dashboard manager initialized but not connected to SteamVR"));
    EXPECT_EQ(manager.getDashboardState(), DashboardState::Unknown);
}

// Callbacks are attached after initialize so only the connect calls' reports are counted.
TEST_F(DashboardManagerTest, ConnectAndDisconnectReportEveryStep) {
    input->canConnect = false;
    ASSERT_TRUE(manager.initialize(input, config()));
    seen.attach(manager);
    EXPECT_FALSE(manager.connect());
    // A failed connect reports the attempt and then Disconnected.
    EXPECT_EQ(seen.takeConnection(), (std::vector<CS>{CS::Connecting, CS::Disconnected}));

    input->canConnect = true;
    EXPECT_TRUE(manager.connect());
    // Connected appears twice: the fake raises one from its own initialize, so the manager's own
    // report comes through alongside the input's event.
    EXPECT_EQ(seen.takeConnection(), (std::vector<CS>{CS::Connecting, CS::Connected, CS::Connected}));
    // Connecting when already connected returns true and reports nothing.
    EXPECT_TRUE(manager.connect());
    EXPECT_TRUE(seen.takeConnection().empty());

    manager.disconnect();
    // Likewise two Disconnected: the manager's report and the event raised by the fake's shutdown.
    EXPECT_EQ(seen.takeConnection(), (std::vector<CS>{CS::Disconnected, CS::Disconnected}));
    EXPECT_FALSE(input->initialized);
    EXPECT_TRUE(manager.isInitialized());  // still holds the input
    EXPECT_TRUE(manager.connect());
}

// After a Quit event the quit callback fires once, no reconnection is attempted however long the
// runtime is back, and shutdown clears the request.
TEST_F(DashboardManagerTest, QuitEventRequestsQuitAndStopsReconnectionUntilShutdown) {
    ASSERT_TRUE(manager.initialize(input, config()));
    seen.attach(manager);
    LogCapture log;
    input->queueEvent(VREventType::Quit);
    manager.update();
    EXPECT_TRUE(manager.isQuitRequested());
    EXPECT_EQ(seen.quits, 1);
    EXPECT_TRUE(log.contains(LogLevel::Info, "SteamVR quit event - application should exit"));

    // The update with the runtime gone marks the connection lost; 60000 ms is far past the 5000 ms
    // interval, yet initializeCalls stays at the single call made by initialize because a quit is
    // requested.
    input->available = false;
    manager.update();
    input->available = true;
    clock.advanceMs(60'000);
    manager.update();
    EXPECT_EQ(manager.getConnectionState(), CS::Disconnected);
    EXPECT_EQ(input->initializeCalls, 1);

    manager.shutdown();
    EXPECT_FALSE(manager.isQuitRequested());
    EXPECT_FALSE(manager.isInitialized());
    EXPECT_EQ(input->shutdownCalls, 1);
}

// Runs the same loss twice, once with quitOnLoss off and once on; the clock is shared, so each
// round starts from wherever the previous one left it.
TEST_F(DashboardManagerTest, LostHeadsetIsNoticedAndReconnectedAfterTheInterval) {
    for (bool quitOnLoss : {false, true}) {
        SCOPED_TRACE(quitOnLoss ? "quit on loss" : "reconnect");
        Notifications notes;  // outlives the manager, which notifies on its way out
        auto fresh = std::make_shared<FakeInput>();
        DashboardManagerImpl mgr(clock.asClock());
        ASSERT_TRUE(mgr.initialize(fresh, config(quitOnLoss)));
        notes.attach(mgr);
        LogCapture log;

        fresh->available = false;
        clock.advanceMs(2000);
        mgr.update();
        // The second update with the runtime still gone adds nothing: one warning and one
        // Disconnected prove the loss is reported once.
        mgr.update();
        EXPECT_EQ(log.messages(LogLevel::Warn), std::vector<std::string>{"SteamVR connection lost"});
        EXPECT_EQ(mgr.getConnectionState(), CS::Disconnected);
        EXPECT_EQ(notes.takeConnection(), std::vector<CS>{CS::Disconnected});
        // quitOnLoss only sets the request; the quit callback is not called for a lost connection,
        // unlike a Quit event.
        EXPECT_EQ(mgr.isQuitRequested(), quitOnLoss);
        EXPECT_EQ(notes.quits, 0);
        EXPECT_TRUE(fresh->initialized);  // the input is left as it is

        fresh->available = true;
        clock.advanceMs(2999);  // 4999 ms after the initialisation
        mgr.update();
        EXPECT_TRUE(notes.takeConnection().empty());
        // 2000 + 2999 + 1 = 5000 ms after initialize: the interval counts from the last connection
        // attempt, not from the loss at 2000 ms, so the reconnect happens here.
        clock.advanceMs(1);
        mgr.update();
        // With quitOnLoss the full interval passes without any attempt or notification.
        if (quitOnLoss) {
            EXPECT_TRUE(notes.takeConnection().empty());
            EXPECT_EQ(mgr.getConnectionState(), CS::Disconnected);
            continue;
        }
        EXPECT_EQ(notes.takeConnection(), (std::vector<CS>{CS::Reconnecting, CS::Connected}));
        EXPECT_TRUE(log.contains(LogLevel::Info, "SteamVR detected - attempting reconnection"));
        EXPECT_TRUE(log.contains(LogLevel::Info, "Reconnected to SteamVR"));
        EXPECT_TRUE(mgr.isConnected());
    }
}

// A scheduled attempt made while the runtime is unavailable still starts a new interval: at 5000
// ms the runtime is absent, at 9999 ms initializeCalls is still 1 (from initialize), and only at
// 10000 ms does the second attempt call initialize.
TEST_F(DashboardManagerTest, ReconnectionWaitsAFullIntervalAfterEachAttempt) {
    input->canConnect = false;
    ASSERT_TRUE(manager.initialize(input, config()));
    clock.advanceMs(5000);
    input->available = false;
    manager.update();  // the attempt's time is taken even with no runtime to try
    input->available = true;
    clock.advanceMs(4999);
    manager.update();
    EXPECT_EQ(input->initializeCalls, 1);
    clock.advanceMs(1);
    manager.update();
    EXPECT_EQ(input->initializeCalls, 2);
    EXPECT_EQ(manager.getConnectionState(), CS::Disconnected);  // failed attempt
}

// The first update after attaching reports Closed even though it did not change, repeated states
// are reported once, an event and a matching query give one report, and Unknown is never reported.
TEST_F(DashboardManagerTest, DashboardStateIsTrackedWithoutEverReportingUnknown) {
    ASSERT_TRUE(manager.initialize(input, config()));
    seen.attach(manager);
    EXPECT_EQ(manager.getDashboardState(), DashboardState::Closed);
    manager.update();
    EXPECT_EQ(seen.takeDashboard(), std::vector<DashboardState>{DashboardState::Closed});

    input->dashboard = DashboardState::Open;
    manager.update();
    manager.update();
    // Two updates with the flag at Open yield one report.
    EXPECT_EQ(seen.takeDashboard(), std::vector<DashboardState>{DashboardState::Open});

    input->queueEvent(VREventType::DashboardClosed);
    input->dashboard = DashboardState::Closed;
    manager.update();  // the event, then nothing new from the query
    EXPECT_EQ(seen.takeDashboard(), std::vector<DashboardState>{DashboardState::Closed});

    // While disconnected the query gives Unknown, and the following update reports nothing rather
    // than Unknown.
    manager.disconnect();
    EXPECT_EQ(manager.getDashboardState(), DashboardState::Unknown);
    manager.update();
    EXPECT_TRUE(seen.takeDashboard().empty());

    // Clearing the callback with nullptr means the raised DashboardOpened reaches no recorder.
    manager.setDashboardStateCallback(nullptr);
    ASSERT_TRUE(manager.connect());
    input->raise(VREventType::DashboardOpened);
    EXPECT_TRUE(seen.takeDashboard().empty());
}

// Commands before initialize or while disconnected return false and never reach the input; once
// connected, only commands that change the dashboard call the input, and open, close and toggle
// all go through openDashboard.
TEST_F(DashboardManagerTest, DashboardCommandsForwardOnlyWhatIsNeeded) {
    EXPECT_FALSE(manager.openDashboard());
    input->canConnect = false;
    ASSERT_TRUE(manager.initialize(input, config()));
    EXPECT_FALSE(manager.openDashboard());
    EXPECT_FALSE(manager.closeDashboard());
    EXPECT_FALSE(manager.toggleDashboard());
    EXPECT_FALSE(manager.activateDashboard());
    EXPECT_EQ(input->openCalls + input->activateCalls, 0);

    input->canConnect = true;
    ASSERT_TRUE(manager.connect());
    LogCapture log;
    EXPECT_TRUE(manager.closeDashboard());  // closed already
    EXPECT_EQ(input->openCalls, 0);
    EXPECT_TRUE(manager.openDashboard());
    EXPECT_EQ(input->openCalls, 1);
    input->dashboard = DashboardState::Open;
    EXPECT_TRUE(manager.openDashboard());  // open already
    EXPECT_TRUE(manager.closeDashboard());  // the runtime's only request toggles
    EXPECT_TRUE(manager.toggleDashboard());
    // openCalls 3 = the open from Closed, the close from Open and the toggle.
    EXPECT_EQ(input->openCalls, 3);
    EXPECT_TRUE(manager.activateDashboard());
    EXPECT_EQ(input->activateCalls, 1);
    // Only forwarded commands log at Debug; the open on an already open dashboard and the close on
    // an already closed one log nothing.
    EXPECT_EQ(log.messages(LogLevel::Debug),
              (std::vector<std::string>{"Opening dashboard", "Closing dashboard", "Toggling dashboard"}));
}

// The settings overlay is tracked by the manager alone: creating needs initialize, a second create
// keeps the first overlay and only warns, hiding with no overlay returns true while showing fails,
// and shutdown removes a visible overlay.
TEST_F(DashboardManagerTest, SettingsOverlayIsBookkeepingOnly) {
    LogCapture log;
    OverlaySettings first;
    first.name = "First";
    EXPECT_FALSE(manager.createSettingsOverlay(first));
    EXPECT_TRUE(log.contains(LogLevel::Error, "Cannot create overlay: not initialized"));
    EXPECT_TRUE(manager.hideSettingsOverlay());
    EXPECT_FALSE(manager.showSettingsOverlay());
    EXPECT_TRUE(log.contains(LogLevel::Warn, "Cannot show overlay: no overlay exists"));

    ASSERT_TRUE(manager.initialize(input, config()));
    log.clear();
    EXPECT_TRUE(manager.createSettingsOverlay(first));
    OverlaySettings second;
    second.name = "Second";
    EXPECT_TRUE(manager.createSettingsOverlay(second));
    EXPECT_EQ(log.messages(LogLevel::Info), std::vector<std::string>{"Created settings overlay: First"});
    EXPECT_EQ(log.messages(LogLevel::Warn), std::vector<std::string>{"Settings overlay already exists"});
    EXPECT_TRUE(manager.showSettingsOverlay());
    EXPECT_TRUE(manager.isSettingsOverlayVisible());
    EXPECT_TRUE(manager.hideSettingsOverlay());
    EXPECT_FALSE(manager.isSettingsOverlayVisible());
    manager.showSettingsOverlay();

    log.clear();
    manager.shutdown();
    EXPECT_FALSE(manager.hasSettingsOverlay());
    EXPECT_FALSE(manager.isSettingsOverlayVisible());
    // The order shows the overlay destroyed before the input's shutdown raises its Disconnected
    // event.
    EXPECT_EQ(log.messages(LogLevel::Info),
              (std::vector<std::string>{"Destroyed settings overlay", "SteamVR disconnected event",
                                        "Dashboard manager shut down"}));
    log.clear();
    // After shutdown, destroying and hiding a missing overlay log nothing.
    manager.destroySettingsOverlay();
    EXPECT_TRUE(manager.hideSettingsOverlay());
    EXPECT_TRUE(log.lines().empty());
}

// The update thread is held inside pollEvents until the other thread is about to disconnect, then
// waits up to 50 ms for the fake's shutdown count to rise; if disconnect could enter the input
// while update is still inside, the flag would come out true.
TEST_F(DashboardManagerTest, UpdateAndDisconnectOnOtherThreadsDoNotInterleave) {
    ASSERT_TRUE(manager.initialize(input, config()));
    std::mutex mutex;
    std::condition_variable cv;
    bool disconnectStarting = false;
    bool shutdownDuringPoll = false;
    input->onPoll = [&] {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return disconnectStarting; });
        // Give the other thread time to run into the manager; it must wait for us.
        shutdownDuringPoll = cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return input->shutdownCalls > 0; });
    };
    std::thread updater([&] { manager.update(); });
    std::thread other([&] {
        {
            std::lock_guard lock(mutex);
            disconnectStarting = true;
        }
        cv.notify_all();
        manager.disconnect();
        // Wakes the poller in case disconnect did get through while it was still waiting; when
        // disconnect waits for update, the 50 ms wait has already timed out.
        cv.notify_all();
    });
    updater.join();
    other.join();
    EXPECT_FALSE(shutdownDuringPoll);
    EXPECT_EQ(manager.getConnectionState(), CS::Disconnected);
}

// An activation is held inside the fake's activateDashboard until the test answers; meanwhile an
// update on another thread must finish within 10 seconds and still read Closed.
TEST_F(DashboardManagerTest, UpdateDoesNotWaitForAnActivationUnderWay) {
    ASSERT_TRUE(manager.initialize(input, config()));
    std::promise<void> activating;
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    input->onActivate = [&] {
        activating.set_value();
        answered.wait();
    };
    auto activation = std::async(std::launch::async, [&] { return manager.activateDashboard(); });
    activating.get_future().wait();
    // The main loop's iteration meanwhile.
    auto update = std::async(std::launch::async, [&] {
        manager.update();
        return manager.getDashboardState();
    });
    const bool updated = update.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Set only after the wait, and whatever its outcome, so the activation thread always ends and
    // activation.get cannot hang the test.
    answer.set_value();
    EXPECT_TRUE(activation.get());
    EXPECT_TRUE(updated);
    EXPECT_EQ(update.get(), DashboardState::Closed);
}

// Destroying the manager clears the callback it set on the input, so an event raised later reaches
// no recorder.
TEST_F(DashboardManagerTest, AnInputThatOutlivesItsManagerNoLongerCallsIt) {
    {
        DashboardManagerImpl shortLived(clock.asClock());
        ASSERT_TRUE(shortLived.initialize(input, config()));
        seen.attach(shortLived);
    }
    EXPECT_FALSE(input->hasCallback());
    input->raise(VREventType::Quit);  // would reach a destroyed manager
    EXPECT_EQ(seen.quits, 0);
}

}  // namespace
}  // namespace sorbel::steamvr
