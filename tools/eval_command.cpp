#include "tools/eval_command.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <stdexcept>

#include "common/logger.h"
#include "detection/fft_noise_detector.h"
#include "tools/replay_session.h"
#include "tools/wav_block_reader.h"

namespace sorbel::tools {

namespace {

constexpr const char* kMainHelp =
    "Usage: sorbel-eval COMMAND [OPTIONS]\n"
    "\n"
    "Checks a noise profile against recordings, offline, with the detector and trigger logic\n"
    "of the desktop program.\n"
    "\n"
    "Commands:\n"
    "  train    build a profile file from a recording of the noise\n"
    "  detect   replay recordings against a profile and print what fires and when\n"
    "\n"
    "Run 'sorbel-eval COMMAND --help' for the options of a command.\n"
    "Exit status: 0 success, 1 a file could not be read or written or training failed, 2 bad usage.\n";

constexpr const char* kTrainHelp =
    "Usage: sorbel-eval train NOISE.wav -o PROFILE.bin [OPTIONS]\n"
    "\n"
    "Splits the recording into blocks, mixes them to mono, trains on the first blocks as the\n"
    "program's automatic training does, writes the profile file and prints a summary.\n"
    "\n"
    "Options:\n"
    "  -o, --output PATH   profile file to write (required)\n"
    "      --block N       frames a block, up to 1048576 (default 480)\n"
    "      --blocks N      blocks to train on (default 150)\n"
    "      --fft N         FFT size, a power of two up to 131072 (default 2048)\n"
    "  -v, --verbose       log the detector's debug lines on standard error\n"
    "  -h, --help          show this text\n";

constexpr const char* kDetectHelp =
    "Usage: sorbel-eval detect --profile PROFILE.bin [OPTIONS] FILE.wav...\n"
    "\n"
    "Replays each file block by block through the detector and the trigger state machine at the\n"
    "file's own rate, and prints onsets, detections and triggers with their time in the file,\n"
    "then a summary line a file. A file that cannot be read is reported and skipped.\n"
    "\n"
    "Options:\n"
    "  -p, --profile PATH      profile file to judge against (required)\n"
    "      --threshold X       state machine threshold, the configuration's sensitivity (default 0.7)\n"
    "      --min-duration MS   minimum detection duration (default 300)\n"
    "      --cooldown MS       state machine cool-down (default 300)\n"
    "      --block N           frames a block, up to 1048576 (default 480)\n"
    "      --fft N             FFT size, a power of two up to 131072 (default 2048)\n"
    "  -v, --verbose           log the detector's debug lines on standard error\n"
    "  -h, --help              show this text\n";

// Splits "--name=value" and "--name value"; returns the value, or nothing when it is missing.
class ArgumentCursor {
public:
    explicit ArgumentCursor(const std::vector<std::string>& args) : args_(args) {}
    bool done() const { return index_ >= args_.size(); }
    const std::string& next() { return args_[index_++]; }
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
    if (fft < 2 || fft > kMaxFft || (fft & (fft - 1)) != 0)
        return "--fft must be a power of two from 2 to " + std::to_string(kMaxFft);
    if (block > kMaxBlock) return "--block must be at most " + std::to_string(kMaxBlock) + " frames";
    return {};
}

void setVerbose(bool verbose) {
    if (auto logger = common::getLogger()) logger->setLevel(verbose ? common::LogLevel::Debug : common::LogLevel::Warn);
}

}  // namespace

int EvalCommand::usageError(const std::string& message, const char* command) {
    err_ << "sorbel-eval: " << message << "\n"
         << "Try 'sorbel-eval " << (command ? std::string(command) + " " : std::string()) << "--help'.\n";
    return kExitUsage;
}

int EvalCommand::run(const std::vector<std::string>& args) {
    if (args.empty()) return usageError("missing command", nullptr);
    const std::string& command = args.front();
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "-h" || command == "--help" || command == "help") {
        out_ << kMainHelp;
        return kExitOk;
    }
    if (command == "train") return train(rest);
    if (command == "detect") return detect(rest);
    return usageError("unknown command '" + command + "'", nullptr);
}

