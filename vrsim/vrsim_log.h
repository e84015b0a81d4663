#pragma once

#include <string>
#include <string_view>

#include "common/logger.h"

namespace sorbel::vrsim {

// Every line vrsim writes to the process log, its own and its drivers', passes through here.
void writeLogLine(common::LogLevel level, std::string_view line);

// vrsim's own lines carry its name, so they stand apart from the drivers' in a shared log.
template <typename... Parts>
void logAt(common::LogLevel level, const Parts&... parts) {
    if (!common::isLogEnabled(level)) return;
    writeLogLine(level, "vrsim: " + common::detail::compose(parts...));
}
template <typename... Parts>
void logInfo(const Parts&... parts) {
    logAt(common::LogLevel::Info, parts...);
}
template <typename... Parts>
void logWarn(const Parts&... parts) {
    logAt(common::LogLevel::Warn, parts...);
}
template <typename... Parts>
void logError(const Parts&... parts) {
    logAt(common::LogLevel::Error, parts...);
}

// A line a hosted driver wrote through the runtime's log interface.
void logDriverLine(std::string_view driverName, std::string_view text);

}  // namespace sorbel::vrsim
