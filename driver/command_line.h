#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sorbel::driver {

// Splits an argument string into words the way a POSIX shell splits words (blanks separate,
// single quotes keep everything, double quotes keep all but \" \\ \$ \`, a backslash quotes
// the next character) and nothing more: no expansion, no operators. Nullopt on an
// unterminated quote.
std::optional<std::vector<std::string>> splitArguments(const std::string& text);

}  // namespace sorbel::driver
