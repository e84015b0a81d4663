#pragma once
// What vrsim asks of its own process: where its program file lies, and setting a variable of the
// environment the drivers and client libraries it loads read.

#include <filesystem>
#include <string>
#include <system_error>

namespace sorbel::vrsim {

std::filesystem::path programPath(std::error_code& ec);
void setVariable(const char* name, const std::string& value);

}  // namespace sorbel::vrsim
