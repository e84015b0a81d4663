#include <iostream>
#include <string>
#include <vector>

#include "tools/eval_command.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    sorbel::tools::EvalCommand command(std::cout, std::cerr);
    return command.run(args);
}
