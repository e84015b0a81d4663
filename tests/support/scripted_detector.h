#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "common/noise_detector.h"

namespace sorbel::testing {

// A detector whose verdicts a test decides: every processed block answers with `next` (or the
// front of `script` while it has entries). Records what it was given.
class ScriptedDetector : public detection::INoiseDetector {
public:
    detection::DetectionResult next;
    std::deque<detection::DetectionResult> script;
    std::atomic<int> processed{0};
    std::atomic<int> trainingSamples{0};
    std::atomic<bool> trained{false};
    bool finishSucceeds = true;
    int minDuration = 300;
    float sensitivity = 0.7f;
    std::vector<std::filesystem::path> saved;
    std::vector<std::filesystem::path> loaded;
    // Also told of each save, for a test that outlives this detector.
    std::function<void(const std::filesystem::path&)> onSave;
    bool loadSucceeds = false;
    detection::DetectionMode detectionMode = detection::DetectionMode::Standard;
    // The room: a take with any sound in it gives a sound per 100 ms of blocks, up to 32, as
    // the real detector keeps at most that many.
    std::atomic<std::size_t> room{0};
    std::size_t roomTake = 0;   // samples of the latest take learned from
    std::size_t roomBlock = 0;  // and the block they were cut in
    std::vector<std::filesystem::path> roomForgotten;

    void startTraining() override { training_ = true; trainingSamples = 0; }
    void addTrainingSample(const float*, std::size_t) override { ++trainingSamples; }
    bool finishTraining() override {
        training_ = false;
        if (!finishSucceeds) return false;
        trained = true;
        room = 0;  // learned against the profile before
        return true;
    }
    bool isTraining() const override { return training_; }
    detection::DetectionResult process(const float*, std::size_t) override {
        ++processed;
        detection::DetectionResult r = next;
        if (!script.empty()) {
            r = script.front();
            script.pop_front();
        }
        // As the real detector's modes say how their runs fire.
        r.firing = detectionMode == detection::DetectionMode::Robust ? detection::RunFiring::LatchOnly
                                                                     : detection::RunFiring::LatchAndStateMachine;
        return r;
    }
    bool saveTrainingData(const std::filesystem::path& path) override {
        std::lock_guard lock(mutex_);
        saved.push_back(path);
        if (onSave) onSave(path);
        return true;
    }
    bool loadTrainingData(const std::filesystem::path& path) override {
        std::lock_guard lock(mutex_);
        loaded.push_back(path);
        if (loadSucceeds) trained = true;
        return loadSucceeds;
    }
    bool hasTrainingData() const override { return trained; }
    void setSensitivity(float value) override { sensitivity = value; }
    float getSensitivity() const override { return sensitivity; }
    void setMinDuration(int ms) override { minDuration = ms; }
    int getMinDuration() const override { return minDuration; }
    const detection::NoiseProfile& getNoiseProfile() const override { return profile_; }
    detection::DetectionMode mode() const override { return detectionMode; }
    bool learnRoom(const float* samples, std::size_t count, std::size_t block) override {
        roomTake = count;
        roomBlock = block;
        if (!trained || block == 0 || std::none_of(samples, samples + count, [](float v) { return v != 0.0f; }))
            return false;
        room = std::min<std::size_t>(32, count / (block * 10));
        return true;
    }
    std::size_t getRoomSpectra() const override { return room; }
    bool forgetRoom(const std::filesystem::path& profile) override {
        roomForgotten.push_back(profile);
        room = 0;
        return true;
    }

    static detection::DetectionResult verdict(bool detected, float confidence) {
        detection::DetectionResult r;
        r.detected = detected;
        r.confidence = confidence;
        r.energy = detected ? 0.1f : 0.0f;
        r.spectralFlatness = 0.5f;
        r.match = confidence;
        r.matchThreshold = 0.6f;
        r.matched = confidence >= 0.6f;
        r.levelDb = detected ? -10.0f : -60.0f;
        r.levelThresholdDb = -10.0f;
        return r;
    }

private:
    std::atomic<bool> training_{false};
    detection::NoiseProfile profile_;
    std::mutex mutex_;
};

}  // namespace sorbel::testing
