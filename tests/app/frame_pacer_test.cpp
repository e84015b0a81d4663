/*
 * Tests FramePacer, built with a frame period (16 ms here) and a slower change period (50 ms).
 * due(now, reading) says whether to draw, drawn(now, reading) records a draw, and
 * nextFrame(reading) gives the next planned time or nothing. Each test calls them in that order.
 * The cases cover the first frame, readings that change, a burst of kFramesAfterInput frames after
 * input, and invalidate().
 */
#include "app/shell/frame_pacer.h"

#include <gtest/gtest.h>

namespace sorbel::app::shell {
namespace {

using namespace std::chrono_literals;
using TimePoint = FramePacer::TimePoint;

const TimePoint kStart = TimePoint{} + 100s;

TEST(FramePacer, DrawsTheFirstFrameAndThenNothingWhileNothingChanges) {
    FramePacer pacer(16ms, 50ms);
    EXPECT_TRUE(pacer.due(kStart, 0));
    pacer.drawn(kStart, 0);
    EXPECT_FALSE(pacer.nextFrame(0));
    EXPECT_FALSE(pacer.due(kStart + 1h, 0));
}

TEST(FramePacer, ChangingReadingsDrawAtMostOncePerChangePeriod) {
    FramePacer pacer(16ms, 50ms);
    pacer.drawn(kStart, 0);
    // 20 ms after the last draw is still inside the 50 ms change period, so the new reading waits.
    EXPECT_FALSE(pacer.due(kStart + 20ms, 1));
    EXPECT_TRUE(pacer.due(kStart + 50ms, 1));
    // The planned frame is the last draw (kStart) plus the change period.
    EXPECT_EQ(pacer.nextFrame(7), kStart + 50ms);
    pacer.drawn(kStart + 50ms, 7);
    EXPECT_FALSE(pacer.nextFrame(7));
}

TEST(FramePacer, InputDrawsAFewFramesAtTheDisplaysPace) {
    FramePacer pacer(16ms, 50ms);
    pacer.drawn(kStart, 0);
    pacer.input();
    auto now = kStart + 1s;
    for (int i = 0; i < FramePacer::kFramesAfterInput; ++i) {
        ASSERT_TRUE(pacer.due(now, 0)) << i;
        pacer.drawn(now, 0);
        EXPECT_FALSE(pacer.due(now + 10ms, 0));
        now += 16ms;
    }
    EXPECT_FALSE(pacer.nextFrame(0));
}

TEST(FramePacer, AnInvalidatedFrameIsDrawnAtOnce) {
    FramePacer pacer(16ms, 50ms);
    pacer.drawn(kStart, 0);
    pacer.invalidate();
    EXPECT_TRUE(pacer.due(kStart + 1ms, 0));
    pacer.drawn(kStart + 1ms, 0);
    EXPECT_FALSE(pacer.nextFrame(0));
}

}  // namespace
}  // namespace sorbel::app::shell
