#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "common/logger.h"

// The configuration store's tests run in a private configuration folder of their own.
namespace sorbel::core::config_test {

namespace fs = std::filesystem;
using common::LogLevel;

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline const char* const kDefaultFile =
    "{\n"
    "    \"version\": 1,\n"
    "    \"audio\": {\n"
    "        \"deviceNamePattern\": \"Beyond\",\n"
    "        \"deviceId\": null,\n"
    "        \"bufferSizeMs\": 10\n"
    "    },\n"
    "    \"detection\": {\n"
    "        \"sensitivity\": 0.7,\n"
    "        \"minDurationMs\": 300,\n"
    "        \"cooldownMs\": 300,\n"
    "        \"fftSize\": 2048\n"
    "    },\n"
    "    \"steamvr\": {\n"
    "        \"dashboardClickEnabled\": true,\n"
    "        \"customActionBinding\": null\n"
    "    },\n"
    "    \"training\": {\n"
    "        \"dataFile\": \"training_data.bin\",\n"
    "        \"lastTrainedTimestamp\": null\n"
    "    }\n"
    "}\n";

class ConfigManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("sorbel-config-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        savedXdg_ = getenvOr("XDG_CONFIG_HOME");
        savedHome_ = getenvOr("HOME");
        ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    }
    void TearDown() override {
        restore("XDG_CONFIG_HOME", savedXdg_);
        restore("HOME", savedHome_);
        fs::remove_all(root_);
    }
    static std::optional<std::string> getenvOr(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }

    fs::path root_;
    std::optional<std::string> savedXdg_, savedHome_;
};

}  // namespace sorbel::core::config_test
