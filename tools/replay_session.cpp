#include "tools/replay_session.h"

namespace sorbel::tools {

const char* eventName(ReplayEvent::Kind kind) {
    switch (kind) {
    case ReplayEvent::Kind::Onset: return "onset";
    case ReplayEvent::Kind::DetectionStarted: return "detection started";
    case ReplayEvent::Kind::Detected: return "detected";
    case ReplayEvent::Kind::DetectionLost: return "detection lost";
    case ReplayEvent::Kind::PipelineTrigger: return "trigger (pipeline)";
    case ReplayEvent::Kind::StateMachineTrigger: return "trigger (state machine)";
    }
    return "unknown";
}

ReplaySession::ReplaySession(std::uint32_t sampleRate, const ReplaySettings& settings)
    : sampleRate_(sampleRate),
      settings_(settings),
      origin_(clock_.now()),
      detector_(std::make_unique<detection::FFTNoiseDetector>(sampleRate, settings.fftSize, clock_.asClock())),
      stateMachine_(core::createStateMachine({settings.minDurationMs, settings.cooldownMs, settings.threshold})),
      lastUpdate_(origin_) {
    detector_->setMinDuration(settings.minDurationMs);
    detector_->setEventListener([this](detection::DetectorEvent event, float value) {
        switch (event) {
        case detection::DetectorEvent::Onset: record(ReplayEvent::Kind::Onset, value); break;
        case detection::DetectorEvent::DetectionStarted: record(ReplayEvent::Kind::DetectionStarted); break;
        case detection::DetectorEvent::DetectionLost: record(ReplayEvent::Kind::DetectionLost); break;
        case detection::DetectorEvent::OnsetExpired: break;
        }
    });
    stateMachine_->setTriggerCallback([this] {
        ++summary_.stateMachineTriggers;
        record(ReplayEvent::Kind::StateMachineTrigger);
    });
}

bool ReplaySession::loadProfile(const std::filesystem::path& path) { return detector_->loadTrainingData(path); }

void ReplaySession::record(ReplayEvent::Kind kind, float value) { events_.push_back({now_, kind, value}); }

void ReplaySession::feed(const float* samples, std::size_t count) {
    // The capture hands a block over when its last frame has arrived.
    frames_ += count;
    const std::uint64_t whole = frames_ / sampleRate_;
    const std::uint64_t rest = frames_ % sampleRate_;
    const auto elapsed = std::chrono::seconds(whole) + std::chrono::nanoseconds(rest * 1'000'000'000ull / sampleRate_);
    clock_.advance(origin_ + elapsed - clock_.now());
    now_ = static_cast<double>(frames_) / sampleRate_;
    summary_.seconds = now_;

    const detection::DetectionResult result = detector_->process(samples, count);
    const auto now = clock_.now();
    if (result.detected) {
        if (!detected_) record(ReplayEvent::Kind::Detected);
        summary_.detectedSeconds += static_cast<double>(count) / sampleRate_;
    }
    detected_ = result.detected;
    runPipeline(result.detected, now);

    const auto delta = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastUpdate_).count();
    lastUpdate_ = now;
    stateMachine_->update(result.confidence, delta);
}

// The application's own rule: a run of detected blocks lasting the detection time fires once,
// at least 300 ms after the previous firing.
void ReplaySession::runPipeline(bool detected, std::chrono::steady_clock::time_point now) {
    if (!detected) {
        pipelineActive_ = false;
        pipelineTriggered_ = false;
        return;
    }
    if (!pipelineActive_) {
        pipelineStart_ = now;
        pipelineActive_ = true;
    }
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - pipelineStart_).count();
    if (elapsedMs >= settings_.minDurationMs && !pipelineTriggered_ && now - lastPipelineTrigger_ >= kPipelineGap) {
        pipelineTriggered_ = true;
        ++summary_.pipelineTriggers;
        record(ReplayEvent::Kind::PipelineTrigger);
        lastPipelineTrigger_ = now;
    }
}

}  // namespace sorbel::tools
