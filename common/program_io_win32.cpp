/*
 * Reads the wide command line and converts each word to UTF-8, and sets standard output and error
 * to binary mode.
 */
#include "common/program_io.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include <cstdio>

#include "common/text_encoding.h"

namespace sorbel::common {

std::vector<std::string> commandLineWords(int, char**) {
    std::vector<std::string> words;
    int count = 0;
    // argv is ignored; when the call fails, the list comes back empty.
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) words.push_back(toNarrow(wide[i]));
        LocalFree(wide);
    }
    return words;
}

void writeOutputAsGiven() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace sorbel::common
