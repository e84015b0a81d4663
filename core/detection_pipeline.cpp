/*
 * Turns each audio block into a PipelineStep: levels first, then training, no profile, or
 * detection. Detection times runs of detected blocks for its own latch and passes confidence to
 * the state machine in whole milliseconds. The run flags, start, last trigger and last update
 * persist between calls, so blocks must arrive in order.
 */
#include "core/detection_pipeline.h"

#include <algorithm>
#include <cmath>

namespace sorbel::core {

namespace {

// Silence and non-positive input read as the -60 dB floor; for example RMS 0.1 gives -20 dB and
// RMS 0.0001 is clamped up from -80 to -60.
float decibels(float value) { return value <= 0.0f ? -60.0f : std::max(20.0f * std::log10(value), -60.0f); }

}  // namespace

DetectionPipeline::DetectionPipeline(common::Clock clock) : clock_(std::move(clock)), lastUpdate_(clock_()) {}

void DetectionPipeline::restartClock() { lastUpdate_ = clock_(); }

PipelineStep DetectionPipeline::process(const float* samples, std::size_t count, bool training,
                                        detection::INoiseDetector* detector, IStateMachine* stateMachine) {
    PipelineStep step;
    float sum = 0.0f;
    for (std::size_t i = 0; i < count; ++i) sum += samples[i] * samples[i];
    // An empty block has no level rather than a NaN one.
    step.rms = count == 0 ? 0.0f : std::sqrt(sum / static_cast<float>(count));
    step.inputLevel = std::min(step.rms * 10.0f, 1.0f);
    step.inputLevelDb = decibels(step.rms);

    if (training) {
        step.mode = PipelineStep::Mode::Training;
        if (detector) detector->addTrainingSample(samples, count);
        return step;
    }
    // Losing the profile ends any run in progress, so a detection after training starts a fresh
    // run.
    if (!detector || !detector->hasTrainingData()) {
        step.mode = PipelineStep::Mode::NoProfile;
        detectionActive_ = false;
        triggered_ = false;
        return step;
    }

    step.mode = PipelineStep::Mode::Detection;
    step.result = detector->process(samples, count);
    step.energyDb = decibels(step.result.energy);
    if (step.result.detected) {
        if (!detectionActive_) {
            detectionStart_ = clock_();
            detectionActive_ = true;
        }
        const auto t = clock_();
        step.detectionElapsedMs =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(t - detectionStart_).count());
        // triggered_ stays set until a non-detected block, so one run fires at most once; the gap
        // check also holds back a new run that reaches the detection time within 300 ms of the
        // last firing.
        if (step.detectionElapsedMs >= detectionTimeMs_.load() && !triggered_ && t - lastTrigger_ >= kMinTriggerGap) {
            triggered_ = true;
            step.fired.pipeline = true;
            lastTrigger_ = t;
        }
    } else {
        detectionActive_ = false;
        triggered_ = false;
    }
    step.detectionActive = detectionActive_;
    step.triggered = triggered_;

    // Whole milliseconds go to the state machine; the fraction stays for the next block, so its
    // time keeps pace with the clock.
    const auto t2 = clock_();
    // Example: with lastUpdate_ at 0 and t2 at 10.7 ms, delta is 10 ms and lastUpdate_ becomes 10
    // ms, so the 0.7 ms is counted in the next block.
    const auto delta = std::chrono::duration_cast<std::chrono::milliseconds>(t2 - lastUpdate_);
    lastUpdate_ += delta;
    // The detector says whether its run also fires through the state machine.
    if (step.result.firing == detection::RunFiring::LatchOnly) return step;
    step.stateMachineDeltaMs = delta.count();
    if (stateMachine) step.fired.stateMachine = stateMachine->update(step.result.confidence, delta.count());
    return step;
}

}  // namespace sorbel::core