int EvalCommand::train(const std::vector<std::string>& args) {
    std::string input;
    std::string output;
    std::size_t block = 480;
    std::size_t blocks = 150;
    std::size_t fft = 2048;
    bool verbose = false;

    ArgumentCursor cursor(args);
    while (!cursor.done()) {
        std::string arg = cursor.next();
        if (arg.size() > 1 && arg[0] == '-') {
            if (arg == "-h" || arg == "--help") {
                out_ << kTrainHelp;
                return kExitOk;
            }
            if (arg == "-v" || arg == "--verbose") {
                verbose = true;
                continue;
            }
            std::string name = arg;
            const auto value = cursor.valueFor(name);
            if (name != "-o" && name != "--output" && name != "--block" && name != "--blocks" && name != "--fft")
                return usageError("unknown option '" + name + "'", "train");
            if (!value) return usageError("option '" + name + "' needs a value", "train");
            if (name == "-o" || name == "--output") {
                output = *value;
                continue;
            }
            const auto number = parseNumber<std::size_t>(*value);
            if (!number || *number == 0) return usageError("'" + name + "' needs a positive whole number", "train");
            if (name == "--block") block = *number;
            if (name == "--blocks") blocks = *number;
            if (name == "--fft") fft = *number;
        } else if (input.empty()) {
            input = arg;
        } else {
            return usageError("train takes one recording, got a second: '" + arg + "'", "train");
        }
    }
    if (input.empty()) return usageError("missing the noise recording", "train");
    if (output.empty()) return usageError("missing --output PROFILE.bin", "train");
    if (const std::string problem = sizeProblem(block, fft); !problem.empty()) return usageError(problem, "train");
    setVerbose(verbose);

    WavBlockReader reader;
    if (!reader.open(input)) {
        err_ << "sorbel-eval: cannot read '" << input << "': " << reader.error() << "\n";
        return kExitFailure;
    }
    detection::FFTNoiseDetector detector(reader.sampleRate(), fft);
    detector.startTraining();
    std::vector<float> samples;
    std::size_t given = 0;
    while (given < blocks && reader.read(block, samples) > 0) {
        detector.addTrainingSample(samples.data(), samples.size());
        ++given;
    }
    if (!reader.error().empty()) {
        err_ << "sorbel-eval: cannot read '" << input << "': " << reader.error() << "\n";
        return kExitFailure;
    }
    const std::size_t accepted = detector.getCollectedTrainingSamples();
    if (!detector.finishTraining()) {
        err_ << "sorbel-eval: training failed: " << accepted << " of " << given
             << " blocks carried signal, at least 5 are needed\n";
        return kExitFailure;
    }
    if (!detector.saveTrainingData(output)) {
        err_ << "sorbel-eval: cannot write the profile to '" << output << "'\n";
        return kExitFailure;
    }

    const detection::ProfileSummary s = detector.getProfileSummary();
    out_ << "trained on " << input << ": " << given << " blocks of " << block << " frames at " << reader.sampleRate()
         << " Hz, " << reader.channels() << (reader.channels() == 1 ? " channel" : " channels") << ", " << accepted
         << " accepted\n";
    out_ << "profile " << output << ": " << s.profileSize << " bins, FFT " << fft << "\n";
    out_ << "  energy threshold       " << s.energyThreshold << " (" << format("%.1f", 10.0 * std::log10(s.energyThreshold))
         << " dB)\n";
    out_ << "  energy min threshold   " << s.energyMinThreshold << "\n";
    out_ << "  energy CV threshold    " << s.energyCvThreshold << "\n";
    out_ << "  correlation threshold  " << s.correlationThreshold << "\n";
    out_ << "  flatness threshold     " << s.flatnessThreshold << "\n";
    if (s.energyThreshold <= 0.1f)
        out_ << "note: the training level is at or below -10 dB; quieter noises than about -10 dB open no onset, "
                "so this noise may never be detected\n";
    return kExitOk;
}

