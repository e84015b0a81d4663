#pragma once
// The program's dealings with the console or terminal it was started from.

namespace sorbel::app {

// A person typed the command (rather than the driver or a desktop launcher starting it).
bool startedFromTerminal();

// Makes the answers to --help, --version and --list-devices reach the console the program was
// started from, where a windowed program has none of its own.
void answerOnParentConsole();

// The help's paragraph on what ends the program from outside.
extern const char* const kEndingHelp;

}  // namespace sorbel::app
