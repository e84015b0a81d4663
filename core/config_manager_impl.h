#pragma once

#include "common/config_manager.h"
#include "common/text_encoding.h"

namespace sorbel::core {

// Settings record and "config.json" in the per-user directory ($XDG_CONFIG_HOME/Sorbel, on
// Windows the roaming application-data folder's Sorbel).
class ConfigManagerImpl : public IConfigManager {
public:
    ConfigManagerImpl();

    // Loaded values outside these keep their defaults; values set by callers are not checked.
    // FFT sizes: powers of two the analyzer takes whose profile (size / 2 + 1 bins) the profile
    // file can hold again.
    static constexpr int kMinFftSize = 2;
    static constexpr int kMaxFftSize = 131072;
    static constexpr int kMaxDurationMs = 60000;

    bool loadFromFile(const std::filesystem::path& path) override;
    bool saveToFile(const std::filesystem::path& path) override;
    // A new install, with no config file yet, starts in the robust mode; a file without the
    // mode line was written before the modes and keeps meaning the standard one.
    bool load() override;
    bool save() override { return saveToFile(getConfigPath()); }
    AppConfig& getConfig() override { return config_; }
    const AppConfig& getConfig() const override { return config_; }
    void resetToDefaults() override;
    std::filesystem::path getConfigDirectory() const override { return configDirectory_; }
    bool createConfigDirectory() override;
    std::filesystem::path getConfigPath() const override { return configDirectory_ / "config.json"; }
    std::filesystem::path getTrainingDataPath() const override {
        return configDirectory_ / common::pathFromUtf8(config_.training.dataFile);
    }

    // The whole file as saveToFile writes it.
    static std::string serialize(const AppConfig& config);
    // Whether a training.dataFile value names a file inside the configuration folder.
    static bool staysInFolder(const std::string& name);

private:
    AppConfig config_;
    // A config file that exists but could not be read at load: never replaced by a save.
    std::filesystem::path unreadable_;
    std::filesystem::path configDirectory_;
};

std::unique_ptr<IConfigManager> createConfigManager();

// $XDG_CONFIG_HOME, else $HOME/.config, joined with "Sorbel"; ".sorbel" in the working directory without either.
// On Windows: the user's roaming application-data folder joined with "Sorbel"; ".sorbel" in the
// working directory when the system names none.
std::filesystem::path defaultConfigDirectory();

}  // namespace sorbel::core
