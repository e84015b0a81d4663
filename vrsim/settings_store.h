#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace sorbel::vrsim {

// The runtime's settings: sections of keys, read from a JSON file at start-up.
// Read-only afterwards, so any thread may read.
class SettingsStore {
public:
    enum class Result { Ok, Unset, WrongType };

    // False with a message when the file cannot be read or is not an object of objects.
    bool loadFile(const std::string& path, std::string& error);
    bool loadJson(const nlohmann::json& document, std::string& error);

    Result getBool(const std::string& section, const std::string& key, bool& value) const;
    Result getString(const std::string& section, const std::string& key, std::string& value) const;
    Result getInt32(const std::string& section, const std::string& key, std::int32_t& value) const;
    Result getFloat(const std::string& section, const std::string& key, float& value) const;

private:
    const nlohmann::json* find(const std::string& section, const std::string& key) const;

    nlohmann::json document_ = nlohmann::json::object();
};

}  // namespace sorbel::vrsim
