#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace sorbel::app {

// The hidden loop's pause: it ends after its time, or at once when another thread wakes it
// (a quit event, a signal, a request to show the window).
class LoopWaker {
public:
    void sleepFor(std::chrono::milliseconds pause) {
        std::unique_lock lock(mutex_);
        condition_.wait_for(lock, pause, [this] { return woken_; });
        woken_ = false;
    }
    void wake() {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        condition_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool woken_ = false;
};

}  // namespace sorbel::app
