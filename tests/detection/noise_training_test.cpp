/*
 * Exercises the noise detector's training cycle through its public calls. startTraining opens a
 * run, addTrainingSample feeds blocks whose energy passes a floor, and finishTraining turns the
 * accepted blocks into a unit-length spectral profile plus thresholds, or fails and keeps the
 * profile already in use. The tests pin the order of log messages, the minimum count of accepted
 * blocks and which blocks are ignored. They also pin that a run replaces the profile only once it
 * finishes. Most tests go through DetectorRig, whose detector runs at 48000 Hz with a 2048-point
 * FFT and so has 1025 profile bins.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "detection/detector_rig.h"
#include "support/log_capture.h"

namespace sorbel::detection {
namespace {

using common::LogLevel;
using testing::DetectorRig;

// Euclidean norm, summed in double so that float rounding over 1025 bins cannot disturb the 1e-5
// check on the profile's length.
double length(const std::vector<float>& v) {
    double squares = 0;
    for (float x : v) squares += static_cast<double>(x) * x;
    return std::sqrt(squares);
}

// Opens a run and feeds white-noise blocks with consecutive seeds, so each block differs. The run
// is left open so callers can inspect it before finishTraining.
void train(FFTNoiseDetector& detector, int blocks, float energy, std::uint32_t seed = 100) {
    detector.startTraining();
    for (int i = 0; i < blocks; ++i) {
        const auto block = testing::whiteNoise(DetectorRig::kBlock, energy, seed + static_cast<std::uint32_t>(i));
        detector.addTrainingSample(block.data(), block.size());
    }
}

TEST(NoiseTraining, SteadyNoiseGivesUnitProfileAndReferenceValues) {
    DetectorRig rig;
    testing::LogCapture log(LogLevel::Info);
    train(*rig.detector, 150, 0.05f);
    // The run stays open until finishTraining, so isTraining still holds. All 150 blocks sit well
    // above the energy floor and are counted.
    EXPECT_TRUE(rig.detector->isTraining());
    EXPECT_EQ(rig.detector->getCollectedTrainingSamples(), 150u);
    ASSERT_TRUE(rig.detector->finishTraining());
    EXPECT_FALSE(rig.detector->isTraining());
    EXPECT_TRUE(rig.detector->hasTrainingData());

    const auto& profile = rig.detector->getNoiseProfile();
    // A real FFT of 2048 points has 2048 / 2 + 1 = 1025 bins.
    EXPECT_EQ(profile.size(), 1025u);
    // The profile is scaled to Euclidean length 1, whatever the input level.
    EXPECT_NEAR(length(profile), 1.0, 1e-5);
    const ProfileSummary s = rig.detector->getProfileSummary();
    EXPECT_NEAR(s.energyThreshold, 0.05f, 0.003f);
    EXPECT_LT(s.energyCvThreshold, 0.15f);
    EXPECT_NEAR(s.energyMinThreshold, 0.015f, 0.003f);
    EXPECT_FLOAT_EQ(s.correlationThreshold, 0.49f);
    EXPECT_GT(s.flatnessThreshold, 0.7f);
    EXPECT_EQ(s.sampleRate, 48000u);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // trainedAt counts 100 ns ticks since the system clock's epoch, so dividing by 1e7 gives
    // seconds, compared with now to within 5 seconds.
    EXPECT_NEAR(static_cast<double>(s.trainedAt) / 1e7, std::chrono::duration<double>(now).count(), 5.0);

    // The summary lines come in this order: the energy floor and CV lines before the completion
    // message, the rest after it.
    const auto info = log.messages(LogLevel::Info);
    ASSERT_EQ(info.size(), 7u);
    EXPECT_EQ(info[0], "Started noise detection training");
    EXPECT_EQ(info[1].rfind("  Energy min threshold: 0.01", 0), 0u);
    EXPECT_EQ(info[2].rfind("  Energy CV threshold: ", 0), 0u);
    EXPECT_EQ(info[3], "Training complete: 150 samples");
    EXPECT_EQ(info[4].rfind("  Energy threshold: 0.0", 0), 0u);
    EXPECT_EQ(info[5], "  Correlation threshold: 0.49");
    EXPECT_EQ(info[6].rfind("  Flatness threshold: 0.", 0), 0u);

    // A second run of the same noise is judged confidently.
    int votes = 0;
    // Twenty fresh blocks with seeds unused in training. At least 15 must reach confidence 0.6,
    // which leaves room for a few noise-driven misses.
    for (int i = 0; i < 20; ++i)
        votes += rig.step(testing::whiteNoise(DetectorRig::kBlock, 0.05f, 900 + static_cast<std::uint32_t>(i)))
                     .confidence >= 0.6f;
    EXPECT_GE(votes, 15);
}

TEST(NoiseTraining, AcceptsOnlyBlocksStrictlyAboveTheEnergyFloor) {
    // Constant blocks whose energy is exactly the floor, and the next float above it.
    float atFloor = std::sqrt(0.00001f);
    while (static_cast<float>(static_cast<double>(atFloor) * atFloor) < 0.00001f) atFloor = std::nextafter(atFloor, 1.0f);
    while (static_cast<float>(static_cast<double>(atFloor) * atFloor) > 0.00001f) atFloor = std::nextafter(atFloor, 0.0f);
    // The two loops step atFloor one float at a time until its square, rounded to float, equals
    // 0.00001f exactly. The assertion stops the test if no such float exists.
    ASSERT_EQ(static_cast<float>(static_cast<double>(atFloor) * atFloor), 0.00001f);
    // above becomes the smallest float past atFloor whose rounded square exceeds the floor.
    float above = atFloor;
    while (static_cast<float>(static_cast<double>(above) * above) <= 0.00001f) above = std::nextafter(above, 1.0f);

    DetectorRig rig;
    testing::LogCapture log;
    rig.detector->startTraining();
    const std::vector<float> floorBlock(480, atFloor), aboveBlock(480, above);
    rig.detector->addTrainingSample(floorBlock.data(), floorBlock.size());
    // Energy equal to the floor is rejected, because only energy strictly above it is accepted.
    EXPECT_EQ(rig.detector->getCollectedTrainingSamples(), 0u);
    EXPECT_TRUE(log.contains(LogLevel::Debug, "Rejected training sample (no signal): energy=1e-05"));
    rig.detector->addTrainingSample(aboveBlock.data(), aboveBlock.size());
    // A null pointer is ignored, so the count stays at the one block that was above the floor.
    rig.detector->addTrainingSample(nullptr, 480);
    EXPECT_EQ(rig.detector->getCollectedTrainingSamples(), 1u);
    // The accepted block's energy also prints as 1e-05, since it differs from the floor only in
    // digits the log does not show.
    EXPECT_TRUE(log.contains(LogLevel::Debug, "Added training sample: energy=1e-05, flatness="));
}

TEST(NoiseTraining, FailuresNameTheReasonAndKeepTheOldProfile) {
    // Each case adds `loud` blocks at energy 0.3 and `silent` all-zero blocks to a new run after a
    // first profile is in place; ok and error give the expected outcome.
    const struct {
        int loud;
        int silent;
        bool ok;
        const char* error;
    } cases[] = {{5, 3, true, nullptr},
                 {4, 3, false, "Not enough training samples: 4 < 5"},
                 {0, 10, false, "No valid training samples collected"}};
    for (const auto& c : cases) {
        DetectorRig rig;
        train(*rig.detector, 20, 0.1f, 1);  // an earlier profile
        ASSERT_TRUE(rig.detector->finishTraining());
        const auto before = rig.detector->getNoiseProfile();
        const auto beforeEnergy = rig.detector->getProfileSummary().energyThreshold;

        testing::LogCapture log(LogLevel::Info);
        train(*rig.detector, c.loud, 0.3f, 500);
        const std::vector<float> silence(480, 0.0f);
        // Zero blocks fall below the energy floor and are not counted, so only the loud blocks
        // decide the outcome. Five pass, four fail the minimum of five, and none at all gives its
        // own message.
        for (int i = 0; i < c.silent; ++i) rig.detector->addTrainingSample(silence.data(), silence.size());
        // hasTrainingData reflects the earlier profile rather than the open run, so it holds
        // before and after either outcome.
        EXPECT_TRUE(rig.detector->hasTrainingData());
        EXPECT_EQ(rig.detector->finishTraining(), c.ok);
        EXPECT_FALSE(rig.detector->isTraining());
        EXPECT_TRUE(rig.detector->hasTrainingData());
        if (c.ok) {
            EXPECT_NE(rig.detector->getNoiseProfile(), before);
            EXPECT_NEAR(rig.detector->getProfileSummary().energyThreshold, 0.3f, 0.03f);
        } else {
            // A failed finish logs exactly one error and leaves both profile and thresholds as the
            // earlier run set them.
            EXPECT_EQ(log.messages(LogLevel::Error), std::vector<std::string>{c.error});
            EXPECT_EQ(rig.detector->getNoiseProfile(), before);
            EXPECT_EQ(rig.detector->getProfileSummary().energyThreshold, beforeEnergy);
        }
    }
}

TEST(NoiseTraining, SamplesFarOutOfRangeAreRefusedAndNothingIsSaved) {
    DetectorRig rig;
    train(*rig.detector, 20, 0.1f, 1);  // an earlier profile
    ASSERT_TRUE(rig.detector->finishTraining());
    const auto before = rig.detector->getNoiseProfile();
    const auto beforeEnergy = rig.detector->getProfileSummary().energyThreshold;
    const auto path = rig.dir / "training_data.bin";
    ASSERT_TRUE(rig.detector->saveTrainingData(path));
    const auto saved = testing::readBytes(path);

    testing::LogCapture log(LogLevel::Info);
    rig.detector->startTraining();
    for (int i = 0; i < 20; ++i) {
        std::vector<float> block(DetectorRig::kBlock);
        // Samples alternate between +1e19 and -1e19, far outside -1..1. The offset by i makes
        // neighbouring blocks start with opposite signs.
        for (std::size_t j = 0; j < block.size(); ++j) block[j] = (j + static_cast<std::size_t>(i)) % 2 ? 1e19f : -1e19f;
        rig.detector->addTrainingSample(block.data(), block.size());
    }
    EXPECT_FALSE(rig.detector->finishTraining());
    const auto errors = log.messages(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    // Only the fixed prefix and the range hint are pinned; the text between them may vary.
    EXPECT_EQ(errors[0].rfind("Training failed: the ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("; are the samples within -1..1?"), std::string::npos) << errors[0];
    EXPECT_FALSE(rig.detector->isTraining());
    EXPECT_EQ(rig.detector->getNoiseProfile(), before);
    EXPECT_EQ(rig.detector->getProfileSummary().energyThreshold, beforeEnergy);
    // The profile in use is still the one on disk, and loads again.
    ASSERT_TRUE(rig.detector->saveTrainingData(path));
    EXPECT_EQ(testing::readBytes(path), saved);
    EXPECT_TRUE(rig.detector->loadTrainingData(path));
}

TEST(NoiseTraining, FinishWithoutARunDoesNothing) {
    DetectorRig rig;
    testing::LogCapture log;
    const auto block = testing::whiteNoise(480, 0.1f);
    // Finishing with no run open fails as well.
    rig.detector->addTrainingSample(block.data(), block.size());  // outside a run: ignored
    EXPECT_EQ(rig.detector->getCollectedTrainingSamples(), 0u);
    EXPECT_FALSE(rig.detector->finishTraining());
    // Six blocks clear the minimum of five.
    train(*rig.detector, 6, 0.1f);
    EXPECT_TRUE(rig.detector->finishTraining());
    log.clear();
    // A second finish after a successful one fails without logging anything, because the run is
    // already closed.
    EXPECT_FALSE(rig.detector->finishTraining());
    EXPECT_TRUE(log.lines().empty());
}

TEST(NoiseTraining, RetrainingUsesOnlyTheNewRunAndJudgesWithTheOldProfileMeanwhile) {
    DetectorRig rig;
    const auto low = testing::sine(480, 500.0, 48000.0, 0.5f);
    rig.detector->startTraining();
    // Ten copies of one 500 Hz sine block make the first profile.
    for (int i = 0; i < 10; ++i) rig.detector->addTrainingSample(low.data(), low.size());
    ASSERT_TRUE(rig.detector->finishTraining());

    const float oldCorrelation = rig.step(low).correlation;
    EXPECT_GT(oldCorrelation, 0.99f);
    train(*rig.detector, 10, 0.1f, 40);
    EXPECT_TRUE(rig.detector->hasTrainingData());
    // While the new run is open, processing still compares against the sine profile, so the
    // correlation is identical.
    EXPECT_EQ(rig.step(low).correlation, oldCorrelation);
    ASSERT_TRUE(rig.detector->finishTraining());

    DetectorRig fresh;
    train(*fresh.detector, 10, 0.1f, 40);
    ASSERT_TRUE(fresh.detector->finishTraining());
    // The result equals that of a fresh detector trained on the same noise seeds, so blocks from
    // the earlier run do not carry into the new one.
    EXPECT_EQ(rig.detector->getNoiseProfile(), fresh.detector->getNoiseProfile());
}

TEST(NoiseTraining, AllZeroSpectraLeaveAZeroProfile) {
    // Blocks longer than the FFT whose newest part is silent: accepted, yet with empty spectra.
    detection::FFTNoiseDetector detector(48000, 1024);
    // The first 1024 samples carry noise, so the block's energy passes the floor; the trailing
    // 1024 samples are zero.
    auto block = testing::whiteNoise(1024, 0.2f);
    block.resize(2048, 0.0f);
    detector.startTraining();
    for (int i = 0; i < 5; ++i) detector.addTrainingSample(block.data(), block.size());
    ASSERT_TRUE(detector.finishTraining());
    const auto& profile = detector.getNoiseProfile();
    EXPECT_EQ(profile.size(), 513u);
    // A 1024-point FFT gives 513 bins. With every spectrum zero the profile stays all zeros, and
    // the equality check also rules out NaN from scaling a zero vector to unit length.
    EXPECT_TRUE(std::all_of(profile.begin(), profile.end(), [](float p) { return p == 0.0f; }));
}

}  // namespace
}  // namespace sorbel::detection
