#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include "common/text_encoding.h"
#endif

#include "tools/eval_command.h"

namespace {

#ifdef _WIN32
// The narrow argv holds the ANSI code page, which cannot name every file: the wide command line,
// as UTF-8, can.
std::vector<std::string> arguments(int, char**) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide && i < count; ++i) args.push_back(sorbel::common::toNarrow(wide[i]));
    ::LocalFree(wide);
    return args;
}
#else
std::vector<std::string> arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // The same bytes as on Linux: lines end in LF, for readers and for comparing runs.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
#endif
    sorbel::tools::EvalCommand command(std::cout, std::cerr);
    return command.run(arguments(argc, argv));
}
