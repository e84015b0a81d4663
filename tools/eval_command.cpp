/*
 * Implements the sorbel-eval subcommands: one trains a noise profile from a recording, and two
 * replay recordings through the detector, either to list events or to score them. run picks the
 * subcommand. train parses its own options, feeds blocks of a WAV file to an FFTNoiseDetector and
 * writes the profile. detect and evaluate share two helpers: parseReplayOptions, which refuses an
 * unloadable profile before any file, and replay, which streams a file through a ReplaySession and
 * hands each new event to a callback. evaluate scores one take's triggers against a label file,
 * while evaluateNegatives counts every trigger as false across many files.
 */
#include "tools/eval_command.h"

#include <algorithm>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <optional>
#include <string>
#include <stdexcept>

#include "common/logger.h"
#include "common/text_encoding.h"
#include "common/version.h"
#include "detection/fft_noise_detector.h"
#include "tools/accuracy_report.h"
#include "tools/eval_command_line.h"
#include "tools/replay_session.h"
#include "tools/wav_block_reader.h"

namespace sorbel::tools {

namespace {

// Splits "--name=value" and "--name value"; returns the value, or nothing when it is missing.
class ArgumentCursor {
public:
    // The cursor keeps a reference to args, so args must outlive it.
    explicit ArgumentCursor(const std::vector<std::string>& args) : args_(args) {}
    bool done() const { return index_ >= args_.size(); }
    const std::string& next() { return args_[index_++]; }
    // "--name=value" is split in place, leaving name as "--name"; "--output=" gives an empty
    // value. Otherwise the next argument is taken whatever it looks like, so "--output --verbose"
    // makes "--verbose" the output. Only names starting with "--" are split.
    std::optional<std::string> valueFor(std::string& name) {
        if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            std::string value = name.substr(eq + 1);
            name.resize(eq);
            return value;
        }
        if (done()) return std::nullopt;
        return next();
    }

private:
    const std::vector<std::string>& args_;
    std::size_t index_ = 0;
};

// Accepts only text that from_chars reads whole. For std::size_t, "-1", "+5", "12x" and values
// past its range give nothing; for floats, "inf" and "nan" fail the finiteness check.
template <typename T>
std::optional<T> parseNumber(const std::string& text) {
    T value{};
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    if constexpr (std::is_floating_point_v<T>)
        if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// The pattern must take exactly one double. snprintf cuts off output longer than 63 characters.
std::string format(const char* pattern, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

// The largest FFT whose profile the profile file can hold (at most 100000 bins), and a block
// limit far above any capture block that keeps the decoding buffer's size sane.
constexpr std::size_t kMaxFft = 131072;
constexpr std::size_t kMaxBlock = 1048576;

// The usage error for a block or FFT size the tool cannot work with, or empty.
std::string sizeProblem(std::size_t block, std::size_t fft) {
    // fft & (fft - 1) clears the lowest set bit, so it is zero only for powers of two. 2048
    // passes, while 1000 fails because 1000 & 999 = 992; fft < 2 rules out 0 and 1. A block of 0
    // is refused by the option parsers, not here.
    if (fft < 2 || fft > kMaxFft || (fft & (fft - 1)) != 0)
        return "--fft must be a power of two from 2 to " + std::to_string(kMaxFft);
    if (block > kMaxBlock) return "--block must be at most " + std::to_string(kMaxBlock) + " frames";
    return {};
}

void setVerbose(bool verbose) {
    if (auto logger = common::getLogger()) logger->setLevel(verbose ? common::LogLevel::Debug : common::LogLevel::Warn);
}

}  // namespace

// Writes the message to err_ along with a pointer to the matching --help. A null command points at
// the top-level help.
int EvalCommand::usageError(const std::string& message, const char* command) {
    err_ << "sorbel-eval: " << message << "\n"
         << "Try 'sorbel-eval " << (command ? std::string(command) + " " : std::string()) << "--help'.\n";
    return kExitUsage;
}

// The first argument must name the subcommand and the rest are handed to it. An option placed
// before the subcommand is reported as an unknown command.
int EvalCommand::run(const std::vector<std::string>& args) {
    if (args.empty()) return usageError("missing command", nullptr);
    const std::string& command = args.front();
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "-h" || command == "--help" || command == "help") {
        out_ << kMainHelp;
        return kExitOk;
    }
    if (command == "--version") {
        out_ << "sorbel-eval " << kVersion << "\n";
        return kExitOk;
    }
    if (command == "train") return train(rest);
    if (command == "detect") return detect(rest);
    if (command == "evaluate") return evaluate(rest);
    return usageError("unknown command '" + command + "'", nullptr);
}

int EvalCommand::train(const std::vector<std::string>& args) {
    std::string input;
    std::string output;
    std::string background;
    // By default training uses 150 blocks of 480 frames, which is 72000 frames or 1.5 s at 48000
    // Hz, and an FFT size of 2048.
    std::size_t block = 480;
    std::size_t blocks = 150;
    std::size_t fft = 2048;
    bool verbose = false;

    const CommandSpec& spec = trainCommand();
    ArgumentCursor cursor(args);
    while (!cursor.done()) {
        std::string arg = cursor.next();
        // A lone "-" is not an option, so it is taken as the recording.
        if (arg.size() > 1 && arg[0] == '-') {
            // Options without a value are looked up first. Comparisons use the spec's long name,
            // so every spelling the spec matches acts the same.
            if (const OptionSpec* flag = spec.flag(arg)) {
                const std::string option = flag->longName;
                if (option == "--help") {
                    out_ << spec.helpText();
                    return kExitOk;
                }
                if (option == "--verbose") verbose = true;
                continue;
            }
            std::string name = arg;
            const auto value = cursor.valueFor(name);
            const OptionSpec* known = spec.withValue(name);
            if (!known) return usageError("unknown option '" + name + "'", "train");
            if (!value) return usageError("option '" + name + "' needs a value", "train");
            const std::string option = known->longName;
            if (option == "--output") {
                output = *value;
                continue;
            }
            if (option == "--background") {
                background = *value;
                continue;
            }
            const auto number = parseNumber<std::size_t>(*value);
            // Zero is refused for every number option here, so block, blocks and fft are never 0.
            if (!number || *number == 0) return usageError("'" + name + "' needs a positive whole number", "train");
            if (option == "--block") block = *number;
            if (option == "--blocks") blocks = *number;
            if (option == "--fft") fft = *number;
        } else if (input.empty()) {
            input = arg;
        } else {
            return usageError("train takes one recording, got a second: '" + arg + "'", "train");
        }
    }
    // These checks run in order, so only the first problem is reported.
    if (input.empty()) return usageError("missing the noise recording", "train");
    if (output.empty()) return usageError("missing --output PROFILE.bin", "train");
    if (const std::string problem = sizeProblem(block, fft); !problem.empty()) return usageError(problem, "train");
    setVerbose(verbose);

    WavBlockReader reader;
    if (!reader.open(common::pathFromUtf8(input))) {
        err_ << "sorbel-eval: cannot read '" << input << "': " << reader.error() << "\n";
        return kExitFailure;
    }
    // The detector is built at the recording's own sample rate, with the chosen FFT size.
    detection::FFTNoiseDetector detector(reader.sampleRate(), fft);
    detector.startTraining();
    std::vector<float> samples;
    std::size_t given = 0;
    // Reading stops after blocks blocks or at the end of the recording, whichever comes first; a
    // short file trains on fewer blocks.
    while (given < blocks && reader.read(block, samples) > 0) {
        // Such samples would give a profile that neither tool can load again.
        if (!std::all_of(samples.begin(), samples.end(), [](float v) { return std::isfinite(v); })) {
            err_ << "sorbel-eval: cannot train on '" << input << "': block " << given + 1
                 << " holds samples that are not finite numbers (infinity or NaN)\n";
            return kExitFailure;
        }
        detector.addTrainingSample(samples.data(), samples.size());
        ++given;
    }
    // read() returning 0 can mean either the end or a failure; the reader's error tells them
    // apart.
    if (!reader.error().empty()) {
        err_ << "sorbel-eval: cannot read '" << input << "': " << reader.error() << "\n";
        return kExitFailure;
    }
    const std::size_t accepted = detector.getCollectedTrainingSamples();
    // Fewer than 5 accepted blocks is reported as too little signal; any other failure is put down
    // to figures out of range.
    if (!detector.finishTraining()) {
        if (accepted < 5)
            err_ << "sorbel-eval: training failed: " << accepted << " of " << given
                 << " blocks carried signal, at least 5 are needed\n";
        else
            err_ << "sorbel-eval: training failed: the figures came out of range (samples far outside -1..1?)\n";
        return kExitFailure;
    }
    std::size_t roomSounds = 0;
    if (!background.empty()) {
        WavBlockReader room;
        if (!room.open(common::pathFromUtf8(background))) {
            err_ << "sorbel-eval: cannot read '" << background << "': " << room.error() << "\n";
            return kExitFailure;
        }
        if (room.sampleRate() != reader.sampleRate()) {
            err_ << "sorbel-eval: the background take '" << background << "' is at " << room.sampleRate()
                 << " Hz, the noise at " << reader.sampleRate() << " Hz; record both at one rate\n";
            return kExitFailure;
        }
        // The whole background take is read into memory and given to learnRoom in one piece,
        // together with the block size.
        std::vector<float> take;
        while (room.read(block, samples) > 0) take.insert(take.end(), samples.begin(), samples.end());
        if (!room.error().empty()) {
            err_ << "sorbel-eval: cannot read '" << background << "': " << room.error() << "\n";
            return kExitFailure;
        }
        if (!std::all_of(take.begin(), take.end(), [](float v) { return std::isfinite(v); })) {
            err_ << "sorbel-eval: cannot learn the room from '" << background
                 << "': it holds samples that are not finite numbers (infinity or NaN)\n";
            return kExitFailure;
        }
        if (!detector.learnRoom(take.data(), take.size(), block)) {
            err_ << "sorbel-eval: cannot learn the room from '" << background << "': it holds no sound\n";
            return kExitFailure;
        }
        roomSounds = detector.getRoomSpectra();
    }
    // The profile is saved only after the optional room step, so a failing background leaves
    // nothing written.
    if (!detector.saveTrainingData(common::pathFromUtf8(output))) {
        err_ << "sorbel-eval: cannot write the profile to '" << output << "'\n";
        return kExitFailure;
    }

    const detection::ProfileSummary s = detector.getProfileSummary();
    out_ << "trained on " << input << ": " << given << " blocks of " << block << " frames at " << reader.sampleRate()
         << " Hz, " << reader.channels() << (reader.channels() == 1 ? " channel" : " channels") << ", " << accepted
         << " accepted\n";
    out_ << "profile " << output << ": " << s.profileSize << " bins, FFT " << fft << "\n";
    // The energy threshold is also shown as 10·log10 dB; 0.1 is -10 dB, the level the note below
    // warns about.
    out_ << "  energy threshold       " << s.energyThreshold << " (" << format("%.1f", 10.0 * std::log10(s.energyThreshold))
         << " dB)\n";
    out_ << "  energy min threshold   " << s.energyMinThreshold << "\n";
    out_ << "  energy CV threshold    " << s.energyCvThreshold << "\n";
    out_ << "  correlation threshold  " << s.correlationThreshold << "\n";
    out_ << "  flatness threshold     " << s.flatnessThreshold << "\n";
    if (roomSounds > 0)
        out_ << "room " << output << ".room: " << roomSounds << " sounds of " << background
             << " nearest the noise; robust mode refuses what is nearer them\n";
    if (s.energyThreshold <= 0.1f)
        out_ << "note: the training level is at or below -10 dB; quieter noises than about -10 dB open no onset, "
                "so this noise may never be detected\n";
    return kExitOk;
}

// Returns an exit status when the command should stop here, for help, a usage error or a refused
// profile. Returns nothing when the replay should go on. options is filled in as the arguments are
// read.
std::optional<int> EvalCommand::parseReplayOptions(const std::vector<std::string>& args, const char* command,
                                                   ReplayOptions& options) {
    // The command name picks the spec, so one parser accepts different options for detect and
    // evaluate.
    const bool labelled = std::string(command) == "evaluate";
    const CommandSpec& spec = labelled ? evaluateCommand() : detectCommand();
    ArgumentCursor cursor(args);
    bool optionsDone = false;
    while (!cursor.done()) {
        std::string arg = cursor.next();
        // After "--" every argument is a file, even one that starts with '-'.
        if (!optionsDone && arg == "--") {
            optionsDone = true;
            continue;
        }
        if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
            if (const OptionSpec* flag = spec.flag(arg)) {
                const std::string option = flag->longName;
                if (option == "--help") {
                    out_ << spec.helpText();
                    return kExitOk;
                }
                if (option == "--verbose") options.verbose = true;
                if (option == "--no-holds") options.noHolds = true;
                continue;
            }
            std::string name = arg;
            const auto value = cursor.valueFor(name);
            const OptionSpec* known = spec.withValue(name);
            if (!known) return usageError("unknown option '" + name + "'", command);
            if (!value) return usageError("option '" + name + "' needs a value", command);
            const std::string option = known->longName;
            if (option == "--labels") {
                options.labels = *value;
            } else if (option == "--profile") {
                options.profile = *value;
            } else if (option == "--mode") {
                const auto mode = detection::parseDetectionMode(*value);
                if (!mode) return usageError("'--mode' must be standard or robust, not '" + *value + "'", command);
                options.settings.mode = *mode;
            } else if (option == "--threshold") {
                // Any finite number is accepted as a threshold, negative ones included.
                const auto number = parseNumber<float>(*value);
                if (!number) return usageError("'--threshold' needs a number", command);
                options.settings.threshold = *number;
            } else {
                const auto number = parseNumber<std::size_t>(*value);
                const bool positive = option == "--block" || option == "--fft";
                // Values are capped at the largest int so the casts below cannot overflow.
                // --min-duration and --cooldown may be 0; --block and --fft may not.
                if (!number || (positive && *number == 0) || *number > static_cast<std::size_t>(std::numeric_limits<int>::max()))
                    return usageError("'" + name + "' needs a " + (positive ? "positive" : "non-negative") +
                                          " whole number",
                                      command);
                if (option == "--min-duration") options.settings.minDurationMs = static_cast<int>(*number);
                if (option == "--cooldown") options.settings.cooldownMs = static_cast<std::int64_t>(*number);
                if (option == "--block") options.block = *number;
                if (option == "--fft") options.settings.fftSize = *number;
            }
        } else {
            options.files.push_back(arg);
        }
    }
    // These checks run in order, so a missing profile is reported before missing labels or files.
    if (options.profile.empty()) return usageError("missing --profile PROFILE.bin", command);
    if (options.noHolds && !options.labels.empty())
        return usageError("--no-holds and --labels do not go together: a label file marks holds", command);
    // evaluate needs labels unless --no-holds is given. With labels it scores exactly one take;
    // with --no-holds, and in detect, many files are accepted.
    if (labelled && !options.noHolds && options.labels.empty())
        return usageError("missing --labels LABELS.txt (or --no-holds for recordings that should fire nothing)", command);
    if (options.files.empty())
        return usageError(labelled && !options.noHolds ? "missing the take to replay" : "missing the recordings to replay",
                          command);
    if (labelled && !options.noHolds && options.files.size() > 1)
        return usageError("evaluate takes one take, got a second: '" + options.files[1] + "'", command);
    if (const std::string problem = sizeProblem(options.block, options.settings.fftSize); !problem.empty())
        return usageError(problem, command);
    setVerbose(options.verbose);

