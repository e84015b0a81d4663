/*
 * Tests LogRateLimiter, built from a nanosecond clock function, a burst size and a rate per
 * second, which behaves as a token bucket: a burst passes at once, then lines pass at the rate,
 * and refills never exceed the burst. admit writes the count of lines dropped since the last
 * admitted one into its argument.
 */
#include "vrsim/log_rate_limiter.h"

#include <gtest/gtest.h>

namespace sorbel::vrsim {
namespace {

// Nanoseconds per millisecond, the clock's unit.
constexpr std::int64_t kMs = 1'000'000;

TEST(LogRateLimiter, ABurstPassesThenTheRateHoldsAndTheDroppedAreCounted) {
    std::int64_t now = 7 * kMs;
    LogRateLimiter limiter([&] { return now; }, 5, 10);
    // Starts at 99 to show that each admitted line overwrites it.
    std::uint64_t dropped = 99;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(limiter.admit(dropped)) << i;
        EXPECT_EQ(dropped, 0u);
    }
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(limiter.admit(dropped));
    now += 99 * kMs;  // not yet a whole line's worth at 10 a second
    EXPECT_FALSE(limiter.admit(dropped));
    now += 1 * kMs;
    ASSERT_TRUE(limiter.admit(dropped));
    EXPECT_EQ(dropped, 1001u);  // told once, with the next line that passes
    EXPECT_FALSE(limiter.admit(dropped));
    now += 100 * kMs;
    ASSERT_TRUE(limiter.admit(dropped));
    EXPECT_EQ(dropped, 1u);
}

TEST(LogRateLimiter, AQuietSpellRefillsNoMoreThanTheBurst) {
    std::int64_t now = 0;
    LogRateLimiter limiter([&] { return now; }, 3, 1000);
    std::uint64_t dropped = 0;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(limiter.admit(dropped));
    // An hour at 1000 a second would earn 3.6 million lines, yet only the burst of three comes
    // back.
    now += 3600LL * 1000 * kMs;
    int passed = 0;
    while (limiter.admit(dropped)) ++passed;
    EXPECT_EQ(passed, 3);
}

}  // namespace
}  // namespace sorbel::vrsim
