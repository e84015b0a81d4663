/*
 * Drives `DetectionPipeline` through `Rig`, which advances a manual clock one block at a time and
 * scripts the detector's verdict for each block. The pipeline has a latch of its own: it fires
 * once per unbroken run of detected blocks after the detection time, with at least 300 ms between
 * firings. It also forwards confidences, with elapsed time, to an optional state machine.
 * `DeltaRecorder` logs the deltas the pipeline hands to a state machine, which shows when it is
 * skipped and how fractional block lengths add up. The tests also cover the per-block levels,
 * training and no-profile modes, and robust detectors.
 */
#include "core/detection_pipeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/state_machine.h"
#include "core/state_machine_impl.h"
#include "support/scripted_detector.h"

namespace sorbel::core {
namespace {

using testing::ScriptedDetector;

// Feeds a pattern of blocks ('D' detected, '.' not) of `blockUs` microseconds each.
struct Rig {
    common::ManualClock clock;
    ScriptedDetector detector;
    std::vector<int> firedAtMs;  // block-end times of pipeline firings
    int blockEndMs = 0;
    // Each block advances the clock by this many microseconds. It is a field so a test can set a
    // length that is not a whole number of milliseconds.
    std::int64_t blockUs = 10'000;
    std::int64_t elapsedUs = 0;
    DetectionPipeline pipeline{clock.asClock()};
    // 480 samples of 0.1 give an RMS of exactly 0.1, which the level test relies on.
    std::vector<float> block = std::vector<float>(480, 0.1f);

    // Without this, the detector reports no profile and each block runs in the no-profile mode
    // rather than detection.
    Rig() { detector.trained = true; }

