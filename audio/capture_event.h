#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace sorbel::audio {

// Auto-reset event: set() wakes one wait(), which consumes the signal. A set() with nobody
// waiting is kept until the next wait().
class CaptureEvent {
public:
    void set();
    // True when signalled before the timeout.
    bool wait(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

}  // namespace sorbel::audio
