#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace sorbel::app {

// Runs the trigger's actions one after another on a thread of its own, so the capture thread
// never waits for a click or a connection: a block held up behind one would reach the detector
// late and make a hold look longer than it was. A few actions wait their turn; more are dropped
// with a warning, so a runtime that hangs does not store clicks for later.
class ActionThread {
public:
    static constexpr std::size_t kMaxWaiting = 2;

    ActionThread();
    ~ActionThread();
    ActionThread(const ActionThread&) = delete;
    ActionThread& operator=(const ActionThread&) = delete;

    // False when the action was dropped: too many wait, or the thread has stopped.
    bool post(std::function<void()> action);
    // Returns once nothing runs or waits.
    void waitIdle();
    // Lets the action under way finish and drops those waiting; nothing runs afterwards.
    void stop();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> waiting_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace sorbel::app