    // Refuse a bad profile once, before any file. Loading is the same in every mode.
    detection::FFTNoiseDetector probe(48000, options.settings.fftSize);
    // The probe's 48000 Hz only serves this check. Each file loads the profile again at its own
    // rate in replay, and can still be refused there.
    if (!probe.loadTrainingData(common::pathFromUtf8(options.profile))) {
        err_ << "sorbel-eval: cannot use the profile '" << options.profile << "'\n";
        return kExitFailure;
    }
    return std::nullopt;
}

EvalCommand::ReplayRun EvalCommand::replay(const std::string& file, const ReplayOptions& options,
                                          const std::function<void(const ReplayEvent&)>& onEvent) {
    // The session is built at each file's sample rate, so opening the file and loading the profile
    // both happen per file. Each failure sets its own outcome, so callers can tell a bad file from
    // a bad profile.
    ReplayRun run;
    WavBlockReader reader;
    if (!reader.open(common::pathFromUtf8(file))) {
        err_ << "sorbel-eval: cannot read '" << file << "': " << reader.error() << "\n";
        run.outcome = ReplayRun::Outcome::Unopened;
        return run;
    }
    ReplaySession session(reader.sampleRate(), options.settings);
    if (!session.loadProfile(common::pathFromUtf8(options.profile))) {
        err_ << "sorbel-eval: cannot use the profile '" << options.profile << "'\n";
        run.outcome = ReplayRun::Outcome::ProfileRefused;
        return run;
    }
    // The length is frames divided by rate, so 96000 frames at 48000 Hz prints 2.000 s.
    out_ << "== " << file << " (" << reader.sampleRate() << " Hz, " << reader.channels()
         << (reader.channels() == 1 ? " channel, " : " channels, ")
         << format("%.3f", static_cast<double>(reader.frames()) / reader.sampleRate()) << " s, "
         << detection::detectionModeName(session.mode()) << " mode)\n";
    // seen counts the events already passed on. After each block only the new ones go to onEvent,
    // in order and once each.
    std::size_t seen = 0;
    std::vector<float> samples;
    while (reader.read(options.block, samples) > 0) {
        session.feed(samples.data(), samples.size());
        for (const auto& events = session.events(); seen < events.size(); ++seen) onEvent(events[seen]);
    }
    // The summary is taken even when reading fails, and covers what was read. blockSeconds is one
    // block in seconds: 480 frames at 48000 Hz is 0.01 s.
    run.summary = session.summary();
    run.blockSeconds = static_cast<double>(options.block) / reader.sampleRate();
    if (!reader.error().empty()) {
        err_ << "sorbel-eval: cannot read '" << file << "' to its end: " << reader.error() << "\n";
        run.outcome = ReplayRun::Outcome::CutShort;
    }
    return run;
}

