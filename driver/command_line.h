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

// Splits an argument string the way a Windows program's run-time splits its command line (the
// rules of CommandLineToArgvW after the program name): blanks separate outside double quotes,
// 2n backslashes before a double quote are n backslashes and the quote opens or closes quoting,
// 2n+1 are n backslashes and a literal quote, "" inside quotes is a literal quote, and every
// other backslash is itself (so C:\temp\a.txt stays whole). Nullopt when a quote is left open.
std::optional<std::vector<std::string>> splitWindowsArguments(const std::string& text);

// One word quoted for a Windows command line so that the run-time's splitting (the rules of
// CommandLineToArgvW) gives exactly that word back: quotes where it is empty or has blanks or
// quotes, backslashes doubled only where they precede a quote.
std::string quoteWindowsArgument(const std::string& word);

// A Windows command line that starts `program` with `words` as its arguments: the program
// path between double quotes (a Windows path holds none), then each word quoted.
std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& words);

}  // namespace sorbel::driver
