/*
 * Loads and saves the application's settings as JSON. Loading reads the whole file, parses it with
 * nlohmann::json without exceptions and applies each known field through Applier onto a fresh
 * AppConfig, so any field that is missing, of the wrong type or out of range keeps its default and
 * is named in one warning; a file that does not parse is copied aside and defaults stay. Saving
 * writes the JSON by hand in a fixed layout into a temporary file that is synced and renamed over
 * the target. unreadable_ links the two: a file that exists but could not be read at load is never
 * overwritten until a later load succeeds.
 */
#include "core/config_manager_impl.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/fresh_file.h"
#include "common/logger.h"

namespace sorbel::core {

namespace fs = std::filesystem;
using common::logDebug;
using common::logError;
using common::logInfo;
using common::logWarn;
using json = nlohmann::json;

namespace {

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            // Six characters and the terminator fit in 8.
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", byte);
            out += buffer;
        } else {
            out += c;
        }
    }
    return out;
}

// The file keeps only the ASCII part of wide values.
std::string asciiOnly(std::wstring_view text) {
    std::string out;
    for (wchar_t wc : text) {
        if (static_cast<std::uint32_t>(wc) < 0x80) out += static_cast<char>(wc);
    }
    return out;
}

std::string quotedOrNull(const std::string& text) {
    // An empty value becomes JSON null, which text() with nullable reads back as empty.
    return text.empty() ? "null" : "\"" + escape(text) + "\"";
}

// Applies one field when the file holds it with the right type; otherwise names it in `ignored`.
class Applier {
public:
    // Holds references only: the document and the list must outlive the Applier.
    Applier(const json& document, std::vector<std::string>& ignored) : document_(document), ignored_(ignored) {}

    // optional: a field the file may leave out without it being noted.
    const json* find(const std::string& section, const std::string& key, bool optional = false) {
        const json* scope = &document_;
        std::string name = key;
        if (!section.empty()) {
            auto it = document_.find(section);
            if (it == document_.end() || !it->is_object()) {
                // A section that is present but not an object is noted as the wrong type even for
                // an optional field; an absent section is noted as missing unless optional. With
                // "audio": 5 each audio field is listed as "audio.<key> (wrong type)".
                if (it != document_.end() || !optional) note(section + "." + key, it != document_.end());
                return nullptr;
            }
            scope = &*it;
            name = section + "." + key;
        }
        auto it = scope->find(key);
        if (it == scope->end()) {
            if (!optional) note(name, false);
            return nullptr;
        }
        // current_ is the dotted name the field methods use in their notes; it is valid only after
        // find has returned a value.
        current_ = name;
        return &*it;
    }

    // accepts: the values the field's consumer can work with; others keep the default.
    void integer(const std::string& section, const std::string& key, int& target,
                 bool (*accepts)(int) = nullptr) {
        const json* value = find(section, key);
        if (!value) return;
        if (value->is_number_integer()) {
            // long double holds every int64 and uint64 value for the comparison. A value such as
            // 4294967296 lies outside int and is noted as the wrong type, and 300.0 is not an
            // integer, so it is noted the same way.
            const auto wide = value->is_number_unsigned() ? static_cast<long double>(value->get<std::uint64_t>())
                                                          : static_cast<long double>(value->get<std::int64_t>());
            if (wide >= std::numeric_limits<int>::min() && wide <= std::numeric_limits<int>::max()) {
                const int v = static_cast<int>(wide);
                // The range test runs only after the value fits an int; a rejected value leaves
                // target at its default and is noted as out of range.
                if (accepts && !accepts(v)) {
                    outOfRange(current_);
                    return;
                }
                target = v;
                return;
            }
        }
        note(current_, true);
    }

    void number(const std::string& section, const std::string& key, float& target,
                bool (*accepts)(double) = nullptr) {
        const json* value = find(section, key);
        if (!value) return;
        // A double beyond float's range does not convert; it would come back as "inf" in the next save.
        if (value->is_number() && std::abs(value->get<double>()) <= std::numeric_limits<float>::max()) {
            if (accepts && !accepts(value->get<double>())) {
                outOfRange(current_);
                return;
            }
            target = static_cast<float>(value->get<double>());
        } else {
            note(current_, true);
        }
    }

    void boolean(const std::string& section, const std::string& key, bool& target) {
        const json* value = find(section, key);
        if (!value) return;
        if (value->is_boolean()) {
            target = value->get<bool>();
        } else {
            note(current_, true);
        }
    }

