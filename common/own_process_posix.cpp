/*
 * Reads the process id and the program file through the /proc/self/exe link, and sets environment
 * variables with setenv, replacing existing values.
 */
#include "common/own_process.h"

#include <unistd.h>

#include <cstdlib>

namespace sorbel::common {

std::int64_t processId() { return static_cast<std::int64_t>(::getpid()); }

std::filesystem::path programPath(std::error_code& ec) { return std::filesystem::read_symlink("/proc/self/exe", ec); }

void setVariable(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

}  // namespace sorbel::common
