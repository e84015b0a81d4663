/*
 * Runs the evaluation command on the command-line words after the program name, writing results to
 * standard output and errors to standard error.
 */
#include <iostream>
#include <string>
#include <vector>

#include "common/program_io.h"
#include "tools/eval_command.h"

int main(int argc, char** argv) {
    sorbel::common::writeOutputAsGiven();
    const std::vector<std::string> words = sorbel::common::commandLineWords(argc, argv);
    sorbel::tools::EvalCommand command(std::cout, std::cerr);
    return command.run({words.begin() + (words.empty() ? 0 : 1), words.end()});
}