    PipelineStep feed(char kind, IStateMachine* sm = nullptr, bool training = false) {
        clock.advance(std::chrono::microseconds(blockUs));
        elapsedUs += blockUs;
        // The verdict is set before `process` so that this block sees it. Confidence 0.9 passes
        // the 0.7 threshold used elsewhere, and 0.1 does not.
        detector.next = ScriptedDetector::verdict(kind == 'D', kind == 'D' ? 0.9f : 0.1f);
        const PipelineStep step = pipeline.process(block.data(), block.size(), training, &detector, sm);
        // Firing times are recorded as block-end times in whole milliseconds, counted from the
        // start of the rig.
        if (step.fired.pipeline) firedAtMs.push_back(static_cast<int>(elapsedUs / 1000));
        return step;
    }
    void feed(const std::string& pattern) {
        for (char c : pattern) feed(c);
    }
};

TEST(DetectionPipeline, FiresOncePerRunThatLastsTheDetectionTimeWithAtLeast300MsBetweenFirings) {
    struct Case {
        const char* name;
        int detectionTimeMs;
        std::string pattern;  // 10 ms blocks, the first ending at 10 ms
        std::vector<int> firedAtMs;
    };
    const std::string run50(50, 'D');
    const std::vector<Case> cases = {
        // The run starts with its first block; 300 ms later it fires, then never again in it.
        {"one long run", 300, run50 + run50, {310}},
        {"again after a break", 300, run50 + "." + run50, {310, 820}},
        {"run shorter than the detection time", 300, std::string(30, 'D') + "." + std::string(30, 'D'), {}},
        // The second run reaches its 100 ms 120 ms after the first firing: too soon, and it ends
        // before the gap is over.
        {"too soon after the last firing", 100, std::string(11, 'D') + "." + std::string(11, 'D'), {110}},
        // A run still going when the gap is over fires then.
        {"fires once the gap is over", 100, std::string(11, 'D') + "." + std::string(30, 'D'), {110, 410}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.pipeline.setDetectionTime(c.detectionTimeMs);
        rig.feed(c.pattern);
        EXPECT_EQ(rig.firedAtMs, c.firedAtMs);
    }
}

TEST(DetectionPipeline, EachStepSaysWhetherTheLatchTheStateMachineOrBothFiredInIt) {
    struct Case {
        const char* name;
        bool detected;
        float confidence;  // the state machine's threshold is 0.7
        std::vector<int> latchAtMs;
        std::vector<int> stateMachineAtMs;
    };
    const std::vector<Case> cases = {
        // Both count 300 ms from the run's first block, so they fire in the same one.
        {"both", true, 0.9f, {310}, {310}},
        {"the latch alone", true, 0.5f, {310}, {}},
        {"the state machine alone", false, 0.9f, {}, {310}},
        {"neither", false, 0.5f, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Restarting the clock before the loop makes the first delta passed to the state machine
        // 10 ms rather than the time since the rig was built.
        rig.pipeline.restartClock();
        // Minimum duration 300 ms, cooldown 300 ms, threshold 0.7: the same timing as the latch,
        // so the two can fire in the same block.
        const auto sm = createStateMachine({300, 300, 0.7f});
        std::vector<int> latchAtMs, stateMachineAtMs;
        for (int ms = 10; ms <= 400; ms += 10) {
            rig.clock.advanceMs(10);
            rig.detector.next = ScriptedDetector::verdict(c.detected, c.confidence);
            const PipelineStep step = rig.pipeline.process(rig.block.data(), rig.block.size(), false, &rig.detector, sm.get());
            if (step.fired.pipeline) latchAtMs.push_back(ms);
            if (step.fired.stateMachine) stateMachineAtMs.push_back(ms);
            // `any()` is checked on every step, including steps where nothing fired.
            EXPECT_EQ(step.fired.any(), step.fired.pipeline || step.fired.stateMachine);
        }
        EXPECT_EQ(latchAtMs, c.latchAtMs);
        EXPECT_EQ(stateMachineAtMs, c.stateMachineAtMs);
    }
}

TEST(DetectionPipeline, ReportsLevelsAndTheLatchOfEveryBlock) {
    Rig rig;
    auto step = rig.feed('D');
    EXPECT_EQ(step.mode, PipelineStep::Mode::Detection);
    EXPECT_NEAR(step.rms, 0.1f, 1e-6f);
    // Only the value is pinned here: a 0.1 RMS block reports an input level of 1.0.
    EXPECT_NEAR(step.inputLevel, 1.0f, 1e-6f);
    // 20 * log10(0.1) = -20 dB. The energy reads the same while the block counts as detected.
    EXPECT_NEAR(step.inputLevelDb, -20.0f, 1e-4f);
    EXPECT_NEAR(step.energyDb, -20.0f, 1e-4f);
    EXPECT_TRUE(step.detectionActive);
    // The first detected block of a run reports zero elapsed time, the next one 10 ms, and a
    // non-detected block resets it.
    EXPECT_EQ(step.detectionElapsedMs, 0);
    step = rig.feed('D');
    EXPECT_EQ(step.detectionElapsedMs, 10);
    step = rig.feed('.');
    EXPECT_FALSE(step.detectionActive);
    EXPECT_EQ(step.detectionElapsedMs, 0);
    // A non-detected block reports -60 dB energy even though its samples are unchanged.
    EXPECT_FLOAT_EQ(step.energyDb, -60.0f);

    rig.block.assign(480, 0.0f);
    // A silent block's level is held at -60 dB rather than falling to minus infinity.
    EXPECT_FLOAT_EQ(rig.feed('.').inputLevelDb, -60.0f);
    // An empty block with a null pointer is accepted and gives an RMS of 0.
    EXPECT_FLOAT_EQ(rig.pipeline.process(nullptr, 0, false, &rig.detector, nullptr).rms, 0.0f);
}

// Records the deltas it is given.
class DeltaRecorder : public IStateMachine {
public:
    std::vector<std::int64_t> deltas;
    void configure(const StateMachineConfig&) override {}
    const StateMachineConfig& getConfig() const override { return config_; }
    // It records only the delta and reports no firing, so the pipeline's own latch is the one
    // firing source.
    bool update(float, std::int64_t deltaMs) override {
        deltas.push_back(deltaMs);
        return false;
    }
    State getState() const override { return State::Idle; }
    std::int64_t getTimeInState() const override { return 0; }
    void setStateChangeCallback(StateChangeCallback) override {}
    void startTraining() override {}
    void stopTraining() override {}
    void reset() override {}
    bool isTraining() const override { return false; }

private:
    StateMachineConfig config_;
};

TEST(DetectionPipeline, StateMachineTimeKeepsPaceWithTheClockAtFractionalBlockLengths) {
    Rig rig;
    rig.blockUs = 10'667;  // 512 frames at 48 kHz
    rig.pipeline.restartClock();
    DeltaRecorder sm;
    // 300 blocks of 10.667 ms are 3,200,100 µs. The pipeline carries the sub-millisecond remainder
    // forward, so the deltas add up to 3200 ms rather than 300 blocks of 10 ms.
    for (int i = 0; i < 300; ++i) rig.feed('D', &sm);
    std::int64_t total = 0;
    for (auto d : sm.deltas) total += d;
    EXPECT_EQ(total, rig.elapsedUs / 1000);  // 3200 ms, not 300 x 10
}

TEST(DetectionPipeline, TrainingAndMissingProfileLeaveTheStateMachineAloneUntilDetectionResumes) {
    Rig rig;
    rig.pipeline.restartClock();
    DeltaRecorder sm;
    rig.feed('D', &sm);
    // Training blocks go to the detector's training sample count, not to the state machine.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rig.feed('D', &sm, true).mode, PipelineStep::Mode::Training);
    EXPECT_EQ(rig.detector.trainingSamples, 5);
    rig.detector.trained = false;
    EXPECT_EQ(rig.feed('D', &sm).mode, PipelineStep::Mode::NoProfile);
    rig.detector.trained = true;
    rig.feed('D', &sm);
    // The first delta is 10 ms. The next delivered block comes 7 blocks later (5 training, 1
    // no-profile, 1 detection), so its delta covers all 70 ms that the state machine missed.
    EXPECT_EQ(sm.deltas, (std::vector<std::int64_t>{10, 70}));
    // Only the two detection-mode blocks were passed to the detector for scoring.
    EXPECT_EQ(rig.detector.processed, 2);
}

TEST(DetectionPipeline, ARobustDetectorsLongRunFiresOnceAndNeverThroughTheStateMachine) {
    Rig rig;
    rig.detector.detectionMode = detection::DetectionMode::Robust;
    DeltaRecorder sm;
    // A delta of -1 marks a step in which the state machine was not called.
    for (int i = 0; i < 200; ++i) EXPECT_EQ(rig.feed('D', &sm).stateMachineDeltaMs, -1);
    EXPECT_TRUE(sm.deltas.empty());
    // Over a 2000 ms run, the latch fires only at 310 ms.
    EXPECT_EQ(rig.firedAtMs, std::vector<int>{310});
}

TEST(DetectionPipeline, BlockWithoutAProfileEndsTheRun) {
    Rig rig;
    rig.feed(std::string(20, 'D'));
    rig.detector.trained = false;
    rig.feed('D');
    rig.detector.trained = true;
    rig.feed(std::string(25, 'D'));
    // The first run lasts from 10 to 200 ms, 190 ms. The no-profile block ends it, and the 25
    // blocks after it start a new run from zero, lasting 240 ms.
    EXPECT_TRUE(rig.firedAtMs.empty());  // neither run lasted 300 ms
}

}  // namespace
}  // namespace sorbel::core
