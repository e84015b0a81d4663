/*
 * Tests DetectionHistory, the bounded store of HistoryPoints that the capture thread fills, and
 * historyPoint, which turns a pipeline step into one point. Points are told apart by their match
 * field, so order and eviction show in the numbers of a snapshot. The checks cover capacity,
 * oldest-first order, the version that snapshot returns with its copy, the id of each history,
 * whole copies taken while another thread adds, and which step fields a point keeps for each kind.
 */
#include "app/detection_history.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace sorbel::app {
namespace {

using namespace std::chrono_literals;
using Kind = HistoryPoint::Kind;

// A point told apart from the others by its number.
HistoryPoint numbered(int n) {
    // Only match is set; every other field keeps its default.
    HistoryPoint p;
    p.match = static_cast<float>(n);
    return p;
}

TEST(DetectionHistory, KeepsTheLatestBlocksOldestFirstUpToItsCapacity) {
    DetectionHistory history;
    std::vector<HistoryPoint> copy;
    history.snapshot(copy);
    EXPECT_TRUE(copy.empty());

    for (int i = 0; i < 3; ++i) history.add(numbered(i));
    history.snapshot(copy);
    ASSERT_EQ(copy.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(copy[static_cast<std::size_t>(i)].match, static_cast<float>(i));

    // Adding five past the capacity evicts the five oldest, so the copy runs from 5 to total - 1.
    const int total = static_cast<int>(DetectionHistory::kCapacity) + 5;
    for (int i = 3; i < total; ++i) history.add(numbered(i));
    history.snapshot(copy);
    ASSERT_EQ(copy.size(), DetectionHistory::kCapacity);
    EXPECT_EQ(copy.front().match, 5.0f);
    EXPECT_EQ(copy.back().match, static_cast<float>(total - 1));
}

TEST(DetectionHistory, VersionMovesWithEveryChangeAndACopySaysWhichItIs) {
    DetectionHistory history;
    std::vector<HistoryPoint> copy;
    const auto start = history.version();
    EXPECT_EQ(history.snapshot(copy), start);

    history.add(numbered(1));
    const auto added = history.version();
    EXPECT_NE(added, start);
    EXPECT_EQ(history.snapshot(copy), added);
    EXPECT_EQ(history.version(), added) << "taking a copy changes nothing";

    history.clear();
    EXPECT_NE(history.version(), added);
    EXPECT_EQ(history.snapshot(copy), history.version());
    EXPECT_TRUE(copy.empty());

    // A copy kept for one history is no copy of another at the same version.
    DetectionHistory other;
    // Two histories can share a version number, so only the id tells their copies apart.
    EXPECT_NE(other.id(), history.id());
}

TEST(DetectionHistory, CopiesTakenWhileTheCaptureThreadAddsAreWholeAndInOrder) {
    DetectionHistory history;
    constexpr int kBlocks = 20000;
    std::atomic<bool> done{false};
    std::thread capture([&] {
        for (int i = 0; i < kBlocks; ++i) history.add(numbered(i));
        done = true;
    });
    std::vector<HistoryPoint> copy;
    int copies = 0;
    // The loop takes at least one copy and keeps going until the adder is done. A copy that is
    // torn or out of order breaks the +1 chain, and floats hold every whole number up to 20000
    // exactly.
    while (!done || copies == 0) {
        history.snapshot(copy);
        ++copies;
        for (std::size_t i = 1; i < copy.size(); ++i)
            ASSERT_EQ(copy[i].match, copy[i - 1].match + 1.0f) << "copy " << copies << " at " << i;
    }
    capture.join();
    history.snapshot(copy);
    EXPECT_EQ(copy.back().match, static_cast<float>(kBlocks - 1));
}

TEST(DetectionHistory, PointFromAStepCarriesItsJudgementAndEitherFiring) {
    // The time point is five seconds past the clock's epoch; only equality is checked.
    const auto at = std::chrono::steady_clock::time_point(5s);
    core::PipelineStep judged;
    judged.mode = Kind::Detection;
    judged.rms = 0.3f;
    judged.result.levelDb = -11.0f;
    judged.result.match = 0.83f;
    judged.result.matchThreshold = 0.8f;
    judged.result.matched = true;
    judged.result.levelThresholdDb = -40.0f;
    judged.result.hasFloor = true;
    judged.result.floorDb = -62.0f;
    judged.result.detected = true;

    const HistoryPoint p = historyPoint(judged, at);
    EXPECT_EQ(p.kind, Kind::Detection);
    EXPECT_EQ(p.at, at);
    EXPECT_EQ(p.levelDb, -11.0f) << "the level the detector judged";
    EXPECT_EQ(p.match, 0.83f);
    EXPECT_EQ(p.matchThreshold, 0.8f);
    EXPECT_TRUE(p.matched);
    EXPECT_EQ(p.levelThresholdDb, -40.0f);
    EXPECT_TRUE(p.hasFloor);
    EXPECT_EQ(p.floorDb, -62.0f);
    EXPECT_TRUE(p.detected);
    EXPECT_FALSE(p.fired);

    struct Case {
        const char* name;
        bool pipelineFired;
        bool stateMachineFired;
    };
    // Either firing flag on its own, or both together, marks the point as fired.
    for (const Case c : {Case{"pipeline", true, false}, Case{"state machine", false, true}, Case{"both", true, true}}) {
        SCOPED_TRACE(c.name);
        core::PipelineStep step = judged;
        step.fired = {c.pipelineFired, c.stateMachineFired};
        EXPECT_TRUE(historyPoint(step, at).fired);
    }

    // A training take and blocks without a profile are their levels alone.
    core::PipelineStep take;
    take.mode = Kind::Training;
    take.rms = 0.1f;
    const HistoryPoint t = historyPoint(take, at);
    EXPECT_EQ(t.kind, Kind::Training);
    // An rms of 0.1 gives 20 * log10(0.1) = -20 dB.
    EXPECT_NEAR(t.levelDb, -20.0f, 1e-4f);
    EXPECT_FALSE(t.matched);
    core::PipelineStep silent;
    silent.mode = Kind::NoProfile;
    // A step with rms left at its default gives -120 dB, a finite floor rather than minus
    // infinity.
    EXPECT_EQ(historyPoint(silent, at).levelDb, -120.0f);
}

}  // namespace
}  // namespace sorbel::app
