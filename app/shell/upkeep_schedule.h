#pragma once

#include <chrono>

namespace sorbel::app::shell {

// Counts a loop's iterations in time, one per period, so a loop that waits for events instead
// of running every period still gives the controller's upkeep its cadence: reconnection checks
// as often as before, the runtime's events polled every period while it is connected.
class UpkeepSchedule {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit UpkeepSchedule(TimePoint start) : last_(start) {}

    // The whole periods passed since the last ones taken; the schedule moves on by them.
    int take(TimePoint now, std::chrono::nanoseconds period);
    // When `iterations` more periods will have passed.
    TimePoint dueAfter(int iterations, std::chrono::nanoseconds period) const {
        return last_ + std::chrono::duration_cast<TimePoint::duration>(iterations * period);
    }

private:
    TimePoint last_;
};

}  // namespace sorbel::app::shell