    // nullable: null stands for the empty value.
    void text(const std::string& section, const std::string& key, std::string& target, bool nullable) {
        const json* value = find(section, key);
        if (!value) return;
        if (value->is_string()) {
            target = value->get<std::string>();
        } else if (nullable && value->is_null()) {
            target.clear();
        } else {
            note(current_, true);
        }
    }

    void wideText(const std::string& section, const std::string& key, std::wstring& target, bool nullable) {
        // The current value goes in as narrow text so an absent field leaves it as it was.
        std::string narrow = common::toNarrow(target);
        const std::size_t before = ignored_.size();
        text(section, key, narrow, nullable);
        // The list grows exactly when text() did not take the value, so target changes only when a
        // string or an allowed null was read.
        if (ignored_.size() == before) target = common::toWide(narrow);
    }

    void timestamp(const std::string& section, const std::string& key,
                   std::optional<std::chrono::system_clock::time_point>& target) {
        const json* value = find(section, key);
        if (!value) return;
        // null clears the time; otherwise whole seconds since the clock's epoch, and a fractional
        // number is noted as the wrong type.
        if (value->is_null()) {
            target.reset();
        } else if (const auto seconds = representableSeconds(*value)) {
            target = std::chrono::system_clock::time_point(std::chrono::seconds(*seconds));
        } else {
            note(current_, true);
        }
    }

    // Absent means the standard mode: files written before there were modes have no such line.
    void mode(const std::string& section, const std::string& key, detection::DetectionMode& target) {
        // optional: a file without the key, or without the section, is not noted. A name
        // parseDetectionMode does not know is noted as out of range and the mode stays.
        const json* value = find(section, key, true);
        if (!value) return;
        if (!value->is_string()) {
            note(current_, true);
        } else if (const auto parsed = detection::parseDetectionMode(value->get<std::string>())) {
            target = *parsed;
        } else {
            outOfRange(current_);
        }
    }

private:
    // Seconds that the clock's time point can hold; anything further would overflow its count.
    static std::optional<std::int64_t> representableSeconds(const json& value) {
        // Seconds in the clock's largest duration: with nanosecond ticks about 9.2 billion.
        constexpr std::int64_t limit =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max()).count();
        if (value.is_number_unsigned()) {
            const auto v = value.get<std::uint64_t>();
            if (v <= static_cast<std::uint64_t>(limit)) return static_cast<std::int64_t>(v);
        } else if (value.is_number_integer()) {
            const auto v = value.get<std::int64_t>();
            // The bound is symmetric, so times that far before the epoch are refused as well.
            if (v >= -limit && v <= limit) return v;
        }
        return std::nullopt;
    }

    void note(const std::string& name, bool present) {
        // Entries read like "audio.deviceId (wrong type)" or "version (missing)".
        ignored_.push_back(present ? name + " (wrong type)" : name + " (missing)");
    }
    void outOfRange(const std::string& name) { ignored_.push_back(name + " (out of range)"); }

    const json& document_;
    std::vector<std::string>& ignored_;
    std::string current_;
};

bool acceptsFftSize(int size) {
    // A power of two has one bit set, so size & (size - 1) is 0: 1024 & 1023 = 0 passes, while
    // 1000 & 999 does not.
    return size >= ConfigManagerImpl::kMinFftSize && size <= ConfigManagerImpl::kMaxFftSize &&
           (size & (size - 1)) == 0;
}

// 0 and 1 are both allowed.
bool acceptsSensitivity(double value) { return value >= 0.0 && value <= 1.0; }

bool acceptsDuration(int ms) { return ms >= 0 && ms <= ConfigManagerImpl::kMaxDurationMs; }

}  // namespace

std::unique_ptr<IConfigManager> createConfigManager() {
    return std::make_unique<ConfigManagerImpl>();
}

// The folder is chosen once, when the manager is made.
ConfigManagerImpl::ConfigManagerImpl() : configDirectory_(defaultConfigDirectory()) {
    resetToDefaults();
}

void ConfigManagerImpl::resetToDefaults() {
    config_ = AppConfig{};
    logDebug("Configuration reset to defaults");
}

