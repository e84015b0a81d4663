// The trigger's action thread: actions run in turn away from the poster, a few wait, more are
// dropped, and stopping lets the running one finish.
#include "app/action_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace sorbel::app {
namespace {

using namespace std::chrono_literals;

// With the first action blocked, kMaxWaiting more are accepted; the expected order {0,1,2} and the
// warning text both assume that limit is 2.
TEST(ActionThread, ActionsRunInTurnOffThePosterAndTheOverflowIsDroppedWithAWarning) {
    testing::LogCapture log(common::LogLevel::Warn);
    ActionThread actions;
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<int> ran;
    std::thread::id ranOn;
    ASSERT_TRUE(actions.post([&] {
        ranOn = std::this_thread::get_id();
        started.set_value();
        released.wait();
        ran.push_back(0);
    }));
    // Waiting until the first action is running makes sure it has left the queue, so it does not
    // count against the waiting limit.
    started.get_future().wait();
    // The first blocks; posting does not wait for it.
    for (std::size_t i = 1; i <= ActionThread::kMaxWaiting; ++i)
        EXPECT_TRUE(actions.post([&ran, i] { ran.push_back(static_cast<int>(i)); }));
    // The queue is full at this point, so 99 is refused and never appears in ran.
    EXPECT_FALSE(actions.post([&] { ran.push_back(99); }));
    release.set_value();
    actions.waitIdle();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    // The actions ran on the thread's own worker, not on the test thread that posted them.
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(log.contains(common::LogLevel::Warn, "Trigger dropped: 2 earlier actions are still waiting"));
}

TEST(ActionThread, StopFinishesTheRunningActionDropsTheWaitingAndRefusesMore) {
    ActionThread actions;
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<int> ran;
    actions.post([&] {
        started.set_value();
        released.wait();
        ran.push_back(0);
    });
    started.get_future().wait();
    actions.post([&] { ran.push_back(1); });
    // stop runs on another thread because it blocks until the running action returns.
    auto stopping = std::async(std::launch::async, [&] { actions.stop(); });
    // Still blocked after 100 ms while the first action waits for its release.
    EXPECT_EQ(stopping.wait_for(100ms), std::future_status::timeout);  // waits for the running one
    release.set_value();
    stopping.get();
    // Action 1 was still waiting when stop came, so it was dropped without running.
    EXPECT_EQ(ran, std::vector<int>{0});
    // A post after stop is refused, and waitIdle still returns.
    EXPECT_FALSE(actions.post([&] { ran.push_back(2); }));
    actions.waitIdle();
}

TEST(ActionThread, AnActionThatThrowsIsLoggedAndTheNextStillRuns) {
    testing::LogCapture log(common::LogLevel::Error);
    ActionThread actions;
    bool ran = false;
    // The exception is caught on the action thread and logged with its message; the worker keeps
    // going.
    actions.post([] { throw std::runtime_error("no route"); });
    actions.post([&] { ran = true; });
    actions.waitIdle();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(log.contains(common::LogLevel::Error, "Trigger action failed: no route"));
}

}  // namespace
}  // namespace sorbel::app
