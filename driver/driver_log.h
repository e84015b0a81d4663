#pragma once

namespace sorbel::driver {

// printf-style line into the host's driver log (cut to 1023 characters); standard error
// with a "[Sorbel Driver] " prefix while no host log is known. Any thread.
void driverLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sorbel::driver
