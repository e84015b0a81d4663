/*
 * Replays recorded audio through the detector, the pipeline and the trigger state machine on a
 * clock that moves only as frames are fed, so every timestamp is a position in the file. The
 * constructor sets all three from one ReplaySettings and turns detector callbacks into events;
 * feed advances the clock to each block's end, runs one pipeline step and adds triggers and the
 * start of a detected run to the events and the summary.
 */
#include "tools/replay_session.h"

#include "core/state_machine_impl.h"

namespace sorbel::tools {

// "unknown" is reached only by a value outside the six enumerators.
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

// Detector and pipeline read the same clock_, which feed sets to origin_ plus the file time fed so
// far.
ReplaySession::ReplaySession(std::uint32_t sampleRate, const ReplaySettings& settings)
    : sampleRate_(sampleRate),
      settings_(settings),
      origin_(clock_.now()),
      detector_(std::make_unique<detection::FFTNoiseDetector>(sampleRate, settings.fftSize, clock_.asClock(),
                                                              settings.mode)),
      stateMachine_(core::createStateMachine({settings.minDurationMs, settings.cooldownMs, settings.threshold})),
      pipeline_(clock_.asClock()) {
    // minDurationMs sets the state machine, the detector's minimum duration and the pipeline's
    // detection time alike.
    detector_->setMinDuration(settings.minDurationMs);
    // As in the program: the robust judgement reads the sensitivity, the standard one leaves it.
    if (settings.mode == detection::DetectionMode::Robust) detector_->setSensitivity(settings.threshold);
    pipeline_.setDetectionTime(settings.minDurationMs);
    // Detector events arrive inside pipeline_.process in feed and are stamped with now_, the end
    // of that block; OnsetExpired is dropped and only an onset keeps its value.
    detector_->setEventListener([this](detection::DetectorEvent event, float value) {
        switch (event) {
        case detection::DetectorEvent::Onset: record(ReplayEvent::Kind::Onset, value); break;
        case detection::DetectorEvent::DetectionStarted: record(ReplayEvent::Kind::DetectionStarted); break;
        case detection::DetectorEvent::DetectionLost: record(ReplayEvent::Kind::DetectionLost); break;
        case detection::DetectorEvent::OnsetExpired: break;
        }
    });
}

bool ReplaySession::loadProfile(const std::filesystem::path& path) { return detector_->loadTrainingData(path); }

void ReplaySession::record(ReplayEvent::Kind kind, float value) { events_.push_back({now_, kind, value}); }

void ReplaySession::feed(const float* samples, std::size_t count) {
    // The capture hands a block over when its last frame has arrived.
    frames_ += count;
    // Splitting whole seconds from the remainder keeps rest * 1e9 within 64 bits, as rest is below
    // sampleRate, which must be nonzero; at 48000 Hz, 24000 frames give 0 s and 500000000 ns.
    const std::uint64_t whole = frames_ / sampleRate_;
    const std::uint64_t rest = frames_ % sampleRate_;
    const auto elapsed = std::chrono::seconds(whole) + std::chrono::nanoseconds(rest * 1'000'000'000ull / sampleRate_);
    // Advancing by the gap to the target puts the clock exactly at origin_ + elapsed, whatever it
    // read before.
    clock_.advance(origin_ + elapsed - clock_.now());
    now_ = static_cast<double>(frames_) / sampleRate_;
    summary_.seconds = now_;

    // Events of the block come in the program's order: the detector's, the pipeline's
    // trigger, then the state machine's.
    const bool wasDetected = detected_;
    const std::size_t before = events_.size();
    const core::PipelineStep step = pipeline_.process(samples, count, false, detector_.get(), stateMachine_.get());
    if (step.fired.pipeline) {
        ++summary_.pipelineTriggers;
        record(ReplayEvent::Kind::PipelineTrigger);
    }
    if (step.fired.stateMachine) {
        ++summary_.stateMachineTriggers;
        record(ReplayEvent::Kind::StateMachineTrigger);
    }
    // A block counts as detected only in detection mode with a positive result; its whole length
    // then goes to detectedSeconds.
    detected_ = step.mode == core::PipelineStep::Mode::Detection && step.result.detected;
    if (detected_) {
        summary_.detectedSeconds += static_cast<double>(count) / sampleRate_;
        if (!wasDetected) {
            // "detected" belongs after the detector's own events and before any trigger.
            std::size_t at = before;
            // Skips this block's detector events so Detected lands before the triggers recorded
            // above: [Onset, DetectionStarted, PipelineTrigger] becomes [Onset, DetectionStarted,
            // Detected, PipelineTrigger].
            while (at < events_.size() && (events_[at].kind == ReplayEvent::Kind::Onset ||
                                            events_[at].kind == ReplayEvent::Kind::DetectionStarted ||
                                            events_[at].kind == ReplayEvent::Kind::DetectionLost))
                ++at;
            events_.insert(events_.begin() + static_cast<std::ptrdiff_t>(at), ReplayEvent{now_, ReplayEvent::Kind::Detected, 0.0f});
        }
    }
}

}  // namespace sorbel::tools
