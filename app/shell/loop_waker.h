#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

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
            if (listener_) listener_();
        }
        condition_.notify_all();
    }
    // Also told of every wake, under the waker's lock: a loop that waits on something else (a
    // window's message queue) hears of it there. Empty to stop; it then is never called again.
    void setListener(std::function<void()> listener) {
        std::lock_guard lock(mutex_);
        listener_ = std::move(listener);
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool woken_ = false;
    std::function<void()> listener_;
};

}  // namespace sorbel::app
