#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace sorbel::vrsim {

// The runtime's settings: sections of keys, read from a JSON file at start-up, over the
// defaults each driver folder brings (resources/settings/default.vrsettings) as the runtime
// layers them: a key the user's file sets wins. Any thread may read.
class SettingsStore {
public:
    enum class Result { Ok, Unset, WrongType };

    // False with a message when the file cannot be read or is not an object of objects.
    bool loadFile(const std::string& path, std::string& error);
    bool loadJson(const nlohmann::json& document, std::string& error);
    // Adds a driver's defaults beneath the user's settings; a key some earlier driver's
    // defaults already set keeps that value. False with a message (and nothing added) when the
    // file cannot be read or is not an object of objects.
    bool addDefaultsFile(const std::string& path, std::string& error);

    Result getBool(const std::string& section, const std::string& key, bool& value) const;
    Result getString(const std::string& section, const std::string& key, std::string& value) const;
    Result getInt32(const std::string& section, const std::string& key, std::int32_t& value) const;
    Result getFloat(const std::string& section, const std::string& key, float& value) const;

private:
    std::optional<nlohmann::json> find(const std::string& section, const std::string& key) const;

    mutable std::mutex mutex_;
    nlohmann::json document_ = nlohmann::json::object();
    nlohmann::json defaults_ = nlohmann::json::object();
};

}  // namespace sorbel::vrsim
