/*
 * Sends a hosted driver's log lines to the process log at Info, tagged with the driver's name.
 */
#include "vrsim/vrsim_log.h"

namespace sorbel::vrsim {

void logDriverLine(std::string_view driverName, std::string_view text) {
    if (!common::isLogEnabled(common::LogLevel::Info)) return;
    writeLogLine(common::LogLevel::Info, common::detail::compose("[driver {}] {}", driverName, text));
}

void writeLogLine(common::LogLevel level, std::string_view line) { common::log(level, line); }

}  // namespace sorbel::vrsim
