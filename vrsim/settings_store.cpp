#include "vrsim/settings_store.h"

#include <fstream>

namespace sorbel::vrsim {

bool SettingsStore::loadFile(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read settings file " + path;
        return false;
    }
    nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
    if (document.is_discarded()) {
        error = "settings file " + path + " is not valid JSON";
        return false;
    }
    return loadJson(document, error);
}

bool SettingsStore::loadJson(const nlohmann::json& document, std::string& error) {
    if (!document.is_object()) {
        error = "settings must be a JSON object of sections";
        return false;
    }
    for (const auto& [name, section] : document.items()) {
        if (!section.is_object()) {
            error = "settings section \"" + name + "\" is not an object";
            return false;
        }
    }
    document_ = document;
    return true;
}

const nlohmann::json* SettingsStore::find(const std::string& section, const std::string& key) const {
    auto s = document_.find(section);
    if (s == document_.end()) {
        return nullptr;
    }
    auto k = s->find(key);
    return k == s->end() ? nullptr : &*k;
}

SettingsStore::Result SettingsStore::getBool(const std::string& section, const std::string& key, bool& value) const {
    value = false;
    const nlohmann::json* entry = find(section, key);
    if (entry == nullptr) {
        return Result::Unset;
    }
    if (!entry->is_boolean()) {
        return Result::WrongType;
    }
    value = entry->get<bool>();
    return Result::Ok;
}

SettingsStore::Result SettingsStore::getString(const std::string& section, const std::string& key,
                                               std::string& value) const {
    value.clear();
    const nlohmann::json* entry = find(section, key);
    if (entry == nullptr) {
        return Result::Unset;
    }
    if (!entry->is_string()) {
        return Result::WrongType;
    }
    value = entry->get<std::string>();
    return Result::Ok;
}

SettingsStore::Result SettingsStore::getInt32(const std::string& section, const std::string& key,
                                              std::int32_t& value) const {
    value = 0;
    const nlohmann::json* entry = find(section, key);
    if (entry == nullptr) {
        return Result::Unset;
    }
    if (!entry->is_number_integer() || entry->get<std::int64_t>() < INT32_MIN ||
        entry->get<std::int64_t>() > INT32_MAX) {
        return Result::WrongType;
    }
    value = static_cast<std::int32_t>(entry->get<std::int64_t>());
    return Result::Ok;
}

SettingsStore::Result SettingsStore::getFloat(const std::string& section, const std::string& key,
                                              float& value) const {
    value = 0.0f;
    const nlohmann::json* entry = find(section, key);
    if (entry == nullptr) {
        return Result::Unset;
    }
    if (!entry->is_number()) {
        return Result::WrongType;
    }
    value = entry->get<float>();
    return Result::Ok;
}

}  // namespace sorbel::vrsim
