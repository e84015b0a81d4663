#pragma once

// Runs a program to its end, its standard output and error each in a file of the test's and
// its standard input empty: a spawned child on Linux, CreateProcess on Windows. No shell is
// involved, so arguments reach the program as they are.

#include <filesystem>
#include <string>
#include <vector>

namespace sorbel::testing {

struct ProgramRun {
    int status = -1;  // the exit code; -1 when it did not end normally
    std::string out;
    std::string err;
};

// Throws when the program cannot be started at all.
ProgramRun runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& outFile, const std::filesystem::path& errFile);

}  // namespace sorbel::testing
