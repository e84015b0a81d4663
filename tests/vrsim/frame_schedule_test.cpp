#include "vrsim/frame_schedule.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/clock.h"

namespace sorbel::vrsim {
namespace {

using namespace std::chrono_literals;

constexpr auto kPeriod = std::chrono::nanoseconds(1'000'000'000 / 90);

// Runs the loop for ten seconds of clock time: it wakes `lateness` after each due time (and
// once stalls for `stall`) and runs a frame; the frame times it ran.
std::vector<std::chrono::steady_clock::time_point> runFrames(std::chrono::nanoseconds lateness,
                                                               std::chrono::nanoseconds stall = 0ns) {
    common::ManualClock clock;
    const auto start = clock.now();
    FrameSchedule schedule(start, kPeriod);
    std::vector<std::chrono::steady_clock::time_point> ran;
    bool stalled = false;
    while (ran.size() < 10'000) {
        const auto wake = schedule.due() + lateness;
        if (wake >= start + 10s) break;
        clock.advance(wake - clock.now());
        if (!stalled && stall > 0ns && clock.now() >= start + 5s) {
            clock.advance(stall);
            stalled = true;
        }
        ran.push_back(clock.now());
        schedule.frameRan(clock.now());
    }
    return ran;
}

double framesPerSecond(const std::vector<std::chrono::steady_clock::time_point>& ran) {
    return static_cast<double>(ran.size() - 1) / std::chrono::duration<double>(ran.back() - ran.front()).count();
}

TEST(FrameSchedule, WakingLateDoesNotLowerTheRate) {
    for (auto lateness : {0ns, std::chrono::nanoseconds(100us), std::chrono::nanoseconds(1ms),
                          std::chrono::nanoseconds(10ms)}) {
        SCOPED_TRACE(lateness.count());
        EXPECT_NEAR(framesPerSecond(runFrames(lateness)), 90.0, 0.001);
    }
}

TEST(FrameSchedule, AStallDropsTheMissedFramesInsteadOfCatchingUp) {
    const auto ran = runFrames(1ms, 100ms);
    // The 100 ms stall costs its nine frames and no more; none run back to back after it.
    EXPECT_EQ(ran.size(), runFrames(1ms).size() - 9);
    for (std::size_t i = 1; i < ran.size(); ++i) {
        ASSERT_GT(ran[i] - ran[i - 1], kPeriod / 2) << "frame " << i;
    }
}

}  // namespace
}  // namespace sorbel::vrsim
