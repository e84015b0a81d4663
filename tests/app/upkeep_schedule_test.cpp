/*
 * Checks how UpkeepSchedule turns elapsed time into whole periods, carrying the remainder forward
 * and capping long gaps.
 */
#include "app/shell/upkeep_schedule.h"

#include <gtest/gtest.h>

namespace sorbel::app::shell {
namespace {

using namespace std::chrono_literals;
using TimePoint = UpkeepSchedule::TimePoint;

const TimePoint kStart = TimePoint{} + 100s;

TEST(UpkeepSchedule, CountsWholePeriodsAndKeepsTheRemainder) {
    UpkeepSchedule schedule(kStart);
    EXPECT_EQ(schedule.take(kStart + 49ms, 50ms), 0);
    EXPECT_EQ(schedule.take(kStart + 130ms, 50ms), 2);
    // The 30 ms left over count towards the next period.
    EXPECT_EQ(schedule.take(kStart + 150ms, 50ms), 1);
    // The take at 150 ms anchors the schedule there, so 100 periods of 50 ms fall due 5 s later.
    EXPECT_EQ(schedule.dueAfter(100, 50ms), kStart + 150ms + 5s);
}

TEST(UpkeepSchedule, ALongSleepCountsAsAThousandPeriodsAtMost) {
    UpkeepSchedule schedule(kStart);
    EXPECT_EQ(schedule.take(kStart + 10h, 50ms), 1000);
    // The capped take drops the rest of the gap: the anchor sits at 10 h, so only one period
    // follows.
    EXPECT_EQ(schedule.take(kStart + 10h + 50ms, 50ms), 1);
}

}  // namespace
}  // namespace sorbel::app::shell
