#include "tools/replay_session.h"

#include <gtest/gtest.h>

#include "support/test_signals.h"

namespace sorbel::tools {
namespace {

using Kind = ReplayEvent::Kind;

// A profile trained on the same kind of noise the replay then meets.
std::filesystem::path trainedProfile(const testing::TempDir& dir) {
    detection::FFTNoiseDetector detector(48000, 2048);
    detector.startTraining();
    for (std::uint32_t i = 0; i < 150; ++i) {
        const auto block = testing::whiteNoise(480, 0.25f, 1000 + i);
        detector.addTrainingSample(block.data(), block.size());
    }
    EXPECT_TRUE(detector.finishTraining());
    const auto path = dir / "profile.bin";
    EXPECT_TRUE(detector.saveTrainingData(path));
    return path;
}

double timeOf(const std::vector<ReplayEvent>& events, Kind kind) {
    for (const auto& e : events)
        if (e.kind == kind) return e.seconds;
    return -1.0;
}

TEST(ReplaySession, TimesEventsByTheFileAndGatesTriggersLikeTheApplication) {
    testing::TempDir dir;
    ReplaySettings settings;
    settings.threshold = 0.6f;  // low enough for the state machine to fire on this noise too
    ReplaySession session(48000, settings);
    ASSERT_TRUE(session.loadProfile(trainedProfile(dir)));

    const std::vector<float> silence(480, 0.0f);
    for (int i = 0; i < 100; ++i) session.feed(silence.data(), silence.size());  // 1 s
    for (std::uint32_t i = 0; i < 200; ++i) {                                     // 2 s of noise
        const auto block = testing::whiteNoise(480, 0.25f, 5000 + i);
        session.feed(block.data(), block.size());
    }
    for (int i = 0; i < 100; ++i) session.feed(silence.data(), silence.size());

    const auto& events = session.events();
    ASSERT_FALSE(events.empty());
    EXPECT_DOUBLE_EQ(timeOf(events, Kind::Onset), 1.01);  // the first noise block ends at 1.010 s
    const double started = timeOf(events, Kind::DetectionStarted);
    EXPECT_GE(started, 1.04);
    EXPECT_LT(started, 1.5);
    // The detector's gate, then the pipeline's own detection time, each exactly 300 ms of file time.
    EXPECT_NEAR(timeOf(events, Kind::Detected), started + 0.3, 1e-9);
    EXPECT_NEAR(timeOf(events, Kind::PipelineTrigger), started + 0.6, 1e-9);
    EXPECT_GT(timeOf(events, Kind::StateMachineTrigger), started);
    EXPECT_GE(timeOf(events, Kind::DetectionLost), 3.0);

    const ReplaySummary& s = session.summary();
    EXPECT_EQ(s.pipelineTriggers, 1);
    EXPECT_GE(s.stateMachineTriggers, 1);
    EXPECT_DOUBLE_EQ(s.seconds, 4.0);
    EXPECT_GT(s.detectedSeconds, 1.4);
    EXPECT_LT(s.detectedSeconds, 2.0);
}

}  // namespace
}  // namespace sorbel::tools
