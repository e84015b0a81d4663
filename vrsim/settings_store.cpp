/*
 * Keeps settings in two JSON layers, the user's document and the drivers' merged defaults, and
 * answers typed lookups that search the user layer first. loadFile and loadJson replace the user
 * layer whole, while addDefaultsFile merges key by key with the first value kept. Each document is
 * read and shape-checked before the lock is taken, so a bad file leaves the store as it was. Every
 * getter resets its out value, then reports Unset, WrongType or Ok.
 */
#include "vrsim/settings_store.h"

#include <fstream>
#include <optional>

namespace sorbel::vrsim {

namespace {

// A document of sections of keys, or nullopt with a message.
std::optional<nlohmann::json> readSections(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read settings file " + path;
        return std::nullopt;
    }
    // With exceptions off, a syntax error gives a discarded value instead of throwing.
    nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
    if (document.is_discarded()) {
        error = "settings file " + path + " is not valid JSON";
        return std::nullopt;
    }
    return document;
}

// Only the top level and each section must be objects; keys inside a section may hold any type, so
// {"a":1} fails but {"a":{"b":[1]}} passes.
bool checkSections(const nlohmann::json& document, std::string& error) {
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
    return true;
}

// The pointer refers into the document, so find copies the value before its lock is released.
const nlohmann::json* entryOf(const nlohmann::json& document, const std::string& section, const std::string& key) {
    auto s = document.find(section);
    if (s == document.end()) {
        return nullptr;
    }
    auto k = s->find(key);
    return k == s->end() ? nullptr : &*k;
}

}  // namespace

bool SettingsStore::loadFile(const std::string& path, std::string& error) {
    auto document = readSections(path, error);
    return document && loadJson(*document, error);
}

bool SettingsStore::loadJson(const nlohmann::json& document, std::string& error) {
    if (!checkSections(document, error)) return false;
    std::lock_guard lock(mutex_);
    document_ = document;
    return true;
}

bool SettingsStore::addDefaultsFile(const std::string& path, std::string& error) {
    auto document = readSections(path, error);
    if (!document) return false;
    // checkSections' message does not name the file, so the path is prefixed here; readSections'
    // messages already carry it.
    if (!checkSections(*document, error)) {
        error = path + ": " + error;
        return false;
    }
    std::lock_guard lock(mutex_);
    for (const auto& [name, section] : document->items()) {
        // operator[] creates the section when it is absent.
        auto& into = defaults_[name];
        for (const auto& [key, value] : section.items()) {
            // The first driver wins: if A's defaults set x to 1 and B's later set x to 2, x stays
            // 1.
            if (!into.contains(key)) into[key] = value;
        }
    }
    return true;
}

std::optional<nlohmann::json> SettingsStore::find(const std::string& section, const std::string& key) const {
    std::lock_guard lock(mutex_);
    // A user key of the wrong type is still found here, so the getter reports WrongType and the
    // defaults are not consulted.
    if (const nlohmann::json* own = entryOf(document_, section, key)) return *own;
    if (const nlohmann::json* fallback = entryOf(defaults_, section, key)) return *fallback;
    return std::nullopt;
}

SettingsStore::Result SettingsStore::getBool(const std::string& section, const std::string& key, bool& value) const {
    // Reset first, so on Unset or WrongType the caller sees false (or empty, 0) rather than a
    // stale value.
    value = false;
    const std::optional<nlohmann::json> entry = find(section, key);
    if (!entry) {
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
    const std::optional<nlohmann::json> entry = find(section, key);
    if (!entry) {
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
    const std::optional<nlohmann::json> entry = find(section, key);
    if (!entry) {
        return Result::Unset;
    }
    // Only integers in the int32 range pass: 2.5 and 3000000000 both give WrongType.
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
    const std::optional<nlohmann::json> entry = find(section, key);
    if (!entry) {
        return Result::Unset;
    }
    // Integers are accepted too, and doubles are narrowed to float.
    if (!entry->is_number()) {
        return Result::WrongType;
    }
    value = entry->get<float>();
    return Result::Ok;
}

}  // namespace sorbel::vrsim
