#include "app/shell/program_console.h"

#include <unistd.h>

namespace sorbel::app {

// Standard input is a terminal and this program is the job in its foreground. The driver starts
// the program in a process group of its own, so a runtime run from a terminal does not count.
bool startedFromTerminal() { return ::isatty(STDIN_FILENO) == 1 && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp(); }

void answerOnParentConsole() {}

const char* const kEndingHelp =
    "SIGTERM and SIGINT end the program as the tray's \"Exit\" does: the profile and the\n"
    "configuration are saved.\n";

}  // namespace sorbel::app