// Fixed order and indentation, with no trailing commas. Floats use the stream's default six
// significant digits, so 0.7f is written as 0.7.
std::string ConfigManagerImpl::serialize(const AppConfig& c) {
    std::ostringstream out;
    out << "{\n";
    out << "    \"version\": " << c.version << ",\n";
    out << "    \"audio\": {\n";
    // Always a string, "" when empty, since load reads it back without null.
    out << "        \"deviceNamePattern\": \"" << escape(asciiOnly(c.audio.deviceNamePattern)) << "\",\n";
    // null only for an empty identifier; one made of non-ASCII units alone is written as "".
    out << "        \"deviceId\": "
        << (c.audio.deviceId.empty() ? std::string("null") : "\"" + escape(asciiOnly(c.audio.deviceId)) + "\"")
        << ",\n";
    out << "        \"bufferSizeMs\": " << c.audio.bufferSizeMs << "\n";
    out << "    },\n";
    out << "    \"detection\": {\n";
    out << "        \"sensitivity\": " << c.detection.sensitivity << ",\n";
    out << "        \"minDurationMs\": " << c.detection.minDurationMs << ",\n";
    out << "        \"cooldownMs\": " << c.detection.cooldownMs << ",\n";
    // No comma or newline yet: the mode line may follow, and the last field of the section must
    // end without a comma.
    out << "        \"fftSize\": " << c.detection.fftSize;
    // The standard mode is left out, so its file stays the one earlier versions wrote.
    if (c.detection.mode != detection::DetectionMode::Standard)
        out << ",\n        \"mode\": \"" << detection::detectionModeName(c.detection.mode) << "\"";
    out << "\n";
    out << "    },\n";
    out << "    \"steamvr\": {\n";
    out << "        \"dashboardClickEnabled\": " << (c.steamvr.dashboardClickEnabled ? "true" : "false") << ",\n";
    out << "        \"customActionBinding\": " << quotedOrNull(c.steamvr.customActionBinding) << "\n";
    out << "    },\n";
    out << "    \"training\": {\n";
    // Escaped but not filtered, so a UTF-8 file name is kept whole.
    out << "        \"dataFile\": \"" << escape(c.training.dataFile) << "\",\n";
    out << "        \"lastTrainedTimestamp\": ";
    if (c.training.lastTrainedTimestamp) {
        // Whole seconds only: any part of a second is dropped.
        out << std::chrono::duration_cast<std::chrono::seconds>(c.training.lastTrainedTimestamp->time_since_epoch())
                   .count();
    } else {
        out << "null";
    }
    out << "\n";
    out << "    }\n";
    out << "}\n";
    return out.str();
}

bool ConfigManagerImpl::createConfigDirectory() {
    std::error_code error;
    fs::create_directories(configDirectory_, error);
    if (!error) return true;
    common::logWarn("Could not create the configuration directory {}: {}", configDirectory_, error.message());
    return false;
}

// A relative path that never climbs out: no root, no "..", and a file name at its end.
bool ConfigManagerImpl::staysInFolder(const std::string& name) {
    const fs::path path = common::pathFromUtf8(name);
    // "data/x.json" passes; "", "../x", "/etc/x" and "dir/" do not. On Windows "C:x" has a root
    // name and fails as well.
    if (name.empty() || path.has_root_path() || !path.has_filename()) return false;
    for (const auto& part : path)
        if (part == "..") return false;
    return true;
}

bool ConfigManagerImpl::saveToFile(const fs::path& path) {
    // The file seen as unreadable at load is refused until a later load succeeds and clears
    // unreadable_.
    if (!unreadable_.empty() && path == unreadable_) {
        logWarn("Config file could not be read at start; it is left as it is: {}", path);
        return false;
    }
    const fs::path parent = path.parent_path();
    // A bare file name has no parent. This and a failing create_directories throw, while the later
    // failures return false, so callers handle both.
    if (parent.empty()) {
        throw fs::filesystem_error("create_directories", parent,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    }
    fs::create_directories(parent);  // throws filesystem_error naming the operation and path

    // Written beside the target and renamed over it, so a failed write never leaves a
    // truncated file where the user's settings were.
    fs::path temporary = path;
    // The temporary file is the target's name plus ".tmp".
    temporary += ".tmp";
    const std::string text = serialize(config_);
    {
        const int fd = common::createFreshFile(temporary);
        if (fd < 0) {
            logError("Could not open config file for writing: {}", path);
            return false;
        }
        // On disk before the rename: a crash after it must not find an empty file in its place.
        bool written = common::writeAll(fd, text.data(), text.size()) && common::syncFile(fd);
        // The descriptor is closed even after a failed write, and a failed close counts as a
        // failed write.
        if (!common::closeFile(fd)) written = false;
        if (!written) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            logError("Could not write config file: {}", path);
            return false;
        }
    }
    std::error_code error;
    // The rename replaces an existing target. On failure the temporary file is removed, reusing
    // the error object.
    fs::rename(temporary, path, error);
    if (error) {
        fs::remove(temporary, error);
        logError("Could not open config file for writing: {}", path);
        return false;
    }
    logInfo("Saved config to: {}", path);
    return true;
}

