#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/replay_session.h"

namespace sorbel::tools {

// Exit codes of the tool.
enum ExitCode : int { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

// The `sorbel-eval` command line: `train`, `detect` and `evaluate` (arguments without the program name).
class EvalCommand {
public:
    EvalCommand(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
    int run(const std::vector<std::string>& args);

private:
    int train(const std::vector<std::string>& args);
    int detect(const std::vector<std::string>& args);
    int evaluate(const std::vector<std::string>& args);
    int usageError(const std::string& message, const char* command);

    // What `detect` and `evaluate` share.
    struct ReplayOptions {
        std::string profile;
        std::string labels;
        bool noHolds = false;  // evaluate: every file should fire nothing, no label file
        std::vector<std::string> files;
        ReplaySettings settings;
        std::size_t block = 480;
        bool verbose = false;
    };
    struct ReplayRun {
        enum class Outcome { Whole, Unopened, ProfileRefused, CutShort };
        Outcome outcome = Outcome::Whole;
        ReplaySummary summary;
        double blockSeconds = 0.0;
    };
    // An exit status when the command ends here (help, bad usage, refused profile).
    std::optional<int> parseReplayOptions(const std::vector<std::string>& args, const char* command,
                                          ReplayOptions& options);
    // evaluate --no-holds: each file's false triggers, then a table of them by file.
    int evaluateNegatives(const ReplayOptions& options);
    // Prints the file's heading line and hands over each event as its block is replayed.
    ReplayRun replay(const std::string& file, const ReplayOptions& options,
                     const std::function<void(const ReplayEvent&)>& onEvent);

    std::ostream& out_;
    std::ostream& err_;
};

}  // namespace sorbel::tools
