#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace sorbel::detection {

// How a run of detected blocks fires. A confidence that rises and falls with the noise may also
// go to the trigger state machine; one that stays high through a whole hold would fire it again
// after every cool-down, so such a run fires once, through the pipeline's latch alone.
enum class RunFiring { LatchAndStateMachine, LatchOnly };

struct DetectionResult {
    float confidence = 0.0f;
    float energy = 0.0f;
    float spectralFlatness = 0.0f;
    float correlation = 0.0f;
    bool detected = false;
    // Set by the detector's mode on every block it judges.
    RunFiring firing = RunFiring::LatchAndStateMachine;

    // How the block was judged, for a view of the detector; none of it feeds a decision. 0 when
    // untrained, as the scores are.
    float match = 0.0f;           // the score the block's judgement weighs against matchThreshold
    float matchThreshold = 0.0f;  // the score a block needs, in this mode and at this sensitivity
    bool matched = false;         // the block counted towards a detection (the score is not all of it)
    float levelDb = 0.0f;         // the block's level: 10 log10(energy), floored at -120
    float levelThresholdDb = 0.0f;  // the level the mode asks of a block: standard, to open a window
                                    // (an onset); robust, to be heard over the room at all
    bool hasFloor = false;        // whether the mode follows the room's noise floor
    float floorDb = 0.0f;         // that floor, when it has one
    // The robust mode's further reasons (0 in the standard mode): the share of the block's power
    // in narrow peaks, how strongly it repeats at a pitch's period, the latest second's stroke
    // strength against the one it needs (both 0 when the profile has no rhythm), and whether it
    // sounded nearer the user's background take.
    float tonalShare = 0.0f;
    float periodicity = 0.0f;
    float strokes = 0.0f;
    float strokesNeeded = 0.0f;
    bool likeRoom = false;
};

// The trained unit-length mean magnitude spectrum.
using NoiseProfile = std::vector<float>;

// How blocks are judged against the profile. Standard is the detector every profile was first
// made with; robust also accepts the trained noise when it comes softer or louder than trained.
enum class DetectionMode { Standard, Robust };

inline const char* detectionModeName(DetectionMode mode) {
    return mode == DetectionMode::Robust ? "robust" : "standard";
}

inline std::optional<DetectionMode> parseDetectionMode(std::string_view name) {
    if (name == "standard") return DetectionMode::Standard;
    if (name == "robust") return DetectionMode::Robust;
    return std::nullopt;
}

// Recognises a trained noise in a stream of blocks; trains and stores its profile.
class INoiseDetector {
public:
    virtual ~INoiseDetector() = default;
    virtual void startTraining() = 0;
    virtual void addTrainingSample(const float* samples, std::size_t count) = 0;
    virtual bool finishTraining() = 0;
    virtual bool isTraining() const = 0;
    virtual DetectionResult process(const float* samples, std::size_t count) = 0;
    virtual bool saveTrainingData(const std::filesystem::path& path) = 0;
    virtual bool loadTrainingData(const std::filesystem::path& path) = 0;
    virtual bool hasTrainingData() const = 0;
    virtual void setSensitivity(float sensitivity) = 0;
    virtual float getSensitivity() const = 0;
    virtual void setMinDuration(int milliseconds) = 0;
    virtual int getMinDuration() const = 0;
    virtual const NoiseProfile& getNoiseProfile() const = 0;
    virtual DetectionMode mode() const { return DetectionMode::Standard; }

    // The user's room, which the robust mode refuses blocks nearer to than the profile: learned
    // from a background take cut in blocks of `block` samples, saved and loaded with the profile
    // in a file of its own beside it. A detector without one learns nothing and keeps none.
    virtual bool learnRoom(const float* /*samples*/, std::size_t /*count*/, std::size_t /*block*/) { return false; }
    // The room's sounds in use; 0 without a room.
    virtual std::size_t getRoomSpectra() const { return 0; }
    // Drops the room and removes its file beside the profile at `profile`; false when the file
    // stays.
    virtual bool forgetRoom(const std::filesystem::path& /*profile*/) { return true; }
};


}  // namespace sorbel::detection
