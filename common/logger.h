/*
 * Declares the logger interface, its console implementation and the variadic log helpers. Each
 * helper first asks isLogEnabled, so no message is composed when its level is off; otherwise
 * compose builds one string and hands it to the process-wide logger. A first argument that
 * converts to a string view acts as a template whose {} holes take the remaining arguments in
 * order; with any other first argument, every argument is appended in turn.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "common/text_encoding.h"

namespace sorbel::common {

// Levels are ordered by their numeric values; a line is written when its level is at or above the
// logger's minimum.
enum class LogLevel : std::int32_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Fatal = 5 };

class ILogger {
public:
    virtual ~ILogger() = default;
    virtual void log(LogLevel level, std::string_view message) = 0;
    virtual void setLevel(LogLevel level) = 0;
    virtual LogLevel getLevel() const = 0;
};

// Writes "[hh:mm:ss.mmm] [LEVEL] message" lines to standard error.
class ConsoleLogger : public ILogger {
public:
    explicit ConsoleLogger(LogLevel minimum = LogLevel::Info) : minLevel_(static_cast<std::int32_t>(minimum)) {}
    void log(LogLevel level, std::string_view message) override;
    void setLevel(LogLevel level) override { minLevel_ = static_cast<std::int32_t>(level); }
    LogLevel getLevel() const override { return static_cast<LogLevel>(minLevel_); }

private:
    // Held as the integer so that log can compare it directly with the level's value.
    std::int32_t minLevel_;
};

const char* levelName(LogLevel level);

// True when a line at this level would be written; lets callers skip composing.
bool isLogEnabled(LogLevel level);

// Formats the prefix of a line for the given wall-clock time (100 ns ticks since the epoch).
std::string formatTimestamp(std::int64_t ticks100ns);

// The process-wide logger; tests may swap it to capture or silence output.
std::shared_ptr<ILogger> getLogger();
void setLogger(std::shared_ptr<ILogger> logger);

void log(LogLevel level, std::string_view message);

namespace detail {

template <typename T>
void appendPart(std::ostringstream& out, const T& part) {
    if constexpr (std::is_same_v<T, std::filesystem::path>) {
        out << pathToUtf8(part);  // unquoted, unlike the path's own stream operator; UTF-8 everywhere
    } else if constexpr (std::is_convertible_v<const T&, std::wstring_view>) {
        out << toNarrow(std::wstring_view(part));
    } else if constexpr (std::is_enum_v<T>) {
        out << static_cast<std::underlying_type_t<T>>(part);
    } else {
        out << part;
    }
}

inline std::string partToString(const auto& part) {
    std::ostringstream out;
    appendPart(out, part);
    return out.str();
}

template <typename First, typename... Rest>
std::string compose(const First& first, const Rest&... rest) {
    std::ostringstream out;
    if constexpr (std::is_convertible_v<const First&, std::string_view>) {
        std::string_view text = first;
        // Every part is formatted up front; the trailing empty string keeps the array non-empty
        // when there are no values.
        std::string values[] = {partToString(rest)..., std::string()};
        std::size_t next = 0;
        constexpr std::size_t count = sizeof...(Rest);
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t hole = text.find("{}", pos);
            // Text after the last hole, or after holes beyond the argument count, is copied as is,
            // so surplus {} stay literal.
            if (hole == std::string_view::npos || next >= count) {
                out << text.substr(pos);
                break;
            }
            out << text.substr(pos, hole - pos) << values[next++];
            pos = hole + 2;
        }
        // Arguments beyond the holes are appended with no separator: compose("a={}", 1, 2) gives
        // "a=12".
        for (; next < count; ++next) out << values[next];
    } else {
        appendPart(out, first);
        (appendPart(out, rest), ...);
    }
    return out.str();
}

}  // namespace detail

// Requiring at least two arguments lets a call with a single string_view resolve to the
// non-template log.
template <typename First, typename Second, typename... Rest>
void log(LogLevel level, const First& first, const Second& second, const Rest&... rest) {
    if (!isLogEnabled(level)) return;
    log(level, std::string_view(detail::compose(first, second, rest...)));
}

template <typename... Parts>
void logDebug(const Parts&... parts) {
    if (!isLogEnabled(LogLevel::Debug)) return;
    log(LogLevel::Debug, std::string_view(detail::compose(parts...)));
}
template <typename... Parts>
void logInfo(const Parts&... parts) {
    if (!isLogEnabled(LogLevel::Info)) return;
    log(LogLevel::Info, std::string_view(detail::compose(parts...)));
}
template <typename... Parts>
void logWarn(const Parts&... parts) {
    if (!isLogEnabled(LogLevel::Warn)) return;
    log(LogLevel::Warn, std::string_view(detail::compose(parts...)));
}
template <typename... Parts>
void logError(const Parts&... parts) {
    if (!isLogEnabled(LogLevel::Error)) return;
    log(LogLevel::Error, std::string_view(detail::compose(parts...)));
}

}  // namespace sorbel::common
