#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sorbel::tools {

// One option of a sorbel-eval command: what parsing accepts and the lines --help prints for it.
struct OptionSpec {
    const char* shortName;  // "-o", or nullptr
    const char* longName;   // "--output"
    const char* argument;   // "PATH" for an option that takes a value; nullptr for a flag
    const char* help;       // one or more lines, '\n' between them
};

// A command's usage text and options. Its --help is the text, then each option's name in a
// column of its own and its help beside it.
struct CommandSpec {
    const char* name;
    const char* usage;  // up to and with "Options:\n"
    std::vector<OptionSpec> options;
    std::size_t helpColumn;

    std::string helpText() const;
    // The option a word names exactly ("-v", "--verbose"); flags and options with a value
    // apart, so that "--verbose=1" names no option with a value.
    const OptionSpec* flag(const std::string& word) const;
    const OptionSpec* withValue(const std::string& name) const;
};

extern const char* const kMainHelp;
const CommandSpec& trainCommand();
const CommandSpec& detectCommand();
const CommandSpec& evaluateCommand();

}  // namespace sorbel::tools
