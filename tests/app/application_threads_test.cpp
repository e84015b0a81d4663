// The controller where its threads meet: the capture thread's trigger, the main loop's event
// poll, the background connection attempts and shutdown.
#include "app/application.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "support/fake_parts.h"
#include "support/log_capture.h"

namespace sorbel::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeRig;

std::unique_ptr<Application> start(FakeRig& rig) {
    auto app = std::make_unique<Application>(rig.parts());
    EXPECT_TRUE(app->initialize());
    return app;
}

TEST(ApplicationThreads, TriggerArrivingDuringAnEventPollStillReachesTheRuntime) {
    FakeRig rig;
    auto app = start(rig);
    rig.vr->initialized = true;
    rig.vr->duringPoll = [&, first = true]() mutable {
        if (!std::exchange(first, false)) return;
        // The capture thread fires while the main loop waits for the runtime's answer.
        auto trigger = std::async(std::launch::async, [&] { app->triggerAction(); });
        ASSERT_EQ(trigger.wait_for(10s), std::future_status::ready) << "the trigger waited for the poll";
    };
    app->upkeep(false);
    EXPECT_EQ(rig.vr->polls, 1);
    EXPECT_EQ(rig.vr->calls, std::vector<std::string>{"openDashboard"});
}

TEST(ApplicationThreads, ConfigurationIsOnDiskBeforeShutdownWaitsForAConnectionAttempt) {
    FakeRig rig;
    auto app = start(rig);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    rig.driver->duringConnect = [&, first = true]() mutable {
        if (!std::exchange(first, false)) return;
        entered.set_value();
        released.wait();
    };
    std::promise<void> saved;
    rig.config->onSave = [&] { saved.set_value(); };
    app->startBackgroundConnection();
    entered.get_future().wait();

    // The driver gives the program a few seconds between its close request and the kill.
    auto shutdown = std::async(std::launch::async, [&] { app->shutdown(); });
    const bool savedWhileWaiting = saved.get_future().wait_for(10s) == std::future_status::ready;
    const bool shutdownWaited = shutdown.wait_for(0s) != std::future_status::ready;
    release.set_value();
    shutdown.get();
    EXPECT_TRUE(savedWhileWaiting);
    EXPECT_TRUE(shutdownWaited);
    EXPECT_EQ(rig.config->saves, 1);
    EXPECT_EQ(rig.detector()->saved.size(), 1u);
    EXPECT_FALSE(rig.driver->connected);
}

TEST(ApplicationThreads, ProfileAndConfigurationAreOnDiskBeforeShutdownWaitsForAStalledClick) {
    FakeRig rig;
    auto app = start(rig);
    rig.driver->connected = true;
    std::promise<void> clicking;
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    rig.driver->duringClick = [&, first = true]() mutable {
        if (!std::exchange(first, false)) return;
        clicking.set_value();
        answered.wait();
    };
    // The capture thread fires and then waits for the driver's answer.
    std::shared_future<void> captureThread = std::async(std::launch::async, [&] { rig.blocks(40, true); }).share();
    clicking.get_future().wait();
    rig.capture->duringStop = [captureThread] { captureThread.wait(); };
    std::promise<void> saved;
    rig.config->onSave = [&] { saved.set_value(); };

    // The runtime's quit arrives meanwhile; its driver kills the program a few seconds later.
    auto shutdown = std::async(std::launch::async, [&] { app->shutdown(); });
    const bool savedWhileClicking = saved.get_future().wait_for(10s) == std::future_status::ready;
    const std::size_t profilesSaved = rig.detector()->saved.size();
    answer.set_value();
    shutdown.get();
    EXPECT_TRUE(savedWhileClicking);
    EXPECT_EQ(profilesSaved, 1u);
    EXPECT_EQ(rig.config->saves, 1);
    EXPECT_EQ(rig.capture->stops, 1);
}

TEST(ApplicationThreads, BlocksKeepTheirPaceWhileTheTriggerWaitsForTheDriver) {
    FakeRig rig;
    auto parts = rig.parts();
    parts.runAction = nullptr;  // the controller's own action thread
    Application app(std::move(parts));
    ASSERT_TRUE(app.initialize());
    rig.driver->connected = true;
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    rig.driver->duringClick = [answered] { answered.wait(); };

    // A hold fires at 300 ms; the rest of it and the quiet after it are heard while the click
    // hangs, and a held-up capture thread would hand them over late, all at once.
    auto capture = std::async(std::launch::async, [&] {
        rig.blocks(60, true);
        rig.blocks(5, false);
    });
    const bool heardOn = capture.wait_for(10s) == std::future_status::ready;
    answer.set_value();
    ASSERT_TRUE(heardOn) << "the capture thread waited for the click";
    EXPECT_EQ(rig.detector()->processed, 65);
    EXPECT_FALSE(app.panelView().detectionActive);
    app.waitForTriggerActions();
    EXPECT_EQ(rig.driver->clicks.size(), 1u);
    app.shutdown();
}

}  // namespace
}  // namespace sorbel::app
