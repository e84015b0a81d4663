#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace sorbel::tools {

// Exit codes of the tool.
enum ExitCode : int { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

// The `sorbel-eval` command line: `train` and `detect` (arguments without the program name).
class EvalCommand {
public:
    EvalCommand(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
    int run(const std::vector<std::string>& args);

private:
    int train(const std::vector<std::string>& args);
    int detect(const std::vector<std::string>& args);
    int usageError(const std::string& message, const char* command);

    std::ostream& out_;
    std::ostream& err_;
};

}  // namespace sorbel::tools
