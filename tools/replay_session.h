#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/state_machine.h"
#include "core/detection_pipeline.h"
#include "detection/fft_noise_detector.h"

namespace sorbel::tools {

struct ReplaySettings {
    std::size_t fftSize = 2048;
    int minDurationMs = 300;  // the detector's gate and the pipeline's detection time
    std::int64_t cooldownMs = 300;
    float threshold = 0.7f;  // the state machine's threshold (the configuration's sensitivity)
    detection::DetectionMode mode = detection::DetectionMode::Standard;
};

struct ReplayEvent {
    enum class Kind { Onset, DetectionStarted, Detected, DetectionLost, PipelineTrigger, StateMachineTrigger };
    double seconds = 0.0;  // position in the file: the end of the block that caused it
    Kind kind = Kind::Onset;
    float value = 0.0f;  // the level in dB for an onset
};

const char* eventName(ReplayEvent::Kind kind);

struct ReplaySummary {
    int pipelineTriggers = 0;
    int stateMachineTriggers = 0;
    double detectedSeconds = 0.0;  // total length of the blocks judged `detected`
    double seconds = 0.0;          // length replayed
    int triggers() const { return pipelineTriggers + stateMachineTriggers; }
};

// Replays recorded blocks through the real detector, the program's own per-block pipeline and
// the trigger state machine, with a clock that advances by each block's duration instead of waiting.
class ReplaySession {
public:
    ReplaySession(std::uint32_t sampleRate, const ReplaySettings& settings);

    // False when the profile file is refused (the detector logs why).
    bool loadProfile(const std::filesystem::path& path);
    void feed(const float* samples, std::size_t count);

    const std::vector<ReplayEvent>& events() const { return events_; }
    const ReplaySummary& summary() const { return summary_; }
    // The mode of the detector the blocks go through.
    detection::DetectionMode mode() const { return detector_->mode(); }

private:
    void record(ReplayEvent::Kind kind, float value = 0.0f);

    const std::uint32_t sampleRate_;
    const ReplaySettings settings_;
    common::ManualClock clock_;
    const std::chrono::steady_clock::time_point origin_;
    std::unique_ptr<detection::FFTNoiseDetector> detector_;
    std::unique_ptr<core::IStateMachine> stateMachine_;
    core::DetectionPipeline pipeline_;

    std::uint64_t frames_ = 0;
    double now_ = 0.0;
    bool detected_ = false;
    std::vector<ReplayEvent> events_;
    ReplaySummary summary_;
};

}  // namespace sorbel::tools
