/*
 * Reads the program's own path from the /proc/self/exe link and sets environment variables,
 * overwriting any earlier value.
 */
#include "vrsim/own_process.h"

#include <cstdlib>

namespace sorbel::vrsim {

std::filesystem::path programPath(std::error_code& ec) { return std::filesystem::read_symlink("/proc/self/exe", ec); }

void setVariable(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

}  // namespace sorbel::vrsim
