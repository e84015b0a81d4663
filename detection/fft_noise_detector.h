#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/clock.h"
#include "common/noise_detector.h"
#include "common/frequency_analyzer.h"

namespace sorbel::detection {

class KissFFTAnalyzer;
class BlockJudge;

// Changes of the detector's onset and detection state, for tools that replay recordings.
enum class DetectorEvent { Onset, OnsetExpired, DetectionStarted, DetectionLost };

// Called under the detector's lock with the event and, for an onset, its level in dB.
// It must not call back into the detector.
using DetectorEventListener = std::function<void(DetectorEvent event, float value)>;

// The reference values of the current profile.
struct ProfileSummary {
    bool trained = false;
    std::uint32_t sampleRate = 0;
    std::size_t profileSize = 0;
    float energyThreshold = 0.0f;
    float correlationThreshold = 0.0f;
    float flatnessThreshold = 0.0f;
    float energyMinThreshold = 0.0f;
    float energyCvThreshold = 0.0f;
    std::int64_t trainedAt = 0;  // 100 ns ticks since 1970-01-01 UTC
    float rhythm = 0.0f;         // stroke strength, 0 for none
};

// Trains, stores and loads a spectrum profile and the room's sounds, and judges blocks against
// them: its mode's judge (standard or robust) starts and ends detections from each block's level
// and similarity to the profile, and the minimum duration gates the verdict.
class FFTNoiseDetector : public INoiseDetector {
public:
    FFTNoiseDetector(std::uint32_t sampleRate, std::size_t fftSize, common::Clock clock = common::steadyClock(),
                     DetectionMode mode = DetectionMode::Standard);
    ~FFTNoiseDetector() override;

    void startTraining() override;
    void addTrainingSample(const float* samples, std::size_t count) override;
    bool finishTraining() override;
    bool isTraining() const override { return training_.load(std::memory_order_relaxed); }
    DetectionResult process(const float* samples, std::size_t count) override;
    bool saveTrainingData(const std::filesystem::path& path) override;
    bool loadTrainingData(const std::filesystem::path& path) override;
    bool hasTrainingData() const override { return trained_.load(std::memory_order_relaxed); }
    void setSensitivity(float sensitivity) override;
    float getSensitivity() const override { return sensitivity_.load(std::memory_order_relaxed); }
    void setMinDuration(int milliseconds) override;
    int getMinDuration() const override { return minDurationMs_.load(std::memory_order_relaxed); }
    const NoiseProfile& getNoiseProfile() const override { return profile_; }

    DetectionMode mode() const override { return mode_; }
    void setEventListener(DetectorEventListener listener);
    ProfileSummary getProfileSummary() const;
    // Blocks accepted by the open training run so far.
    std::size_t getCollectedTrainingSamples() const;

    // Learns the user's room from a background take (talking, the game's sound) cut in blocks of
    // `block` samples: keeps the take's 100 ms spectra that come nearest the profile, and the
    // robust mode then refuses a block nearer one of them than the profile. Saved and loaded
    // with the profile, in a file of its own beside it. False, and the room left as it was,
    // without a profile or without 100 ms of sound in the take.
    bool learnRoom(const float* samples, std::size_t count, std::size_t block) override;
    std::size_t getRoomSpectra() const override;
    bool forgetRoom(const std::filesystem::path& profile) override;

private:
    bool updateDetectionState(bool want);
    // A detection that starts now is dated from `startAt`.
    bool updateDetectionState(bool want, std::chrono::steady_clock::time_point now,
                              std::chrono::steady_clock::time_point startAt);
    void notify(DetectorEvent event, float value = 0.0f);
    // Prepares the profile-side terms of both similarity measures; they change only with the profile.
    void prepareProfileTerms();
    float similarity(const float* magnitudes, std::size_t bins);
    // Whether the block whose logs are in blockLogs_ is nearer a sound of the room than the profile.
    bool soundsLikeRoom();

    const std::uint32_t sampleRate_;
    const std::size_t fftSize_;
    const DetectionMode mode_;
    std::atomic<float> sensitivity_{0.7f};
    std::atomic<int> minDurationMs_{300};
    std::unique_ptr<KissFFTAnalyzer> analyzer_;
    common::Clock clock_;

    std::atomic<bool> training_{false};
    std::vector<std::vector<float>> trainingSpectra_;
    std::vector<float> trainingEnergies_;
    std::vector<float> trainingFlatness_;
    std::vector<float> trainingAmplitudes_;  // of every accepted block, for the gesture's rhythm
    std::size_t trainingBlock_ = 0;          // samples a training block, 0 when they differed

    NoiseProfile profile_;
    float energyThreshold_ = 0.0f;
    std::atomic<float> correlationThreshold_{0.0f};
    std::uint32_t profileSampleRate_ = 0;
    std::int64_t trainedAt_ = 0;
    float flatnessThreshold_ = 0.3f;
    float energyMinThreshold_ = 0.0f;
    float energyCvThreshold_ = 0.5f;
    float rhythm_ = 0.0f;  // the gesture's stroke strength; 0 for a profile without one
    std::atomic<bool> trained_{false};

    std::chrono::steady_clock::time_point detectionStart_{};
    bool detecting_ = false;

    // The room's spectra, mean-removed logs over the compared length; empty without a background take.
    std::vector<std::vector<float>> room_;

    // The mode's judge of each block.
    std::unique_ptr<BlockJudge> judge_;

    // Profile terms over the compared length: centred profile and its sum of squares (correlation),
    // centred log profile (spectral similarity); plus the block's magnitudes, their logs and a
    // scratch list, kept between blocks so judging one allocates nothing.
    std::size_t comparedLength_ = 0;
    std::vector<float> profileCentred_;
    float profileVariance_ = 0.0f;
    std::vector<float> profileLogCentred_;
    std::vector<float> magnitudes_;
    std::vector<float> blockLogs_;
    std::vector<float> scratch_;

    DetectorEventListener listener_;
    mutable std::mutex mutex_;
};

std::unique_ptr<INoiseDetector> createNoiseDetector(std::uint32_t sampleRate, std::size_t fftSize,
                                                    DetectionMode mode = DetectionMode::Standard);

}  // namespace sorbel::detection
