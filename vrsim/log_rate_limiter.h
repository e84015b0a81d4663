#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace sorbel::vrsim {

// A token bucket for log lines: a burst passes at once, then a steady rate; the rest are
// dropped and counted, so a flood of requests cannot fill the disk with the same lines.
class LogRateLimiter {
public:
    // Monotonic nanoseconds.
    using Clock = std::function<std::int64_t()>;
    LogRateLimiter(Clock clock, std::uint32_t burst, std::uint32_t perSecond);

    // True when the line may be written; `dropped` then holds how many were dropped since the
    // last line written (to be told first), else 0.
    bool admit(std::uint64_t& dropped);

private:
    Clock clock_;
    const double burst_;
    const double perNanosecond_;
    std::mutex mutex_;
    double tokens_;
    std::int64_t last_;
    std::uint64_t dropped_ = 0;
};

}  // namespace sorbel::vrsim
