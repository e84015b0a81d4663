#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/noise_detector.h"

namespace sorbel::core {

struct AppConfig {
    int version = 1;
    struct Audio {
        std::wstring deviceNamePattern = L"Beyond";
        std::wstring deviceId;
        int bufferSizeMs = 10;
    } audio;
    struct Detection {
        float sensitivity = 0.7f;
        int minDurationMs = 300;
        int cooldownMs = 300;
        int fftSize = 2048;
        detection::DetectionMode mode = detection::DetectionMode::Standard;
    } detection;
    struct SteamVR {
        bool dashboardClickEnabled = true;
        std::string customActionBinding;
    } steamvr;
    struct Training {
        std::string dataFile = "training_data.bin";
        std::optional<std::chrono::system_clock::time_point> lastTrainedTimestamp;
    } training;
};

// Owns the settings record and the per-user "config.json".
class IConfigManager {
public:
    virtual ~IConfigManager() = default;
    virtual bool loadFromFile(const std::filesystem::path& path) = 0;
    virtual bool saveToFile(const std::filesystem::path& path) = 0;
    virtual bool load() = 0;
    virtual bool save() = 0;
    virtual AppConfig& getConfig() = 0;
    virtual const AppConfig& getConfig() const = 0;
    virtual void resetToDefaults() = 0;
    virtual std::filesystem::path getConfigDirectory() const = 0;
    // Makes the configuration directory ahead of the first save, so a profile trained before
    // it has somewhere to go. False, with one log line, when it cannot be made.
    virtual bool createConfigDirectory() = 0;
    virtual std::filesystem::path getConfigPath() const = 0;
    virtual std::filesystem::path getTrainingDataPath() const = 0;
};


}  // namespace sorbel::core
