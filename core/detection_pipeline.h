#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "common/clock.h"
#include "common/noise_detector.h"
#include "common/state_machine.h"

namespace sorbel::core {

// What fired in one block: the pipeline's own latch, the state machine, both, or neither. Each
// firing is one trigger for the block's caller to act on, the latch's first.
struct Firing {
    bool pipeline = false;
    bool stateMachine = false;
    bool any() const { return pipeline || stateMachine; }
};

// What one block did, for whoever acts on it, shows it or records it.
struct PipelineStep {
    enum class Mode { Training, NoProfile, Detection };
    Mode mode = Mode::NoProfile;
    float rms = 0.0f;
    float inputLevel = 0.0f;     // min(10 x RMS, 1)
    float inputLevelDb = -60.0f;  // 20 log10(RMS), floored at -60
    detection::DetectionResult result;  // Detection only
    float energyDb = -60.0f;
    bool detectionActive = false;
    bool triggered = false;        // the current run has fired
    int detectionElapsedMs = 0;
    Firing fired;
    std::int64_t stateMachineDeltaMs = -1;  // -1: the state machine was not updated
};

// The per-block rule of the desktop program, shared by the live program and offline replay so
// both fire the same triggers: levels; training or detection; a run of detected blocks lasting
// the detection time fires once, at least 300 ms after the previous firing; unless the detector
// says its run fires through the latch alone, the confidence goes to the state machine with the
// whole milliseconds since its last update. It fires nothing
// itself: each step says what fired, and its owner acts on that. Not thread-safe: its owner
// serialises blocks.
class DetectionPipeline {
public:
    static constexpr auto kMinTriggerGap = std::chrono::milliseconds(300);

    explicit DetectionPipeline(common::Clock clock);

    // The run length that fires; may be changed from any thread.
    void setDetectionTime(int milliseconds) { detectionTimeMs_.store(milliseconds); }
    int detectionTime() const { return detectionTimeMs_.load(); }

    // Starts the state machine's clock now.
    void restartClock();

    // One block. `detector` and `stateMachine` may be null (absent components).
    PipelineStep process(const float* samples, std::size_t count, bool training,
                         detection::INoiseDetector* detector, IStateMachine* stateMachine);

private:
    common::Clock clock_;
    std::atomic<int> detectionTimeMs_{300};
    bool detectionActive_ = false;
    bool triggered_ = false;
    std::chrono::steady_clock::time_point detectionStart_{};
    std::chrono::steady_clock::time_point lastTrigger_{};
    std::chrono::steady_clock::time_point lastUpdate_{};
};

}  // namespace sorbel::core
