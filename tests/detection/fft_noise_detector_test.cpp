#include "detection/fft_noise_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "detection/detector_rig.h"
#include "detection/reference_similarity.h"
#include "support/log_capture.h"

namespace sorbel::detection {
namespace {

using common::LogLevel;
using testing::DetectorRig;

const std::vector<float>& noiseBlock() {
    static const auto block = testing::whiteNoise(DetectorRig::kBlock, 0.2f, 11);
    return block;
}

TEST(FFTNoiseDetector, UntrainedReportsLevelsOnlyAndKeepsNoState) {
    DetectorRig rig;
    testing::LogCapture log;
    for (int i = 0; i < 20; ++i) {
        const DetectionResult r = rig.step(noiseBlock());
        EXPECT_NEAR(r.energy, 0.2f, 0.02f);
        EXPECT_GT(r.spectralFlatness, 0.5f);
        EXPECT_EQ(r.confidence, 0.0f);
        EXPECT_EQ(r.correlation, 0.0f);
        EXPECT_FALSE(r.detected);
    }
    EXPECT_TRUE(log.lines().empty());

    // No history was kept: the first judged blocks still score with the neutral stability.
    rig.loadShapeOf(noiseBlock(), static_cast<float>(testing::meanSquare(noiseBlock())));
    const float first = rig.step(noiseBlock()).confidence;
    EXPECT_NEAR(first, 0.35f * 0.84f + 0.35f * 0.5f + 0.3f, 1e-3f);
}

// The pipeline feeds the state machine only when the detector's mode says so, on every block.
TEST(FFTNoiseDetector, EveryVerdictSaysHowItsModesRunsFire) {
    struct Case {
        DetectionMode mode;
        RunFiring firing;
    };
    for (const Case c : {Case{DetectionMode::Standard, RunFiring::LatchAndStateMachine},
                         Case{DetectionMode::Robust, RunFiring::LatchOnly}}) {
        SCOPED_TRACE(detectionModeName(c.mode));
        DetectorRig rig(c.mode);
        EXPECT_EQ(rig.step(noiseBlock()).firing, c.firing) << "untrained";
        rig.loadShapeOf(noiseBlock(), 0.2f);
        EXPECT_EQ(rig.detector->process(nullptr, 0).firing, c.firing) << "empty block";
        // A quiet room first, so the robust mode hears the noise over it; a noise that never
        // repeats, as one block over and over would be a 100 Hz tone.
        constexpr std::size_t kBlock = DetectorRig::kBlock;
        const auto quiet = testing::whiteNoise(100 * kBlock, 1e-4f, 12);
        const auto noise = testing::whiteNoise(100 * kBlock, 0.2f, 13);
        bool compared = false;
        for (std::size_t i = 0; i < 200; ++i) {
            const float* at = i < 100 ? &quiet[i * kBlock] : &noise[(i - 100) * kBlock];
            rig.clock.advanceMs(10);
            const DetectionResult r = rig.detector->process(at, kBlock);
            EXPECT_EQ(r.firing, c.firing);
            compared = compared || r.match > 0.0f;
        }
        EXPECT_TRUE(compared) << "blocks compared with the profile among them";
    }
}

TEST(FFTNoiseDetector, OnsetVotesAndMinimumDurationGateTheVerdict) {
    DetectorRig rig;
    rig.loadShapeOf(noiseBlock(), static_cast<float>(testing::meanSquare(noiseBlock())));
    testing::LogCapture log;

    // Four votes are needed, so the 4th block (t = 40 ms) starts the detection.
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(rig.step(noiseBlock()).detected);
    EXPECT_EQ(log.messages(LogLevel::Debug).size(), 1u);
    EXPECT_TRUE(log.contains(LogLevel::Debug, "SPIKE detected! Energy: -6."));
    EXPECT_FALSE(rig.step(noiseBlock()).detected);
    EXPECT_TRUE(log.contains(LogLevel::Debug, "Detection started"));

    // 300 ms later (t = 340 ms) the verdict turns true, not one block earlier.
    for (int t = 50; t < 340; t += 10) ASSERT_FALSE(rig.step(noiseBlock()).detected) << t;
    EXPECT_TRUE(rig.step(noiseBlock()).detected);

    // Two votes among the last 12 sustain it: ten quiet blocks keep it, the eleventh ends it.
    const std::vector<float> quiet(DetectorRig::kBlock, 0.0f);
    for (int i = 0; i < 10; ++i) {
        const DetectionResult r = rig.step(quiet);
        EXPECT_LT(r.confidence, 0.6f);
        EXPECT_TRUE(r.detected) << i;
    }
    log.clear();
    EXPECT_FALSE(rig.step(quiet).detected);
    EXPECT_EQ(log.messages(LogLevel::Debug), std::vector<std::string>{"Detection lost"});

    // Once the window is over the next block expires the onset, and a loud one opens a new window.
    rig.step(quiet, 100);
    EXPECT_TRUE(log.contains(LogLevel::Debug, "Spike expired"));
    log.clear();
    rig.step(noiseBlock());
    EXPECT_TRUE(log.contains(LogLevel::Debug, "SPIKE detected!"));
}

TEST(FFTNoiseDetector, DetectionNeedsAnOnsetAndItsWindow) {
    // Blocks that match the profile but stay below -10 dB never open a window.
    {
        DetectorRig rig;
        const auto soft = testing::scaled(noiseBlock(), 0.5f);  // about -13 dB
        rig.loadShapeOf(noiseBlock(), static_cast<float>(testing::meanSquare(soft)));
        testing::LogCapture log;
        for (int i = 0; i < 30; ++i) EXPECT_GE(rig.step(soft).confidence, 0.6f);
        EXPECT_FALSE(log.contains("SPIKE"));
        EXPECT_FALSE(log.contains("Detection started"));
    }
    // One loud block opens the window; the fourth vote must fall strictly within 500 ms of it.
    const struct {
        int gapMs;
        bool starts;
    } cases[] = {{470, true}, {480, false}};
    for (const auto& c : cases) {
        DetectorRig rig;
        const auto soft = testing::scaled(noiseBlock(), 0.5f);
        rig.loadShapeOf(noiseBlock(), static_cast<float>(testing::meanSquare(soft)));
        testing::LogCapture log;
        rig.step(noiseBlock());
        rig.step(soft, c.gapMs);
        rig.step(soft);
        rig.step(soft);
        EXPECT_EQ(log.contains(LogLevel::Debug, "Detection started"), c.starts) << c.gapMs;
        EXPECT_EQ(log.contains(LogLevel::Debug, "Spike expired"), !c.starts) << c.gapMs;
    }
}

TEST(FFTNoiseDetector, NullBlockEndsADetection) {
    DetectorRig rig;
    rig.detector->setMinDuration(0);
    rig.loadShapeOf(noiseBlock(), static_cast<float>(testing::meanSquare(noiseBlock())));
    for (int i = 0; i < 3; ++i) rig.step(noiseBlock());
    EXPECT_TRUE(rig.step(noiseBlock()).detected);  // minimum duration 0: the starting block counts
    testing::LogCapture log;
    rig.clock.advanceMs(10);
    const DetectionResult r = rig.detector->process(nullptr, 0);
    EXPECT_FALSE(r.detected);
    EXPECT_EQ(r.energy, 0.0f);
    EXPECT_EQ(log.messages(LogLevel::Debug), std::vector<std::string>{"Detection lost"});
}

TEST(FFTNoiseDetector, OnsetNeedsALevelStrictlyAboveMinusTenDb) {
    // A constant block's energy is the square of its value; find values whose energy is exactly 0.1.
    float atLimit = std::sqrt(0.1f);
    while (static_cast<float>(static_cast<double>(atLimit) * atLimit) < 0.1f) atLimit = std::nextafter(atLimit, 1.0f);
    ASSERT_EQ(static_cast<float>(static_cast<double>(atLimit) * atLimit), 0.1f);

    const struct {
        float value;
        bool onset;
    } cases[] = {{atLimit, false}, {std::sqrt(0.11f), true}, {0.2f, false}};
    for (const auto& c : cases) {
        DetectorRig rig;
        rig.loadShapeOf(noiseBlock(), 0.1f);
        testing::LogCapture log;
        rig.step(std::vector<float>(DetectorRig::kBlock, c.value));
        EXPECT_EQ(log.contains(LogLevel::Debug, "SPIKE detected!"), c.onset) << c.value;
    }
}

TEST(FFTNoiseDetector, EnergyScoreFollowsTheRatioToTheReference) {
    const auto shape = testing::scaled(noiseBlock(), 1.0f);
    const float shapeEnergy = static_cast<float>(testing::meanSquare(shape));
    const struct {
        float energy;
        float score;
    } cases[] = {{0.0029f, 0.0f}, {0.0065f, 0.5f}, {0.01f, 0.84f}, {0.04f, 0.96f}, {0.0499f, 0.9996f}, {0.06f, 0.0f}};
    for (const auto& c : cases) {
        DetectorRig rig;
        rig.loadShapeOf(shape, 0.01f);
        const auto block = testing::scaled(shape, std::sqrt(c.energy / shapeEnergy));
        const DetectionResult r = rig.step(block);
        EXPECT_NEAR(r.energy, c.energy, 1e-5f);
        EXPECT_NEAR(r.correlation, 1.0f, 1e-3f);
        // First judged block: neutral stability 0.5.
        EXPECT_NEAR(r.confidence, 0.35f * c.score + 0.35f * 0.5f + 0.3f, 2e-3f) << c.energy;
    }
}

TEST(FFTNoiseDetector, StabilityComesFromTheEnergyHistoryFromTheThirdBlock) {
    DetectorRig rig;
    const auto shape = noiseBlock();
    const float shapeEnergy = static_cast<float>(testing::meanSquare(shape));
    rig.loadShapeOf(shape, 0.01f);
    auto at = [&](float energy) { return testing::scaled(shape, std::sqrt(energy / shapeEnergy)); };
    EXPECT_NEAR(rig.step(at(0.01f)).confidence, 0.35f * 0.84f + 0.35f * 0.5f + 0.3f, 2e-3f);
    EXPECT_NEAR(rig.step(at(0.01f)).confidence, 0.35f * 0.84f + 0.35f * 0.5f + 0.3f, 2e-3f);
    // Energies 0.01, 0.01, 0.04: mean 0.02, population deviation 0.01414.
    const float stability = 1.0f - std::sqrt(0.0006f / 3.0f) / 0.02f;
    EXPECT_NEAR(rig.step(at(0.04f)).confidence, 0.35f * 0.96f + 0.35f * stability + 0.3f, 2e-3f);
}

TEST(FFTNoiseDetector, StabilityLooksAtTheLatestTenEnergies) {
    DetectorRig rig;
    const auto shape = noiseBlock();
    const float shapeEnergy = static_cast<float>(testing::meanSquare(shape));
    rig.loadShapeOf(shape, 0.01f);
    auto at = [&](float energy) { return testing::scaled(shape, std::sqrt(energy / shapeEnergy)); };

    // One louder block among quiet ones weighs on the stability for exactly ten blocks.
    std::vector<float> levels(15, 0.01f);
    levels[1] = 0.04f;
    std::vector<double> seen;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const DetectionResult r = rig.step(at(levels[i]));
        seen.push_back(r.energy);
        double stability = 0.5;
        if (seen.size() >= 3) {
            const std::size_t from = seen.size() > 10 ? seen.size() - 10 : 0;
            const double count = double(seen.size() - from);
            double mean = 0, squares = 0;
            for (std::size_t k = from; k < seen.size(); ++k) mean += seen[k] / count;
            for (std::size_t k = from; k < seen.size(); ++k) squares += (seen[k] - mean) * (seen[k] - mean) / count;
            stability = std::max(0.0, 1.0 - std::sqrt(squares) / mean);
        }
        const double energyScore = levels[i] == 0.04f ? 0.96 : 0.84;
        EXPECT_NEAR(r.confidence, 0.35 * energyScore + 0.35 * stability + 0.3 * r.correlation, 2e-3) << "block " << i;
    }
}

TEST(FFTNoiseDetector, PartlySimilarSpectrumScoresTheRootOfBothMeasures) {
    const auto& block = noiseBlock();
    KissFFTAnalyzer analyzer(DetectorRig::kRate, DetectorRig::kFft);
    const SpectrumResult spectrum = analyzer.analyze(block.data(), block.size());
    const std::vector<float>& a = spectrum.magnitudes;

    // Every bin raised or lowered by a factor e in turn, over an even number of bins: the log
    // spectra differ by +-1 around a zero mean, so the spectral measure is exp(-0.5) by hand,
    // while the magnitudes stay only partly correlated.
    std::vector<float> alternating(a.size() - 1);
    for (std::size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = a[i] * static_cast<float>(i % 2 ? std::exp(-1.0) : std::exp(1.0));
    // The spectrum mirrored within its own range: a correlation of -1, which counts as none.
    const auto [low, high] = std::minmax_element(a.begin(), a.end());
    std::vector<float> mirrored(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) mirrored[i] = (*low + *high) - a[i];

    const struct {
        const char* name;
        std::vector<float> profile;
        double spectralByHand;  // < 0: not worked out by hand
    } cases[] = {{"alternating", alternating, std::exp(-0.5)}, {"mirrored", mirrored, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::ReferenceSimilarity expected = testing::referenceSimilarity(a, c.profile);
        if (c.spectralByHand >= 0) {
            EXPECT_NEAR(expected.spectral, c.spectralByHand, 1e-4);
            // Far enough apart that either measure alone, or their product, would show.
            ASSERT_GT(std::abs(expected.correlation - expected.spectral), 0.05);
            ASSERT_GT(expected.combined() - expected.correlation * expected.spectral, 0.1);
        } else {
            EXPECT_EQ(expected.correlation, 0.0);
            ASSERT_GT(expected.spectral, 0.05);
        }

        DetectorRig rig;
        testing::ProfileBytes file;
        file.energyThreshold = spectrum.energy;  // ratio 1: energy score 0.84
        file.profile = c.profile;
        testing::writeBytes(rig.dir / "p.bin", file.bytes());
        ASSERT_TRUE(rig.detector->loadTrainingData(rig.dir / "p.bin"));
        const DetectionResult r = rig.step(block);
        EXPECT_NEAR(r.correlation, expected.combined(), 1e-3);
        EXPECT_NEAR(r.confidence, 0.35 * 0.84 + 0.35 * 0.5 + 0.3 * expected.combined(), 1e-3);
    }
}

TEST(FFTNoiseDetector, OnsetStaysOpenWhileADetectionLastsPastTheWindow) {
    DetectorRig rig;
    rig.loadShapeOf(noiseBlock(), static_cast<float>(testing::meanSquare(noiseBlock())));
    std::vector<DetectorEvent> events;
    rig.detector->setEventListener([&](DetectorEvent e, float) { events.push_back(e); });

    bool detected = false;
    for (int t = 10; t <= 1000; t += 10) detected = rig.step(noiseBlock()).detected;
    EXPECT_TRUE(detected);
    EXPECT_EQ(events, (std::vector<DetectorEvent>{DetectorEvent::Onset, DetectorEvent::DetectionStarted}));

    // Losing it reopens nothing; the block after finds the window long over.
    const std::vector<float> quiet(DetectorRig::kBlock, 0.0f);
    for (int i = 0; i < 12; ++i) rig.step(quiet);
    EXPECT_EQ(events, (std::vector<DetectorEvent>{DetectorEvent::Onset, DetectorEvent::DetectionStarted,
                                                  DetectorEvent::DetectionLost, DetectorEvent::OnsetExpired}));
}

TEST(FFTNoiseDetector, ShorterProfileIsComparedOverItsOwnLength) {
    DetectorRig rig;
    rig.loadShapeOf(noiseBlock(), 0.2f, 10);
    EXPECT_EQ(rig.detector->getNoiseProfile().size(), 10u);
    EXPECT_NEAR(rig.step(noiseBlock()).correlation, 1.0f, 1e-4f);
    EXPECT_LT(rig.step(testing::whiteNoise(480, 0.2f, 12)).correlation, 0.9f);
}

TEST(FFTNoiseDetector, SettersClampAndLog) {
    DetectorRig rig;
    testing::LogCapture log;
    const struct {
        int set;
        int stored;
    } durations[] = {{0, 0}, {-20, 0}, {450, 450}};
    for (const auto& d : durations) {
        rig.detector->setMinDuration(d.set);
        EXPECT_EQ(rig.detector->getMinDuration(), d.stored);
        EXPECT_TRUE(log.contains(LogLevel::Debug, "Set minimum detection duration to " + std::to_string(d.stored) + " ms"));
    }

    rig.detector->setSensitivity(0.2f);  // untrained: the stored threshold is not touched
    EXPECT_EQ(rig.detector->getProfileSummary().correlationThreshold, 0.0f);
    rig.loadShapeOf(noiseBlock(), 0.2f);
    const struct {
        float set;
        float stored;
        float threshold;
    } sensitivities[] = {{1.7f, 1.0f, 0.3f}, {-1.0f, 0.0f, 0.8f}, {0.7f, 0.7f, 0.45f}};
    for (const auto& s : sensitivities) {
        rig.detector->setSensitivity(s.set);
        EXPECT_EQ(rig.detector->getSensitivity(), s.stored);
        EXPECT_NEAR(rig.detector->getProfileSummary().correlationThreshold, s.threshold, 1e-6f);
    }
}

TEST(FFTNoiseDetector, ConstructionLogsAndPassesAnalyzerErrorsThrough) {
    testing::LogCapture log;
    { FFTNoiseDetector detector(44100, 1024); }
    EXPECT_TRUE(log.contains(LogLevel::Debug, "Created FFT noise detector: 1024 point FFT at 44100 Hz"));
    EXPECT_THROW(FFTNoiseDetector(48000, 1000), std::invalid_argument);
    EXPECT_THROW(createNoiseDetector(48000, 1), std::runtime_error);
    auto made = createNoiseDetector(48000, 2048);
    EXPECT_FALSE(made->hasTrainingData());
    EXPECT_EQ(made->getMinDuration(), 300);
    EXPECT_FLOAT_EQ(made->getSensitivity(), 0.7f);
}

TEST(FFTNoiseDetector, EventListenerSeesOnsetAndDetectionChanges) {
    DetectorRig rig;
    rig.detector->setMinDuration(0);
    rig.loadShapeOf(noiseBlock(), 0.2f);
    std::vector<DetectorEvent> events;
    float onsetDb = 0;
    rig.detector->setEventListener([&](DetectorEvent e, float value) {
        events.push_back(e);
        if (e == DetectorEvent::Onset) onsetDb = value;
    });
    for (int i = 0; i < 4; ++i) rig.step(noiseBlock());
    rig.detector->process(nullptr, 0);
    rig.step(noiseBlock(), 600);
    EXPECT_EQ(events, (std::vector<DetectorEvent>{DetectorEvent::Onset, DetectorEvent::DetectionStarted,
                                                  DetectorEvent::DetectionLost, DetectorEvent::OnsetExpired}));
    EXPECT_NEAR(onsetDb, 10.0f * std::log10(0.2f), 0.5f);
}

// The panel's view of the detector: the standard mode's vote weighs the confidence against 0.6,
// a window opens above -10 dB, and the mode keeps no floor.
TEST(FFTNoiseDetector, ReportsTheVoteAndOnsetLevelEachBlockWasJudgedAgainst) {
    DetectorRig rig;
    rig.loadShapeOf(noiseBlock(), static_cast<float>(testing::meanSquare(noiseBlock())));
    const std::vector<float> silence(DetectorRig::kBlock, 0.0f);
    const auto faint = testing::whiteNoise(DetectorRig::kBlock, 1e-4f, 12);
    int matched = 0;
    int unmatched = 0;
    for (const auto* block : {&noiseBlock(), &noiseBlock(), &faint, &silence}) {
        const DetectionResult r = rig.step(*block);
        EXPECT_EQ(r.match, r.confidence);
        EXPECT_EQ(r.matchThreshold, 0.6f);
        EXPECT_EQ(r.matched, r.confidence >= 0.6f);
        EXPECT_NEAR(r.levelDb, 10.0f * std::log10(std::max(r.energy, 1e-12f)), 1e-3f);
        EXPECT_EQ(r.levelThresholdDb, -10.0f);
        EXPECT_FALSE(r.hasFloor);
        (r.matched ? matched : unmatched) += 1;
    }
    EXPECT_EQ(matched, 2);
    EXPECT_EQ(unmatched, 2);
    EXPECT_EQ(rig.step(silence).levelDb, -120.0f);
}

}  // namespace
}  // namespace sorbel::detection