int EvalCommand::detect(const std::vector<std::string>& args) {
    ReplayOptions options;
    // A status from the parser ends the command before any file is replayed.
    if (const auto status = parseReplayOptions(args, "detect", options)) return *status;

    int status = kExitOk;
    for (const std::string& file : options.files) {
        const ReplayRun run = replay(file, options, [this](const ReplayEvent& e) {
            out_ << format("%10.3f", e.seconds) << "  " << eventName(e.kind);
            if (e.kind == ReplayEvent::Kind::Onset) out_ << format(" %.1f dB", e.value);
            out_ << "\n";
        });
        // A refused profile ends the whole run. An unreadable or cut-short file marks the exit as
        // failed, but the other files still run; only a file that could not be opened gets no
        // summary.
        if (run.outcome == ReplayRun::Outcome::ProfileRefused) return kExitFailure;
        if (run.outcome != ReplayRun::Outcome::Whole) status = kExitFailure;
        if (run.outcome == ReplayRun::Outcome::Unopened) continue;
        const ReplaySummary& s = run.summary;
        out_ << "summary " << file << ": " << s.triggers() << (s.triggers() == 1 ? " trigger" : " triggers")
             << " (state machine " << s.stateMachineTriggers << ", pipeline " << s.pipelineTriggers << "), detected "
             << format("%.3f", s.detectedSeconds) << " s of " << format("%.3f", s.seconds) << " s\n";
        // Flushing per file makes each file's report appear as soon as that file is done.
        out_.flush();
    }
    return status;
}

