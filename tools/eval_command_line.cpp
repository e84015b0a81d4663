/*
 * Holds the help texts and option tables of sorbel-eval's three commands, and the routines that
 * lay them out and look options up. Each command function builds its CommandSpec once, on first
 * call, as a function-local static, so the references and option pointers it hands out last for
 * the whole run. detect and evaluate share one list of replay options, and evaluate puts its own
 * two options in front of it.
 */
#include "tools/eval_command_line.h"

#include <cstring>

namespace sorbel::tools {

// Top-level help; the three exit statuses it lists are the ExitCode values kExitOk, kExitFailure
// and kExitUsage.
const char* const kMainHelp =
    "Usage: sorbel-eval COMMAND [OPTIONS]\n"
    "\n"
    "Checks a noise profile against recordings, offline, with the detector and trigger logic\n"
    "of the desktop program.\n"
    "\n"
    "Commands:\n"
    "  train     build a profile file from a recording of the noise\n"
    "  detect    replay recordings against a profile and print what fires and when\n"
    "  evaluate  score a take's triggers against hand-marked holds, or count false triggers\n"
    "            in recordings that should fire nothing\n"
    "\n"
    "Run 'sorbel-eval COMMAND --help' for the options of a command; 'sorbel-eval --version' prints\n"
    "the version.\n"
    "Exit status: 0 success, 1 a file could not be read, used or written or training failed,\n"
    "2 bad usage.\n";

namespace {

// The options `detect` and `evaluate` share, listed after each one's own.
const std::vector<OptionSpec> kReplayOptions = {
    {"-p", "--profile", "PATH", "profile file to judge against (required)"},
    {nullptr, "--threshold", "X",
     "the configuration's sensitivity (default 0.7): the state machine's\n"
     "threshold, and in robust mode the shape a block must match"},
    {nullptr, "--min-duration", "MS", "minimum detection duration (default 300)"},
    {nullptr, "--cooldown", "MS", "state machine cool-down (default 300)"},
    {nullptr, "--block", "N", "frames a block, up to 1048576 (default 480)"},
    {nullptr, "--fft", "N", "FFT size, a power of two up to 131072 (default 2048)"},
    {nullptr, "--mode", "NAME",
     "detection mode, standard or robust (default standard); robust\n"
     "also takes the noise softer or louder than it was trained"},
    {"-v", "--verbose", nullptr, "log the detector's debug lines on standard error"},
    {"-h", "--help", nullptr, "show this text"},
};

// Takes the command's own list by value and appends the shared ones, so its own options come
// first, both in --help and in the first-match search of flag and withValue.
std::vector<OptionSpec> followedByReplayOptions(std::vector<OptionSpec> own) {
    own.insert(own.end(), kReplayOptions.begin(), kReplayOptions.end());
    return own;
}

// The short name is compared only when present but the long name always, so every option needs a
// long name; a match is whole-word equality.
bool names(const OptionSpec& option, const std::string& word) {
    return (option.shortName != nullptr && word == option.shortName) || word == option.longName;
}

}  // namespace

// A label is two spaces, then the short name and a comma or four spaces in its place, then the
// long name and the argument; for example "-o", "--output", "PATH" gives the 19-character "  -o,
// --output PATH".
std::string CommandSpec::helpText() const {
    std::string text = usage;
    for (const OptionSpec& option : options) {
        // The + 2 keeps at least two spaces between a name and its help: with helpColumn 22, 19 +
        // 2 fits and the label is padded to 22, while train's 23-character "--background FILE"
        // label gives 25 and moves its help to the next line.
        std::string label = std::string("  ") + (option.shortName ? std::string(option.shortName) + ", " : "    ") +
                            option.longName + (option.argument ? std::string(" ") + option.argument : "");
        // A name too long for its column has its help on the next line.
        if (label.size() + 2 > helpColumn) label += "\n" + std::string(helpColumn, ' ');
        else label.resize(helpColumn, ' ');
        text += label;
        // Splits the help at each '\n'; every line after the first is indented by helpColumn
        // spaces so it lines up under the first, and the last piece ends the entry with a newline.
        for (const char* line = option.help;;) {
            const char* end = std::strchr(line, '\n');
            if (end == nullptr) {
                text += std::string(line) + "\n";
                break;
            }
            text += std::string(line, end) + "\n" + std::string(helpColumn, ' ');
            line = end + 1;
        }
    }
    return text;
}

// Returns the first flag in list order that the word names; an option that takes a value never
// matches here, even when the word is its name.
const OptionSpec* CommandSpec::flag(const std::string& word) const {
    for (const OptionSpec& option : options)
        if (option.argument == nullptr && names(option, word)) return &option;
    return nullptr;
}

// Counterpart of flag: only options with an argument match, and a flag's name gives nullptr.
const OptionSpec* CommandSpec::withValue(const std::string& name) const {
    for (const OptionSpec& option : options)
        if (option.argument != nullptr && names(option, name)) return &option;
    return nullptr;
}

// Column 22 fits every train label but the 23-character "--background FILE", whose help therefore
// starts on the next line.
const CommandSpec& trainCommand() {
    static const CommandSpec spec{
        "train",
    "Usage: sorbel-eval train NOISE.wav -o PROFILE.bin [OPTIONS]\n"
    "\n"
    "Splits the recording into blocks, mixes them to mono, trains on the first blocks as the\n"
    "program's automatic training does, writes the profile file and prints a summary.\n"
    "\n"
    "Options:\n",
        {
            {"-o", "--output", "PATH", "profile file to write (required)"},
            {nullptr, "--background", "FILE",
             "a take of the user's room (about 20 s of talking, the game's sound):\n"
             "robust mode refuses what sounds nearer it than the noise; kept beside\n"
             "the profile in PATH.room, which 'detect' and 'evaluate' load with it"},
            {nullptr, "--block", "N", "frames a block, up to 1048576 (default 480)"},
            {nullptr, "--blocks", "N", "blocks to train on (default 150)"},
            {nullptr, "--fft", "N", "FFT size, a power of two up to 131072 (default 2048)"},
            {"-v", "--verbose", nullptr, "log the detector's debug lines on standard error"},
            {"-h", "--help", nullptr, "show this text"},
        },
        22};
    return spec;
}

// Uses the shared list alone; its longest label, "--min-duration MS" with its indent, is 23
// characters, so column 26 keeps every help on the line of its name.
const CommandSpec& detectCommand() {
    static const CommandSpec spec{
        "detect",
    "Usage: sorbel-eval detect --profile PROFILE.bin [OPTIONS] FILE.wav...\n"
    "\n"
    "Replays each file block by block through the detector and the trigger state machine at the\n"
    "file's own rate, and prints onsets, detections and triggers with their time in the file,\n"
    "then a summary line a file. A file that cannot be read is reported and skipped.\n"
    "\n"
    "Options:\n",
        kReplayOptions,
        26};
    return spec;
}

// --labels and --no-holds come before the shared options in help and lookups; at column 26 every
// label here still fits beside its help.
const CommandSpec& evaluateCommand() {
    static const CommandSpec spec{
        "evaluate",
    "Usage: sorbel-eval evaluate --profile PROFILE.bin --labels LABELS.txt [OPTIONS] TAKE.wav\n"
    "       sorbel-eval evaluate --profile PROFILE.bin --no-holds [OPTIONS] FILE.wav...\n"
    "\n"
    "Replays the take as 'detect' does and scores its triggers against the holds marked in the\n"
    "label file, Audacity's label format: one hold a line, \"START<TAB>END<TAB>TEXT\" with the\n"
    "times in seconds (TEXT may be empty; blank lines are skipped). A label file with no holds\n"
    "scores a take that should fire nothing.\n"
    "\n"
    "A trigger counts for a hold when it fires from the hold's start up to the detection time\n"
    "(--min-duration) and one block after its end, since a run begun in the hold may fire just\n"
    "after it; a trigger in the windows of two holds counts for the earlier one. Every other\n"
    "trigger is a false trigger. Both the pipeline's trigger and the state machine's count, as\n"
    "each acts in the program.\n"
    "\n"
    "Prints each hold, caught or missed, its latency (start to first trigger) and how many times\n"
    "it fired; the false triggers with their times; and the totals: recall, holds that fired more\n"
    "than once, false triggers per hour of the take, median and 95th percentile (nearest rank)\n"
    "latency. A label file that cannot be read, is a folder, is larger than 4 MiB or has a\n"
    "malformed line is an error (status 1). Control characters and bytes that are not UTF-8 in a\n"
    "label are printed as \\xNN.\n"
    "\n"
    "With --no-holds, each file is a recording that should fire nothing (speech, music, a game's\n"
    "sounds): every trigger is a false trigger. Prints each file's false triggers with their\n"
    "times, then a table of the files with their length, false triggers and false triggers per\n"
    "hour, and the totals over all files. A file that cannot be read to its end is reported and\n"
    "the others still run (status 1).\n"
    "\n"
    "Options:\n",
        followedByReplayOptions({
            {"-l", "--labels", "PATH", "label file of the take's holds (required without --no-holds)"},
            {nullptr, "--no-holds", nullptr, "the files hold nothing to catch; several files may follow"},
        }),
        26};
    return spec;
}

}  // namespace sorbel::tools
