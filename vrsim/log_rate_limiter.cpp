/*
 * Token-bucket admission for log lines, with a mutex so that several threads can share one
 * limiter.
 */
#include "vrsim/log_rate_limiter.h"

#include <algorithm>
#include <utility>

namespace sorbel::vrsim {

LogRateLimiter::LogRateLimiter(Clock clock, std::uint32_t burst, std::uint32_t perSecond)
    : clock_(std::move(clock)),
      burst_(burst),
      perNanosecond_(perSecond / 1e9),
      tokens_(burst),
      last_(clock_()) {}

bool LogRateLimiter::admit(std::uint64_t& dropped) {
    std::lock_guard lock(mutex_);
    const std::int64_t now = clock_();
    // Refills by elapsed time and caps at burst: at 5 per second, 200 ms adds 1 token. A clock
    // that steps backwards adds none.
    tokens_ = std::min(burst_, tokens_ + static_cast<double>(std::max<std::int64_t>(0, now - last_)) * perNanosecond_);
    last_ = now;
    dropped = 0;
    if (tokens_ < 1.0) {
        ++dropped_;
        return false;
    }
    tokens_ -= 1.0;
    dropped = std::exchange(dropped_, 0);
    return true;
}

}  // namespace sorbel::vrsim