int EvalCommand::evaluate(const std::vector<std::string>& args) {
    ReplayOptions options;
    if (const auto status = parseReplayOptions(args, "evaluate", options)) return *status;
    // With --no-holds no label file is loaded, and every file is scored for false triggers only.
    if (options.noHolds) return evaluateNegatives(options);
    const LabelFile labels = loadHoldLabels(common::pathFromUtf8(options.labels));
    if (!labels.error.empty()) {
        err_ << "sorbel-eval: " << labels.error << "\n";
        return kExitFailure;
    }

    const std::string& file = options.files.front();
    std::vector<Trigger> triggers;
    // Only the two trigger kinds are scored; onsets and other events are ignored.
    const ReplayRun run = replay(file, options, [&triggers](const ReplayEvent& e) {
        if (e.kind == ReplayEvent::Kind::PipelineTrigger || e.kind == ReplayEvent::Kind::StateMachineTrigger)
            triggers.push_back({e.seconds, eventName(e.kind)});
    });
    // A take cut short would be scored as if its end were silent.
    if (run.outcome != ReplayRun::Outcome::Whole) return kExitFailure;

    // The window after a hold's end allows for the minimum duration plus one block. With
    // --min-duration 300 and 480-frame blocks at 48000 Hz, grace is 0.3 + 0.01 = 0.31 s.
    const double grace = options.settings.minDurationMs / 1000.0 + run.blockSeconds;
    const AccuracyReport r = scoreTake(labels.holds, triggers, grace, run.summary.seconds);
    out_ << r.holds.size() << (r.holds.size() == 1 ? " hold" : " holds") << " from " << options.labels
         << "; a trigger counts for a hold up to " << format("%.3f", grace) << " s after its end\n";
    if (!r.holds.empty()) out_ << "hold      start        end  result    latency  triggers  label\n";
    for (std::size_t i = 0; i < r.holds.size(); ++i) {
        const HoldScore& h = r.holds[i];
        // Label text goes through printableLabel because it comes from a hand-made file. Trigger
        // kinds come from eventName and are printed as they are.
        out_ << std::setw(4) << i + 1 << format("%11.3f", h.hold.start) << format("%11.3f", h.hold.end)
             << (h.caught() ? "  caught" + format("%9.3f s", h.latency()) : std::string("  missed        - "))
             << std::setw(10) << h.triggers.size() << "  " << printableLabel(h.hold.text);
        if (h.triggers.size() > 1) {
            out_ << "  (fired at";
            for (const Trigger& t : h.triggers) out_ << format(" %.3f", t.seconds);
            out_ << ")";
        }
        out_ << "\n";
    }
    out_ << "false triggers: " << r.falseTriggers.size() << "\n";
    for (const Trigger& t : r.falseTriggers) out_ << format("%10.3f", t.seconds) << "  " << t.kind << "\n";

    out_ << "totals:\n  recall           ";
    if (r.recall)
        out_ << r.caught << " of " << r.holds.size() << " holds (" << format("%.1f", 100.0 * *r.recall) << "%)\n";
    else
        out_ << "- (no holds)\n";
    out_ << "  repeated         " << r.repeated << (r.repeated == 1 ? " hold" : " holds") << " fired more than once\n";
    out_ << "  false triggers   " << r.falseTriggers.size() << " in " << format("%.3f", r.seconds) << " s ("
         << format("%.1f", r.falseTriggersPerHour) << " per hour)\n";
    out_ << "  latency          ";
    // scoreTake sets p95Latency together with medianLatency, so it is present here.
    if (r.medianLatency)
        out_ << "median " << format("%.3f", *r.medianLatency) << " s, p95 " << format("%.3f", *r.p95Latency) << " s\n";
    else
        out_ << "- (nothing caught)\n";
    // The exit code is kExitOk however poor the score; only usage, profile and reading failures
    // change it.
    return kExitOk;
}