bool ConfigManagerImpl::load() {
    const fs::path path = getConfigPath();
    std::error_code unknown;
    // Checked before loading, with symlink_status, so even a dangling link counts as a file. Only
    // when nothing is there is the robust mode set, over the defaults, while load still returns
    // false.
    const bool none = fs::symlink_status(path, unknown).type() == fs::file_type::not_found;
    const bool loaded = loadFromFile(path);
    if (none) {
        config_.detection.mode = detection::DetectionMode::Robust;
        logInfo("No config file yet: starting in the robust detection mode");
    }
    return loaded;
}

bool ConfigManagerImpl::loadFromFile(const fs::path& path) {
    // A directory opens here but cannot be read; it is no config file either.
    std::error_code unknown;
    std::ifstream file;
    // A directory is never opened, so it takes the unreadable path below and a later save to that
    // path is refused.
    if (!fs::is_directory(path, unknown)) file.open(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        logWarn("Could not open config file: {}", path);
        // A file that is there but cannot be read still holds the user's settings: the save
        // at exit must not put defaults in its place.
        std::error_code missing;
        // A missing path, or one whose status cannot be read, is not recorded, so the next save
        // may create the file.
        if (fs::symlink_status(path, missing).type() != fs::file_type::not_found && !missing) unreadable_ = path;
        return false;
    }
    std::ostringstream buffer;
    buffer << file.rdbuf();
    file.close();
    const std::string text = buffer.str();

    // With no callback and exceptions off, a syntax error gives a discarded value. A top level
    // that is not an object, such as an array, is refused as well, and config_ stays as it was.
    json document = json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        fs::path aside = path;
        aside += ".bad";
        std::error_code error;
        // The copy replaces an earlier .bad file. unreadable_ is not set here, so the next save
        // writes the current settings over the unparsable file.
        fs::copy_file(path, aside, fs::copy_options::overwrite_existing, error);
        if (error) {
            logWarn("Config file is not valid JSON, defaults kept (could not keep a copy: {}): {}",
                    error.message(), path);
        } else {
            logWarn("Config file is not valid JSON, defaults kept; the file was copied to: {}", aside);
        }
        return false;
    }

    // Fields are applied to fresh defaults and config_ is replaced in one step at the end, so
    // nothing left over from the previous settings survives a load.
    AppConfig loaded{};
    std::vector<std::string> ignored;
    Applier apply(document, ignored);
    apply.integer("", "version", loaded.version);
    apply.wideText("audio", "deviceNamePattern", loaded.audio.deviceNamePattern, false);
    apply.wideText("audio", "deviceId", loaded.audio.deviceId, true);
    apply.integer("audio", "bufferSizeMs", loaded.audio.bufferSizeMs);
    apply.number("detection", "sensitivity", loaded.detection.sensitivity, acceptsSensitivity);
    apply.integer("detection", "minDurationMs", loaded.detection.minDurationMs, acceptsDuration);
    apply.integer("detection", "cooldownMs", loaded.detection.cooldownMs, acceptsDuration);
    apply.integer("detection", "fftSize", loaded.detection.fftSize, acceptsFftSize);
    apply.mode("detection", "mode", loaded.detection.mode);
    apply.boolean("steamvr", "dashboardClickEnabled", loaded.steamvr.dashboardClickEnabled);
    apply.text("steamvr", "customActionBinding", loaded.steamvr.customActionBinding, true);
    apply.text("training", "dataFile", loaded.training.dataFile, false);
    apply.timestamp("training", "lastTrainedTimestamp", loaded.training.lastTrainedTimestamp);
    // A value that is absolute, climbs out with "..", names no file or is empty is replaced by the
    // default. It is logged on its own, not among the ignored entries.
    if (!staysInFolder(loaded.training.dataFile)) {
        logWarn("Config entry training.dataFile must name a file in the configuration folder, default kept: {}",
                loaded.training.dataFile);
        loaded.training.dataFile = AppConfig{}.training.dataFile;
    }
    config_ = std::move(loaded);
    // A successful load lifts the guard on saving to a file that was unreadable earlier.
    unreadable_.clear();

    logInfo("Loaded config from: {}", path);
    if (!ignored.empty()) {
        std::string names;
        // Joined with ", ", as in "audio.deviceId (wrong type), detection.mode (out of range)".
        for (const auto& name : ignored) names += (names.empty() ? "" : ", ") + name;
        logWarn("Config entries ignored, defaults kept: {}", names);
    }
    return true;
}

}  // namespace sorbel::core
