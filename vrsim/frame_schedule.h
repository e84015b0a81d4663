#pragma once

#include <chrono>

namespace sorbel::vrsim {

// Due times of a fixed-rate frame loop. Each frame is due one period after the previous one
// was due, not after the loop woke, so lateness in waking does not add up and the rate holds.
// After a stall longer than a period the missed frames are dropped, not run back to back.
class FrameSchedule {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    FrameSchedule(TimePoint first, std::chrono::nanoseconds period) : due_(first), period_(period) {}

    TimePoint due() const { return due_; }

    // A frame ran at `now` (at or after due()).
    void frameRan(TimePoint now) {
        due_ += period_;
        if (due_ <= now) {
            due_ += period_ * ((now - due_) / period_ + 1);
        }
    }

private:
    TimePoint due_;
    const std::chrono::nanoseconds period_;
};

}  // namespace sorbel::vrsim
