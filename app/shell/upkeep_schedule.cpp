#include "app/shell/upkeep_schedule.h"

#include <algorithm>

namespace sorbel::app::shell {

int UpkeepSchedule::take(TimePoint now, std::chrono::nanoseconds period) {
    if (now < last_ + period) return 0;
    // A machine that slept for hours owes no more than a few checks.
    constexpr long long kMostAtOnce = 1000;
    const long long passed = (now - last_) / period;
    if (passed > kMostAtOnce) {
        last_ = now;
    } else {
        last_ += std::chrono::duration_cast<TimePoint::duration>(passed * period);
    }
    return static_cast<int>(std::min(passed, kMostAtOnce));
}

}  // namespace sorbel::app::shell
