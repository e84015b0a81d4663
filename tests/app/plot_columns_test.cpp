/*
 * Tests plotColumns, which spreads timed HistoryPoints over a given number of columns covering a
 * span that ends at the newest point. Points falling in one column are merged. The tests pin the
 * column arithmetic and how shared columns combine. They also check that columns narrower than the
 * gap between blocks are held, but a longer pause is not. Training takes and empty input are
 * covered too.
 */
#include "app/plot_columns.h"

#include <gtest/gtest.h>

#include <vector>

namespace sorbel::app {
namespace {

using namespace std::chrono_literals;
using Kind = HistoryPoint::Kind;

const auto kStart = std::chrono::steady_clock::time_point(100s);

// A detection point at kStart plus `at`, with a 0.6 match threshold, matched derived from it, and
// a -10 dB level threshold.
HistoryPoint judged(std::chrono::milliseconds at, float match, float levelDb, bool fired = false) {
    HistoryPoint p;
    p.kind = Kind::Detection;
    p.at = kStart + at;
    p.match = match;
    p.matchThreshold = 0.6f;
    p.matched = match >= 0.6f;
    p.levelDb = levelDb;
    p.levelThresholdDb = -10.0f;
    p.fired = fired;
    return p;
}

// 500 columns over 5 s: 10 ms a column.
TEST(PlotColumns, NewestBlockLandsInTheLastColumnAndOlderOnesFallBackByTheirAge) {
    const std::vector<HistoryPoint> points = {
        judged(0ms, 0.1f, -50.0f),          // 5 s before the newest: off the left edge
        judged(1000ms, 0.9f, -5.0f, true),  // 4 s before
        judged(4990ms, 0.2f, -40.0f),       // 10 ms before
        judged(5000ms, 0.3f, -30.0f),
    };
    // 5000 ms over 500 columns is 10 ms each, and the newest point sits in column 499. 4990 ms
    // lands in 498, and 1000 ms is 4000 ms back, 400 columns, so column 99. 0 ms is 500 columns
    // back, off the edge, so 3 columns are filled.
    const auto columns = plotColumns(points, 500, 5000ms);
    ASSERT_EQ(columns.size(), 500u);
    int filled = 0;
    for (const auto& c : columns) filled += c.any;
    EXPECT_EQ(filled, 3);
    EXPECT_TRUE(columns[499].any);
    EXPECT_EQ(columns[499].match, 0.3f);
    EXPECT_EQ(columns[498].levelDb, -40.0f);
    EXPECT_TRUE(columns[99].fired);
    EXPECT_TRUE(columns[99].matched);
    EXPECT_EQ(columns[99].matchThreshold, 0.6f);
    EXPECT_FALSE(columns[0].any);
}

TEST(PlotColumns, BlocksSharingAColumnShowTheBestMatchTheLoudestLevelAndAnyMark) {
    // Both points fall within 3 ms in the newest 10 ms column. Match takes the higher 0.7, level
    // the louder -8 dB, and fired, matched and detected are OR-ed.
    std::vector<HistoryPoint> points = {judged(0ms, 0.7f, -30.0f, true), judged(3ms, 0.2f, -8.0f)};
    points[1].detected = true;
    points[1].matchThreshold = 0.8f;
    // 100 ms over 10 columns gives 10 ms columns.
    const auto columns = plotColumns(points, 10, 100ms);
    const PlotColumn& c = columns.back();
    EXPECT_EQ(c.match, 0.7f);
    EXPECT_EQ(c.levelDb, -8.0f);
    EXPECT_TRUE(c.fired);
    EXPECT_TRUE(c.matched);
    EXPECT_TRUE(c.detected);
    EXPECT_EQ(c.matchThreshold, 0.8f) << "what the latest block needed";
}

// 1000 columns over 5 s: 5 ms a column, half a block.
TEST(PlotColumns, ColumnsNarrowerThanABlockHoldItButAPauseStaysEmpty) {
    std::vector<HistoryPoint> points;
    // Two bursts of points 10 ms apart, at 0–90 ms and 300–390 ms; the newest is 390 ms, in column
    // 999.
    for (int i = 0; i < 10; ++i) points.push_back(judged(std::chrono::milliseconds(10 * i), 0.5f, -20.0f, i == 4));
    for (int i = 0; i < 10; ++i) points.push_back(judged(std::chrono::milliseconds(300 + 10 * i), 0.9f, -5.0f));
    const auto columns = plotColumns(points, 1000, 5000ms);
    const int newest = 999;
    // The column for time ms is 999 - (390 - ms) / 5; for example, 300 ms gives 999 - 18 = 981.
    const auto column = [&](int ms) { return columns[static_cast<std::size_t>(newest - (390 - ms) / 5)]; };
    // Every 5 ms column in a burst is filled, although points arrive only every 10 ms; the 210 ms
    // pause stays empty.
    for (int ms = 0; ms <= 90; ms += 5) EXPECT_TRUE(column(ms).any) << ms;
    for (int ms = 300; ms <= 390; ms += 5) EXPECT_TRUE(column(ms).any) << ms;
    for (int ms = 100; ms < 300; ms += 5) EXPECT_FALSE(column(ms).any) << ms;
    int marks = 0;
    for (const auto& c : columns) marks += c.fired;
    EXPECT_EQ(marks, 1) << "a held column is no second firing";
}

TEST(PlotColumns, TrainingTakeIsShownAsLevelsWithoutJudgement) {
    HistoryPoint take;
    take.kind = Kind::Training;
    take.at = kStart;
    take.levelDb = -12.0f;
    // A training take shows its level but is not judged.
    const auto columns = plotColumns({take}, 4, 1000ms);
    EXPECT_TRUE(columns.back().training);
    EXPECT_FALSE(columns.back().judged);
    EXPECT_EQ(columns.back().levelDb, -12.0f);
}

TEST(PlotColumns, NothingToLayOutGivesEmptyColumns) {
    // Zero columns gives no columns at all, while no points or a zero span gives columns with
    // nothing in them.
    EXPECT_TRUE(plotColumns({judged(0ms, 1.0f, 0.0f)}, 0, 5000ms).empty());
    for (const auto& c : plotColumns({}, 8, 5000ms)) EXPECT_FALSE(c.any);
    for (const auto& c : plotColumns({judged(0ms, 1.0f, 0.0f)}, 8, 0ms)) EXPECT_FALSE(c.any);
}

}  // namespace
}  // namespace sorbel::app
