#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace sorbel::detection {

struct DetectionResult {
    float confidence = 0.0f;
    float energy = 0.0f;
    float spectralFlatness = 0.0f;
    float correlation = 0.0f;
    bool detected = false;
    // The robust mode's view of the block, what its decision rests on (0 in the standard mode):
    // the shape a block must match (`correlation` is its match), its level and the room's floor
    // in dB, the share of its power in narrow peaks, and the latest second's stroke strength
    // against the one it needs (both 0 when the profile has no rhythm).
    float matchThreshold = 0.0f;
    float levelDb = 0.0f;
    float floorDb = 0.0f;
    float tonalShare = 0.0f;
    float strokes = 0.0f;
    float strokesNeeded = 0.0f;
    bool matched = false;  // the block counted as a match
    bool likeRoom = false;  // nearer a sound of the user's background take than the profile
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
};


}  // namespace sorbel::detection
