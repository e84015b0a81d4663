#pragma once
// What a command-line program needs alike on every platform from its command line and its
// standard streams.

#include <string>
#include <vector>

namespace sorbel::common {

// The command line's words as UTF-8, the program's name first. Windows' narrow argv is in the
// ANSI code page, which cannot name every file: its wide command line can.
std::vector<std::string> commandLineWords(int argc, char** argv);

// Standard output and error write the bytes they are given: lines end in LF on every platform,
// for readers and for comparing runs (Windows' C library would write CR LF).
void writeOutputAsGiven();

}  // namespace sorbel::common
