#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace sorbel::common {

// A monotonic time source. Components that measure intervals take one, so tests and
// offline replay drive time instead of sleeping.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

inline Clock steadyClock() {
    return [] { return std::chrono::steady_clock::now(); };
}

// A clock that only moves when told to; copies share the same time.
class ManualClock {
public:
    ManualClock() : nanos_(std::make_shared<std::atomic<std::int64_t>>(1'000'000'000)) {}

    std::chrono::steady_clock::time_point now() const {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nanos_->load()));
    }
    void advance(std::chrono::nanoseconds step) { nanos_->fetch_add(step.count()); }
    void advanceMs(std::int64_t ms) { advance(std::chrono::milliseconds(ms)); }

    Clock asClock() const {
        auto nanos = nanos_;
        return [nanos] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nanos->load())); };
    }

private:
    std::shared_ptr<std::atomic<std::int64_t>> nanos_;
};

}  // namespace sorbel::common
