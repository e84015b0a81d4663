#pragma once

#include <string>
#include <string_view>

namespace sorbel::driver {

// printf-style line into the host's driver log (cut to 1023 characters); standard error
// with a "[Sorbel Driver] " prefix while no host log is known. Any thread.
void driverLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text from a request made safe for one log line: control characters and backslashes come
// out as C-style escapes, so a client cannot start a line of its own.
std::string escapeForLog(std::string_view text);

}  // namespace sorbel::driver
