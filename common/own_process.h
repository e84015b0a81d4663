#pragma once
// What a program asks of its own process: its id, where its program file lies, and setting a
// variable of the environment the libraries it loads and the programs it starts read.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace sorbel::common {

std::int64_t processId();
std::filesystem::path programPath(std::error_code& ec);
void setVariable(const char* name, const std::string& value);

}  // namespace sorbel::common