int EvalCommand::evaluateNegatives(const ReplayOptions& options) {
    struct FileResult {
        std::string file;
        double seconds = 0.0;
        std::size_t falseTriggers = 0;
    };
    std::vector<FileResult> results;
    int status = kExitOk;
    for (const std::string& file : options.files) {
        std::vector<Trigger> triggers;
        // Only pipeline and state-machine triggers are collected, as in evaluate.
        const ReplayRun run = replay(file, options, [&triggers](const ReplayEvent& e) {
            if (e.kind == ReplayEvent::Kind::PipelineTrigger || e.kind == ReplayEvent::Kind::StateMachineTrigger)
                triggers.push_back({e.seconds, eventName(e.kind)});
        });
        // A refused profile ends the run at once. Any other failure marks the exit and leaves the
        // file out of the table and the totals.
        if (run.outcome == ReplayRun::Outcome::ProfileRefused) return kExitFailure;
        // A file cut short would be counted as if its end were silent.
        if (run.outcome != ReplayRun::Outcome::Whole) {
            status = kExitFailure;
            continue;
        }
        // With no holds every trigger is false, so the grace of 0 has no effect.
        const AccuracyReport r = scoreTake({}, triggers, 0.0, run.summary.seconds);
        out_ << "false triggers: " << r.falseTriggers.size() << "\n";
        for (const Trigger& t : r.falseTriggers) out_ << format("%10.3f", t.seconds) << "  " << t.kind << "\n";
        out_.flush();
        results.push_back({file, r.seconds, r.falseTriggers.size()});
    }

    // The first column is as wide as the longest file name, and at least as wide as the heading
    // "file".
    std::size_t width = 4;
    for (const FileResult& r : results) width = std::max(width, r.file.size());
    // A zero-length file gives 0 rather than a division by zero. The totals use the summed counts
    // and seconds, so 2 triggers in 1800 s give 4.0 per hour.
    const auto perHour = [](std::size_t count, double seconds) {
        return seconds > 0.0 ? static_cast<double>(count) * 3600.0 / seconds : 0.0;
    };
    out_ << "files:\n  " << std::left << std::setw(static_cast<int>(width)) << "file" << std::right
         << "      length  false triggers  per hour\n";
    double seconds = 0.0;
    std::size_t falseTriggers = 0;
    // Each row is padded to the shared width so the numbers line up under the heading.
    for (const FileResult& r : results) {
        out_ << "  " << std::left << std::setw(static_cast<int>(width)) << r.file << std::right
             << format("%10.1f s", r.seconds) << std::setw(16) << r.falseTriggers
             << format("%10.1f", perHour(r.falseTriggers, r.seconds)) << "\n";
        seconds += r.seconds;
        falseTriggers += r.falseTriggers;
    }
    out_ << "totals:\n  false triggers   " << falseTriggers << " in " << format("%.3f", seconds) << " s ("
         << format("%.1f", perHour(falseTriggers, seconds)) << " per hour) over " << results.size()
         << (results.size() == 1 ? " file\n" : " files\n");
    return status;
}

}  // namespace sorbel::tools