int EvalCommand::detect(const std::vector<std::string>& args) {
    std::string profile;
    std::vector<std::string> files;
    ReplaySettings settings;
    std::size_t block = 480;
    bool verbose = false;

    ArgumentCursor cursor(args);
    bool optionsDone = false;
    while (!cursor.done()) {
        std::string arg = cursor.next();
        if (!optionsDone && arg == "--") {
            optionsDone = true;
            continue;
        }
        if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
            if (arg == "-h" || arg == "--help") {
                out_ << kDetectHelp;
                return kExitOk;
            }
            if (arg == "-v" || arg == "--verbose") {
                verbose = true;
                continue;
            }
            std::string name = arg;
            const auto value = cursor.valueFor(name);
            const bool known = name == "-p" || name == "--profile" || name == "--threshold" ||
                               name == "--min-duration" || name == "--cooldown" || name == "--block" || name == "--fft";
            if (!known) return usageError("unknown option '" + name + "'", "detect");
            if (!value) return usageError("option '" + name + "' needs a value", "detect");
            if (name == "-p" || name == "--profile") {
                profile = *value;
            } else if (name == "--threshold") {
                const auto number = parseNumber<float>(*value);
                if (!number) return usageError("'--threshold' needs a number", "detect");
                settings.threshold = *number;
            } else {
                const auto number = parseNumber<std::size_t>(*value);
                const bool positive = name == "--block" || name == "--fft";
                if (!number || (positive && *number == 0) || *number > static_cast<std::size_t>(std::numeric_limits<int>::max()))
                    return usageError("'" + name + "' needs a " + (positive ? "positive" : "non-negative") +
                                          " whole number",
                                      "detect");
                if (name == "--min-duration") settings.minDurationMs = static_cast<int>(*number);
                if (name == "--cooldown") settings.cooldownMs = static_cast<std::int64_t>(*number);
                if (name == "--block") block = *number;
                if (name == "--fft") settings.fftSize = *number;
            }
        } else {
            files.push_back(arg);
        }
    }
    if (profile.empty()) return usageError("missing --profile PROFILE.bin", "detect");
    if (files.empty()) return usageError("missing the recordings to replay", "detect");
    if (const std::string problem = sizeProblem(block, settings.fftSize); !problem.empty())
        return usageError(problem, "detect");
    setVerbose(verbose);

    {
        // Refuse a bad profile once, before any file.
        detection::FFTNoiseDetector probe(48000, settings.fftSize);
        if (!probe.loadTrainingData(profile)) {
            err_ << "sorbel-eval: cannot use the profile '" << profile << "'\n";
            return kExitFailure;
        }
    }

    int status = kExitOk;
    for (const std::string& file : files) {
        WavBlockReader reader;
        if (!reader.open(file)) {
            err_ << "sorbel-eval: cannot read '" << file << "': " << reader.error() << "\n";
            status = kExitFailure;
            continue;
        }
        ReplaySession session(reader.sampleRate(), settings);
        if (!session.loadProfile(profile)) {
            err_ << "sorbel-eval: cannot use the profile '" << profile << "'\n";
            return kExitFailure;
        }
        out_ << "== " << file << " (" << reader.sampleRate() << " Hz, " << reader.channels()
             << (reader.channels() == 1 ? " channel, " : " channels, ")
             << format("%.3f", static_cast<double>(reader.frames()) / reader.sampleRate()) << " s)\n";
        std::size_t printed = 0;
        std::vector<float> samples;
        while (reader.read(block, samples) > 0) {
            session.feed(samples.data(), samples.size());
            const auto& events = session.events();
            for (; printed < events.size(); ++printed) {
                const ReplayEvent& e = events[printed];
                out_ << format("%10.3f", e.seconds) << "  " << eventName(e.kind);
                if (e.kind == ReplayEvent::Kind::Onset) out_ << format(" %.1f dB", e.value);
                out_ << "\n";
            }
        }
        if (!reader.error().empty()) {
            err_ << "sorbel-eval: cannot read '" << file << "' to its end: " << reader.error() << "\n";
            status = kExitFailure;
        }
        const ReplaySummary& s = session.summary();
        out_ << "summary " << file << ": " << s.triggers() << (s.triggers() == 1 ? " trigger" : " triggers")
             << " (state machine " << s.stateMachineTriggers << ", pipeline " << s.pipelineTriggers << "), detected "
             << format("%.3f", s.detectedSeconds) << " s of " << format("%.3f", s.seconds) << " s\n";
        out_.flush();
    }
    return status;
}

}  // namespace sorbel::tools
