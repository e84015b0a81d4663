#include "app/shell/program_console.h"

#include <windows.h>

#include <cstdio>

namespace sorbel::app {

// Standard input is a console. The driver starts the program without one; NUL, which the C
// library counts as a terminal, is not a console.
bool startedFromTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

// A windowed program started from a console has no standard output of its own: the answers go
// to the console it was started from, if any.
void answerOnParentConsole() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    std::FILE* ignored = nullptr;
    ignored = std::freopen("CONOUT$", "w", stdout);
    ignored = std::freopen("CONOUT$", "w", stderr);
    (void)ignored;
}

const char* const kEndingHelp =
    "Ctrl+C, the console closing and a close request to its window end the program as the\n"
    "tray's \"Exit\" does: the profile and the configuration are saved.\n";

}  // namespace sorbel::app
