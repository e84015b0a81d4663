/*
 * Checks the sorbel-eval tool from outside and from inside: commands run either as the built
 * program in a process of its own or through EvalCommand with string streams, on recordings copied
 * once into a temporary folder the whole suite shares, and small parsers pull event times and
 * summary figures out of the printed reports. When the recordings are missing, the suite setup
 * records why and each test fails with that message before its body runs. Further tests cover
 * label-file parsing, the scoring of triggers against labeled holds, and WAV and label files the
 * tests write themselves, one of which never ends.
 */
#ifdef _WIN32
#include <windows.h>

#include <thread>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "common/version.h"
#include "support/built_path.h"
#include "support/run_program.h"
#include "support/test_signals.h"
#include "tools/accuracy_report.h"
#include "tools/eval_command.h"

namespace sorbel::tools {
namespace {

// One command's exit status and both output streams; runTool and runInProcess fill it alike, so
// the case tables below check either the same way.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Recordings made on the build host with sox and espeak-ng before the test runs (the CTest
// fixture sorbel_eval_recordings, tests/tools/make_eval_recordings.sh), copied into a folder of
// the test's own where the tool's outputs go too.
class SorbelEval : public ::testing::Test {
protected:
    // Runs once before the suite's first test. dir_ and setupError_ are static heap objects, so
    // the copied recordings stay for every test until TearDownTestSuite; the folder is made even
    // when the recordings are missing, so path() keeps working.
    static void SetUpTestSuite() {
        dir_ = new testing::TempDir();
        const std::filesystem::path recordings = testing::builtPath(SORBEL_EVAL_RECORDINGS);
        // Without the 'complete' entry the recordings folder counts as having none; nothing is
        // copied and every test then fails in SetUp.
        if (!std::filesystem::exists(recordings / "complete")) {
            setupError_ = new std::string("no recordings in " + recordings.string() +
                                          ": run the test through ctest (its fixture makes them) or "
                                          "tests/tools/make_eval_recordings.sh first");
            return;
        }
        // Only .wav files are copied; the tool's profiles, logs and label files are written beside
        // them in the same folder.
        for (const auto& entry : std::filesystem::directory_iterator(recordings))
            if (entry.path().extension() == ".wav") std::filesystem::copy_file(entry.path(), *dir_ / entry.path().filename().string());
    }
    static void TearDownTestSuite() {
        // Deleting the TempDir removes the folder with everything the tests wrote into it.
        delete dir_;
        dir_ = nullptr;
        delete setupError_;
        setupError_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp stops the test before its body, so each test reports the
        // missing recordings instead of failing on absent files.
        if (setupError_) FAIL() << *setupError_;
    }

    // Valid only between SetUpTestSuite and TearDownTestSuite, since it dereferences dir_.
    static std::string path(const std::string& name) { return (*dir_ / name).string(); }

    // The built program in a process of its own, as a user runs it.
    static ToolRun runTool(const std::vector<std::string>& args) {
        // Runs the built program with two file paths in the test folder for its output, and passes
        // back its status with the text it printed.
        const auto run = testing::runProgram(testing::builtPath(SORBEL_EVAL_PATH), args, path("stdout.txt"),
                                             path("stderr.txt"));
        return {run.status, run.out, run.err};
    }

    // Calls EvalCommand::run directly with string streams, so the status is the method's return
    // value and nothing crosses a process boundary or a real command line.
    static ToolRun runInProcess(const std::vector<std::string>& args) {
        std::ostringstream out, err;
        EvalCommand command(out, err);
        ToolRun run;
        run.status = command.run(args);
        run.out = out.str();
        run.err = err.str();
        return run;
    }

    static testing::TempDir* dir_;
    static std::string* setupError_;
};

testing::TempDir* SorbelEval::dir_ = nullptr;
std::string* SorbelEval::setupError_ = nullptr;

// Time of the first event line with this text in the block of one file, or -1.
double eventTime(const std::string& report, const std::string& file, const std::string& event) {
    // Starts at the first '== FILE' heading and reads that block's lines up to the one beginning
    // with 'summary'. Each line is read as a number of seconds, then, past the whitespace, the
    // rest; the first line whose rest begins with the event gives its seconds. For example '1.020
    // onset' yields 1.02 for 'onset'. Matching is by prefix, and 'detected' is not a prefix of
    // 'detection lost', so the two events stay apart.
    const auto start = report.find("== " + file);
    if (start == std::string::npos) return -1;
    std::istringstream lines(report.substr(start));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && line.rfind("summary", 0) != 0) {
        std::istringstream fields(line);
        double seconds;
        std::string rest;
        fields >> seconds >> std::ws;
        std::getline(fields, rest);
        if (rest.rfind(event, 0) == 0) return seconds;
    }
    return -1;
}

struct Summary {
    int triggers = -1;
    double detected = -1;
};

Summary summaryOf(const std::string& report, const std::string& file) {
    // Parses 'summary FILE: N ... detected X': stoi reads the trigger count that opens what
    // follows the heading, and stod the number right after 'detected ', whose nine characters the
    // +9 skips. With the rest '2 ..., detected 1.460 s' the result is {2, 1.46}. A missing heading
    // or 'detected ' leaves the -1 defaults, which fail the tests' comparisons.
    const std::string head = "summary " + file + ": ";
    const auto start = report.find(head);
    if (start == std::string::npos) return {};
    // On the report's last line find returns npos and the length comes out huge, but substr stops
    // at the string's end.
    const std::string line = report.substr(start + head.size(), report.find('\n', start) - start - head.size());
    const auto detected = line.find("detected ");
    if (detected == std::string::npos) return {};
    return {std::stoi(line), std::stod(line.substr(detected + 9))};
}

TEST_F(SorbelEval, TrainsOnNoiseAndDetectsItWhileStayingQuietOnSpeech) {
    // 150 blocks of 480 frames make 72000 frames, 1.5 s at 48000 Hz, and all of them must be
    // accepted.
    const ToolRun train = runTool({"train", path("train.wav"), "-o", path("profile.bin")});
    ASSERT_EQ(train.status, 0) << train.err;
    EXPECT_NE(train.out.find("150 blocks of 480 frames at 48000 Hz, 1 channel, 150 accepted"), std::string::npos)
        << train.out;
    // 4156 bytes is what ProfileBytes' layout gives for 1025 values: a 56-byte header plus 1025 ×
    // 4.
    EXPECT_EQ(std::filesystem::file_size(path("profile.bin")), 4156u);

    const ToolRun detect = runTool({"detect", "--profile", path("profile.bin"), path("noise.wav"), path("speech.wav"),
                                       path("loud_speech.wav")});
    ASSERT_EQ(detect.status, 0) << detect.err;
    const std::string noise = path("noise.wav");
    // Onset must fall in [1.0, 1.1) s and detection in [1.3, 1.8) s, so detection trails onset by
    // at least 0.2 s.
    const double onset = eventTime(detect.out, noise, "onset");
    const double detected = eventTime(detect.out, noise, "detected");
    EXPECT_GE(onset, 1.0) << detect.out;
    EXPECT_LT(onset, 1.1) << detect.out;
    EXPECT_GE(detected, 1.3) << detect.out;
    EXPECT_LT(detected, 1.8) << detect.out;
    EXPECT_GE(eventTime(detect.out, noise, "detection lost"), 3.0) << detect.out;
    const Summary noiseSummary = summaryOf(detect.out, noise);
    EXPECT_GE(noiseSummary.triggers, 1) << detect.out;
    EXPECT_GT(noiseSummary.detected, 1.0) << detect.out;
    EXPECT_LT(noiseSummary.detected, 2.0) << detect.out;

    // Speech, soft or loud, must never trigger and may count as detected for under 0.3 s in all.
    for (const std::string name : {"speech.wav", "loud_speech.wav"}) {
        const Summary speech = summaryOf(detect.out, path(name));
        EXPECT_EQ(speech.triggers, 0) << detect.out;
        EXPECT_LT(speech.detected, 0.3) << detect.out;
    }
}

TEST_F(SorbelEval, UnreadableFileIsNamedAndTheOthersStillRun) {
    ASSERT_EQ(runTool({"train", path("train.wav"), "-o", path("p.bin")}).status, 0);
    // The missing file comes first, so a status of 1 together with a summary for noise.wav shows
    // the tool goes on past a file it cannot read.
    const ToolRun run = runTool({"detect", "-p", path("p.bin"), path("missing.wav"), path("noise.wav")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot read '" + path("missing.wav") + "'"), std::string::npos) << run.err;
    EXPECT_GE(summaryOf(run.out, path("noise.wav")).triggers, 1) << run.out;
}

// The program itself, as typed: its exit status, and a file name beyond ASCII reaching it intact
// (on Windows through the wide command line).
TEST_F(SorbelEval, TheProgramExitsWithItsCommandsStatusAndTakesNamesBeyondAscii) {
    // Letters and a symbol outside ASCII, with spaces, in one name check that such bytes survive
    // the command line.
    const std::u8string name = u8"tr\u00e4ning \u00e9t\u00e9 \u266a.wav";
    const std::filesystem::path unusual = dir_->path() / std::filesystem::path(name);
    std::filesystem::copy_file(path("train.wav"), unusual, std::filesystem::copy_options::overwrite_existing);
    // The u8string's bytes, read as char, are the UTF-8 spelling the tool is given and must print
    // back in its '== NAME' heading.
    const std::string typed(reinterpret_cast<const char*>(unusual.u8string().c_str()));
    const struct {
        std::vector<std::string> args;
        int status;
        std::string text;  // expected in stderr, or in stdout for success
    } cases[] = {
        {{}, 2, "missing command"},
        {{"--help"}, 0, "Usage: sorbel-eval COMMAND"},
        {{"detect", "--profile"}, 2, "needs a value"},
        {{"train", path("missing.wav"), "-o", path("x.bin")}, 1, "cannot read '" + path("missing.wav") + "'"},
        {{"train", typed, "-o", path("u.bin")}, 0, "150 accepted"},
        {{"detect", "-p", path("u.bin"), typed}, 0, "== " + typed},
    };
    // Each case runs the real program, so the statuses checked are the process's own exit codes: 2
    // for misuse, 1 for a failure, 0 for success.
    for (const auto& c : cases) {
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.status, c.status) << c.text << "\n" << run.err;
        const std::string& where = c.status == 0 ? run.out : run.err;
        EXPECT_NE(where.find(c.text), std::string::npos) << where;
    }
}

TEST_F(SorbelEval, UsageAndFailureExitCodes) {
    // A 20-block training run in process makes q.bin for the cases and checks the '--output='
    // spelling on the way.
    ASSERT_EQ(runInProcess({"train", path("train.wav"), "--output=" + path("q.bin"), "--blocks", "20"}).status, 0);
    std::ofstream(path("take.labels")) << "1.0\t2.5\thold\n";
    // The second line separates its fields with spaces instead of tabs, so reading bad.labels must
    // fail on that line.
    std::ofstream(path("bad.labels")) << "1.0\t2.5\thold\n2.5 3.0 hold\n";
    const std::string profile = path("q.bin");
    // Status 2 marks misuse of the command line and 1 a command that was understood but failed.
    // 262144 is a power of two, so its refusal comes from the upper bound 131072 alone, while 1000
    // is refused for not being a power of two.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string text;  // expected in stderr, or in stdout for success
    } cases[] = {
        {{}, 2, "missing command"},
        {{"bogus"}, 2, "unknown command 'bogus'"},
        {{"--help"}, 0, "Usage: sorbel-eval COMMAND"},
        {{"--version"}, 0, "sorbel-eval " + std::string(kVersion) + "\n"},
        {{"train", "--help"}, 0, "Usage: sorbel-eval train"},
        {{"detect", "-h"}, 0, "Usage: sorbel-eval detect"},
        {{"train", path("train.wav")}, 2, "missing --output"},
        {{"train", "-o", profile}, 2, "missing the noise recording"},
        {{"train", path("train.wav"), "-o", profile, "--fft", "1000"}, 2, "power of two"},
        {{"train", path("train.wav"), "-o", profile, "--blocks"}, 2, "needs a value"},
        {{"train", path("train.wav"), "-o", profile, "--block", "4611686018427387905"}, 2, "--block must be at most"},
        {{"train", path("train.wav"), "-o", profile, "--fft", "262144"}, 2, "power of two from 2 to 131072"},
        {{"detect", "-p", profile, "--fft", "262144", path("noise.wav")}, 2, "power of two from 2 to"},
        {{"detect", path("noise.wav")}, 2, "missing --profile"},
        {{"detect", "-p", profile}, 2, "missing the recordings"},
        {{"detect", "-p", profile, "--block", "0", path("noise.wav")}, 2, "positive whole number"},
        {{"detect", "-p", profile, "--threshold", "high", path("noise.wav")}, 2, "needs a number"},
        {{"detect", "-p", profile, "--colour", "red", path("noise.wav")}, 2, "unknown option '--colour'"},
        {{"train", path("missing.wav"), "-o", profile}, 1, "cannot read"},
        {{"train", path("silence.wav"), "-o", path("never.bin")}, 1, "training failed: 0 of 100 blocks"},
        {{"detect", "-p", path("train.wav"), path("noise.wav")}, 1, "cannot use the profile"},
        {{"evaluate", "--help"}, 0, "Usage: sorbel-eval evaluate"},
        {{"evaluate", "-p", profile, path("take.wav")}, 2, "missing --labels"},
        {{"evaluate", "-p", profile, "-l", path("take.labels")}, 2, "missing the take"},
        {{"evaluate", "-p", profile, "-l", path("take.labels"), path("take.wav"), path("noise.wav")}, 2, "one take"},
        {{"detect", "-p", profile, "-l", path("take.labels"), path("take.wav")}, 2, "unknown option '-l'"},
        {{"evaluate", "-p", profile, "-l", path("missing.labels"), path("take.wav")}, 1, "cannot read"},
        {{"evaluate", "-p", profile, "-l", path("bad.labels"), path("take.wav")}, 1, "bad.labels' line 2:"},
        {{"detect", "-p", profile, "--min-duration=0", "--cooldown", "0", "--threshold", "0.5", "--block=1024",
          path("noise.wav")},
         0, "summary "},
    };
    for (const auto& c : cases) {
        const ToolRun run = runInProcess(c.args);
        EXPECT_EQ(run.status, c.status) << c.text << "\n" << run.err;
        const std::string& where = c.status == 0 ? run.out : run.err;
        EXPECT_NE(where.find(c.text), std::string::npos) << where;
    }
    // Training that fails on silence.wav must leave no profile file behind.
    EXPECT_FALSE(std::filesystem::exists(path("never.bin")));
}

// Whatever --labels names, the tool answers with a message and a status, in bounded memory, and
// prints nothing of the file a terminal would take as a command.
TEST_F(SorbelEval, LabelFilesOfEveryKindGiveAMessageOrAReportThatIsSafeToPrint) {
    ASSERT_EQ(runInProcess({"train", path("train.wav"), "-o", path("l.bin"), "--blocks", "20"}).status, 0);
    // A folder where a label file is expected must be refused by name.
    std::filesystem::create_directories(path("folder.labels"));
    {
        std::ofstream big(path("big.labels"), std::ios::binary);
        const std::string line = "1.000000\t2.500000\trub rub rub rub rub\n";
        // Lines are written until more than 5 MiB have gone out, so the file is past the 4 MiB
        // limit whatever the line's length.
        for (std::size_t written = 0; written <= 5 * 1024 * 1024; written += line.size()) big << line;
    }
    // Each of these files holds one label whose text or start carries control bytes, stray high
    // bytes or UTF-8 letters, to see how each is shown.
    std::ofstream(path("escape.labels"), std::ios::binary) << "1.0\t2.5\t\x1b[2J\x1b[31mred\x07\n";
    std::ofstream(path("binary.labels"), std::ios::binary) << std::string("1.0\t2.5\tab\xff\xfe\x80\xc2\x9b") << "\n";
    std::ofstream(path("utf8.labels"), std::ios::binary) << "1.0\t2.5\tReibung \xc3\xa4 \xe2\x99\xaa\n";
    std::ofstream(path("badtime.labels"), std::ios::binary) << "\x1b]0;title\x07\t2.5\trub\n";
    // The expectations show anything that is not printable text as one \x escape per byte, while
    // UTF-8 letters and symbols pass unchanged; never is a byte string that must appear in neither
    // stream, and an empty one skips that check.
    const struct {
        const char* labels;
        int status;
        std::string text;  // expected in stderr, or in stdout for success
        std::string never;  // nowhere in the output
    } cases[] = {
        {"folder.labels", 1, "folder.labels' is a folder, not a label file", ""},
        {"big.labels", 1, "big.labels' is larger than 4 MiB", ""},
        {"escape.labels", 0, "\\x1b[2J\\x1b[31mred\\x07", "\x1b"},
        {"binary.labels", 0, "ab\\xff\\xfe\\x80\\xc2\\x9b", "\xff"},
        {"utf8.labels", 0, "Reibung \xc3\xa4 \xe2\x99\xaa", "\\x"},
        {"badtime.labels", 1, "the start '\\x1b]0;title\\x07' is not a time", "\x1b"},
    };
    for (const auto& c : cases) {
        // Every case reads the same take with the same 20-block profile, so only the label file
        // differs.
        const ToolRun run = runInProcess({"evaluate", "-p", path("l.bin"), "-l", path(c.labels), path("take.wav")});
        EXPECT_EQ(run.status, c.status) << c.labels << "\n" << run.err;
        const std::string& where = c.status == 0 ? run.out : run.err;
        EXPECT_NE(where.find(c.text), std::string::npos) << c.labels << ": " << where;
        if (!c.never.empty()) {
            EXPECT_EQ((run.out + run.err).find(c.never), std::string::npos) << c.labels;
        }
    }
}

TEST_F(SorbelEval, ModeOptionPicksTheDetectorModeOfDetectAndEvaluate) {
    ASSERT_EQ(runInProcess({"train", path("train.wav"), "-o", path("m.bin"), "--blocks", "20"}).status, 0);
    std::ofstream(path("m.labels")) << "1.0\t2.5\thold\n";
    const std::string profile = path("m.bin"), noise = path("noise.wav");
    const std::vector<std::string> evaluate = {"evaluate", "-p", profile, "-l", path("m.labels")};
    // Copies the shared evaluate arguments and appends more, so cases can place the take before or
    // after --mode.
    auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // A run without --mode reports standard mode; the value is matched exactly, so 'Robust' and an
    // empty value are refused, and a trailing --mode with nothing after it is a usage error.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string text;  // expected in stderr, or in stdout for success
    } cases[] = {
        {{"detect", "-p", profile, noise}, 0, "s, standard mode)\n"},
        {{"detect", "-p", profile, "--mode", "robust", noise}, 0, "s, robust mode)\n"},
        {{"detect", "-p", profile, "--mode=standard", noise}, 0, "s, standard mode)\n"},
        {with(evaluate, {"--mode", "robust", path("take.wav")}), 0, "s, robust mode)\n"},
        {{"detect", "--help"}, 0, "--mode NAME         detection mode, standard or robust (default standard)"},
        {{"detect", "-p", profile, "--mode", "fast", noise}, 2, "'--mode' must be standard or robust, not 'fast'"},
        {{"detect", "-p", profile, "--mode", "Robust", noise}, 2, "must be standard or robust, not 'Robust'"},
        {{"detect", "-p", profile, "--mode=", noise}, 2, "must be standard or robust, not ''"},
        {with(evaluate, {path("take.wav"), "--mode"}), 2, "option '--mode' needs a value"},
        // Training makes the same profile for every mode.
        {{"train", path("train.wav"), "-o", path("m2.bin"), "--mode", "robust"}, 2, "unknown option '--mode'"},
    };
    for (const auto& c : cases) {
        const ToolRun run = runInProcess(c.args);
        EXPECT_EQ(run.status, c.status) << c.text << "\n" << run.err;
        const std::string& where = c.status == 0 ? run.out : run.err;
        EXPECT_NE(where.find(c.text), std::string::npos) << where;
    }
}

TEST_F(SorbelEval, EvaluateScoresCaughtAndMissedHoldsAndFalseTriggers) {
    ASSERT_EQ(runTool({"train", path("train.wav"), "-o", path("e.bin")}).status, 0);
    // The third hold of the take is left unmarked; the last label marks silence.
    std::ofstream(path("e.labels")) << "1.000000\t2.500000\trub\n\n5.5\t7.0\t\n10.5\t11.5\tnothing there\n";
    const ToolRun run = runTool({"evaluate", "--profile", path("e.bin"), "--labels", path("e.labels"), path("take.wav")});
    ASSERT_EQ(run.status, 0) << run.err;

    // Reads the three rows after the table heading as number, start, end, result and latency; a
    // latency is parsed only for caught rows.
    std::istringstream lines(run.out.substr(run.out.find("hold      start")));
    std::string line;
    std::getline(lines, line);
    std::vector<std::string> results;
    std::vector<double> latencies;
    for (int i = 0; i < 3 && std::getline(lines, line); ++i) {
        std::istringstream fields(line);
        int number;
        double start, end;
        std::string result, latency;
        fields >> number >> start >> end >> result >> latency;
        results.push_back(result);
        if (result == "caught") latencies.push_back(std::stod(latency));
    }
    EXPECT_EQ(results, (std::vector<std::string>{"caught", "caught", "missed"})) << run.out;
    ASSERT_EQ(latencies.size(), 2u) << run.out;
    for (const double latency : latencies) {
        // Past the detector's gate and the detection time, well inside the hold.
        EXPECT_GE(latency, 0.6) << run.out;
        EXPECT_LT(latency, 1.0) << run.out;
    }

    const auto falseAt = run.out.find("false triggers: 1\n");
    ASSERT_NE(falseAt, std::string::npos) << run.out;
    // The text found is 18 characters long, so stod starts on the next line and reads the false
    // trigger's time.
    const double falseTrigger = std::stod(run.out.substr(falseAt + 18));
    EXPECT_GT(falseTrigger, 8.6) << run.out;
    EXPECT_LT(falseTrigger, 9.0) << run.out;
    // 2 of 3 holds is 66.7%, and one false trigger in 12.5 s is 1 × 3600 / 12.5 = 288 per hour.
    EXPECT_NE(run.out.find("recall           2 of 3 holds (66.7%)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("repeated         0 holds fired more than once"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("false triggers   1 in 12.500 s (288.0 per hour)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("latency          median "), std::string::npos) << run.out;
}

TEST_F(SorbelEval, EvaluateWithoutHoldsCountsEveryTriggerAsFalseByFileAndHour) {
    ASSERT_EQ(runTool({"train", path("train.wav"), "-o", path("n.bin")}).status, 0);
    // take.wav holds the noise three times (one of them fires, as above); speech.wav fires nothing.
    const ToolRun run = runTool({"evaluate", "--profile", path("n.bin"), "--no-holds", path("take.wav"),
                                 path("speech.wav"), path("missing.wav")});
    // missing.wav makes the status 1, while take.wav and speech.wav are still scored.
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.err.find("cannot read '" + path("missing.wav") + "'"), std::string::npos) << run.err;

    // The files table follows 'files:' and a heading line; its rows run up to 'totals:'.
    const auto table = run.out.find("files:\n");
    ASSERT_NE(table, std::string::npos) << run.out;
    std::istringstream lines(run.out.substr(table));
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);  // the heading
    struct Row {
        std::string file;
        double seconds;
        int falseTriggers;
        double perHour;
    };
    std::vector<Row> rows;
    while (std::getline(lines, line) && line != "totals:") {
        Row row;
        std::string unit;
        // Each row is file, seconds, a unit word, false triggers and false triggers per hour.
        std::istringstream(line) >> row.file >> row.seconds >> unit >> row.falseTriggers >> row.perHour;
        rows.push_back(row);
    }
    // missing.wav could not be read, so it has no row.
    ASSERT_EQ(rows.size(), 2u) << run.out;
    EXPECT_EQ(rows[0].file, path("take.wav"));
    EXPECT_NEAR(rows[0].seconds, 12.5, 0.05);
    EXPECT_EQ(rows[0].falseTriggers, 3) << run.out;
    // Three false triggers over 12.5 s are 10800 / 12.5 = 864 per hour.
    EXPECT_NEAR(rows[0].perHour, 3 * 3600 / 12.5, 0.1);
    EXPECT_EQ(rows[1].file, path("speech.wav"));
    EXPECT_EQ(rows[1].falseTriggers, 0) << run.out;
    EXPECT_NE(run.out.find("false triggers   3 in "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" over 2 files\n"), std::string::npos) << run.out;

    const struct {
        std::vector<std::string> args;
        std::string text;
    } misuse[] = {
        {{"evaluate", "-p", path("n.bin"), "--no-holds"}, "missing the recordings"},
        {{"evaluate", "-p", path("n.bin"), "--no-holds", "-l", path("x.labels"), path("take.wav")},
         "--no-holds and --labels do not go together"},
        {{"detect", "-p", path("n.bin"), "--no-holds", path("take.wav")}, "unknown option '--no-holds'"},
    };
    // Each misuse must end with status 2 and name the conflict or the missing part in standard
    // error.
    for (const auto& c : misuse) {
        const ToolRun bad = runInProcess(c.args);
        EXPECT_EQ(bad.status, 2);
        EXPECT_NE(bad.err.find(c.text), std::string::npos) << bad.err;
    }
}

// A mono 32-bit float WAV of the given samples.
void writeFloatWav(const std::filesystem::path& path, const std::vector<float>& samples) {
    // Writes a 44-byte header: the RIFF chunk, a 16-byte fmt chunk for one 48000 Hz channel of
    // 32-bit floats, then the data chunk. Values go out in the host's byte order, and WAV fields
    // are little-endian.
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 4);
    out.write("RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: 4 for 'WAVE', 24 for the fmt chunk, 8
    // for the data chunk's header, then the samples, which is 36 + bytes.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(3);  // IEEE float
    u16(1);
    u32(48000);
    // Byte rate is 48000 frames × 4 bytes, and block align is 4, one float per frame.
    u32(48000 * 4);
    u16(4);
    u16(32);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

TEST_F(SorbelEval, BackgroundTakeIsKeptBesideTheProfileAndRobustModeRefusesWhatSoundsLikeIt) {
    // A rub (brown noise) over a quiet room, held for 1.5 s; the room here is the rub itself, so
    // robust mode must refuse the rub it would catch.
    const auto rub = [](double seconds, double quietBefore) {
        // A fixed seed makes each call draw the same random sequence, so every run of the test
        // sees the same samples.
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> white(-1.0f, 1.0f);
        // Length is the held time plus equal quiet before and after: rub(1.5, 1.0) gives 3.5 s,
        // 168000 samples, held from sample 48000 up to 120000.
        std::vector<float> out(static_cast<std::size_t>((seconds + 2 * quietBefore) * 48000));
        float level = 0.0f;
        for (std::size_t i = 0; i < out.size(); ++i) {
            // A leaky sum of white noise whose level wanders slowly and so favours low
            // frequencies; the white floor of 1e-3 runs under held and quiet parts alike.
            level = 0.995f * level + 0.05f * white(rng);
            const bool held = i >= quietBefore * 48000 && i < (quietBefore + seconds) * 48000;
            out[i] = (held ? 0.1f * level : 0.0f) + 1e-3f * white(rng);
        }
        return out;
    };
    writeFloatWav(path("rub_train.wav"), rub(4.0, 0.0));
    writeFloatWav(path("rub_take.wav"), rub(1.5, 1.0));
    ASSERT_EQ(runTool({"train", path("rub_train.wav"), "-o", path("r.bin")}).status, 0);
    // Reruns detect in robust mode and returns the take's trigger count, so the same check can
    // follow each change to r.bin and its room file.
    const auto robustTriggers = [&] {
        return summaryOf(runTool({"detect", "--mode", "robust", "-p", path("r.bin"), path("rub_take.wav")}).out,
                         path("rub_take.wav"))
            .triggers;
    };
    ASSERT_EQ(robustTriggers(), 1);

    // Training with the background take writes a room file named after the profile plus '.room'
    // and reports its path.
    const ToolRun train =
        runTool({"train", path("rub_train.wav"), "-o", path("r.bin"), "--background", path("rub_train.wav")});
    ASSERT_EQ(train.status, 0) << train.err;
    EXPECT_NE(train.out.find("room " + path("r.bin") + ".room: "), std::string::npos) << train.out;
    EXPECT_TRUE(std::filesystem::exists(path("r.bin.room")));
    EXPECT_EQ(robustTriggers(), 0);

    // A room file that is not one is ignored: the profile alone judges again.
    std::ofstream(path("r.bin.room"), std::ios::binary | std::ios::trunc) << "SRBR garbage";
    const ToolRun damaged = runTool({"detect", "--mode", "robust", "-v", "-p", path("r.bin"), path("rub_take.wav")});
    EXPECT_EQ(summaryOf(damaged.out, path("rub_take.wav")).triggers, 1) << damaged.out;
    EXPECT_NE(damaged.err.find("Ignoring the room's sounds in"), std::string::npos) << damaged.err;

    // Training again without a background take drops the room learned for the old profile.
    ASSERT_EQ(runTool({"train", path("rub_train.wav"), "-o", path("r.bin"), "--background", path("rub_train.wav")}).status, 0);
    ASSERT_EQ(runTool({"train", path("rub_train.wav"), "-o", path("r.bin")}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(path("r.bin.room")));
    EXPECT_EQ(robustTriggers(), 1);

    const struct {
        std::vector<std::string> args;
        std::string text;
    } refused[] = {
        {{"train", path("train.wav"), "-o", path("s.bin"), "--background", path("missing.wav")}, "cannot read"},
        {{"train", path("train.wav"), "-o", path("s.bin"), "--background", path("silence.wav")}, "it holds no sound"},
    };
    // Each refused background leaves no profile, so a failed background stops the whole training.
    for (const auto& c : refused) {
        const ToolRun run = runInProcess(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.text), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(path("s.bin")));
    }
}

TEST_F(SorbelEval, TrainingOnSamplesFarOutOfRangeFailsAndWritesNoProfile) {
    std::vector<float> huge(48000);
    // Alternating ±1e18 is finite in every sample, so the input check of the next test passes and
    // the refusal must come from the figures training computes.
    for (std::size_t i = 0; i < huge.size(); ++i) huge[i] = i % 2 ? 1e18f : -1e18f;
    writeFloatWav(path("huge.wav"), huge);
    const ToolRun run = runInProcess({"train", path("huge.wav"), "-o", path("huge.bin")});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("training failed: the figures came out of range"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(path("huge.bin")));
}

TEST_F(SorbelEval, TrainRefusesARecordingWithSamplesThatAreNotFinite) {
    for (const float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(bad);
        // Alternating ±0.5 makes ordinary blocks; only sample 1000 is bad, and 1000 / 480 puts it
        // in zero-based block 2, which the message counts as block 3.
        std::vector<float> samples(48000, 0.5f);
        for (std::size_t i = 0; i < samples.size(); i += 2) samples[i] = -0.5f;
        samples[1000] = bad;  // in the third block of 480 frames
        writeFloatWav(path("endless.wav"), samples);
        // A profile left by the previous loop pass is removed, so the exists check below speaks of
        // this pass only.
        std::filesystem::remove(path("endless.bin"));
        const ToolRun train = runInProcess({"train", path("endless.wav"), "-o", path("endless.bin")});
        EXPECT_EQ(train.status, 1);
        // The whole of standard error is compared, so this message must be the tool's only output
        // there.
        EXPECT_EQ(train.err, "sorbel-eval: cannot train on '" + path("endless.wav") +
                                 "': block 3 holds samples that are not finite numbers (infinity or NaN)\n");
        EXPECT_FALSE(std::filesystem::exists(path("endless.bin")));
    }
}

TEST(HoldLabels, ReadsAudacityLabelLinesAndNamesTheLineOfAMalformedOne) {
    // Blank lines and a spectral-selection line are skipped; fields are tab-separated, spaces
    // around numbers are allowed, the text keeps any further tabs, and a trailing carriage return
    // is dropped. '1\t2\t' is four characters, so the first long case is exactly kMaxLabelLine
    // characters and is kept, while the next is four past it and fails. Each error case expects no
    // holds at all.
    const struct {
        std::string text;
        std::vector<LabeledHold> holds;
        std::string error;
    } cases[] = {
        {"", {}, ""},
        {"\n  \n\t\n", {}, ""},
        {"1.500000\t3.250000\trub\n", {{1.5, 3.25, "rub"}}, ""},
        {"0\t1\t\r\n2.0\t2.0\n4 \t 5\ttwo words\ttab\n", {{0, 1, ""}, {2, 2, ""}, {4, 5, "two words\ttab"}}, ""},
        {"1\t2\tx\n\\\t100.0\t4000.0\n", {{1, 2, "x"}}, ""},  // a spectral selection's frequency line
        {"1\t2\tok\n1.0 2.0 spaces\n", {}, "'t.txt' line 2: expected START<TAB>END<TAB>TEXT"},
        {"\n1,5\t2\n", {}, "'t.txt' line 2: the start '1,5' is not a time in seconds"},
        {"1\tnan\n", {}, "'t.txt' line 1: the end 'nan' is not a time in seconds"},
        {"1\t\tx\n", {}, "'t.txt' line 1: the end '' is not a time in seconds"},
        {"-0.5\t1\n", {}, "'t.txt' line 1: the start is before the take's beginning"},
        {"3\t2\tx\n", {}, "'t.txt' line 1: the end is before the start"},
        {"1\t2\tlast line without its end", {{1, 2, "last line without its end"}}, ""},
        {"1\t2\t" + std::string(kMaxLabelLine - 4, 'x') + "\n", {{1, 2, std::string(kMaxLabelLine - 4, 'x')}}, ""},
        {"1\t2\tx\n3\t4\t" + std::string(kMaxLabelLine, 'x') + "\n", {},
         "'t.txt' line 2: longer than 4096 characters"},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        // The name passed here appears only in messages, as the quoted 't.txt'.
        const LabelFile file = readHoldLabels(in, "t.txt");
        EXPECT_EQ(file.error, c.error) << c.text;
        ASSERT_EQ(file.holds.size(), c.holds.size()) << c.text;
        for (std::size_t i = 0; i < c.holds.size(); ++i) {
            EXPECT_EQ(file.holds[i].start, c.holds[i].start) << c.text;
            EXPECT_EQ(file.holds[i].end, c.holds[i].end) << c.text;
            EXPECT_EQ(file.holds[i].text, c.holds[i].text) << c.text;
        }
    }
}

// A file that never ends, all zero bytes: /dev/zero on Linux; on Windows a named pipe whose
// writer sends zeros until its reader lets go.
class EndlessFile {
public:
#ifdef _WIN32
    // The pipe name carries the process id, so test processes running at once each get their own
    // pipe.
    EndlessFile() : name_(L"\\\\.\\pipe\\sorbel-endless-" + std::to_wstring(::GetCurrentProcessId())) {
        // An outbound byte pipe with one instance and a 64 KiB output buffer; the reader later
        // opens it by name like a file.
        pipe_ = ::CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 0, 0,
                                   nullptr);
        if (pipe_ == INVALID_HANDLE_VALUE) return;
        // The writer first waits for a reader; ERROR_PIPE_CONNECTED means one connected before the
        // wait, which still counts. It then writes 4096 zeros at a time until a write fails.
        writer_ = std::thread([this] {
            if (!::ConnectNamedPipe(pipe_, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return;
            const std::vector<char> zeros(4096, '\0');
            DWORD written = 0;
            while (::WriteFile(pipe_, zeros.data(), static_cast<DWORD>(zeros.size()), &written, nullptr)) {
            }
        });
    }
    // Its reader has let go by now, and the writer's next write fails; one that never came is
    // stood in for, so the writer's wait ends too.
    ~EndlessFile() {
        if (writer_.joinable()) {
            HANDLE standIn = ::CreateFileW(name_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (standIn != INVALID_HANDLE_VALUE) ::CloseHandle(standIn);
            writer_.join();
        }
        // Closed only after the join, since the writer thread uses the handle until it returns.
        if (pipe_ != INVALID_HANDLE_VALUE) ::CloseHandle(pipe_);
    }
    bool valid() const { return pipe_ != INVALID_HANDLE_VALUE; }
    std::filesystem::path path() const { return name_; }

private:
    std::wstring name_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    std::thread writer_;
#else
    // /dev/zero gives zero bytes on every read and never reaches end of file.
    bool valid() const { return std::filesystem::exists(path()); }
    std::filesystem::path path() const { return "/dev/zero"; }
#endif
};

TEST(HoldLabels, AnEndlessFileEndsTheReadingAtTheFirstOverlongLine) {
    EndlessFile endless;
    ASSERT_TRUE(endless.valid()) << "no endless file to read";
    const std::filesystem::path source = endless.path();
    const LabelFile file = loadHoldLabels(source);
    EXPECT_EQ(file.error, "'" + source.string() + "' line 1: longer than 4096 characters");
    EXPECT_TRUE(file.holds.empty());
}

TEST(HoldLabels, TriggerCountsForTheFirstHoldWhoseWindowHoldsItAndRepeatsShow) {
    // Holds are given out of order; the report lists them by start, so 'twice' (0 to 2 s) comes
    // first, then 'close', 'missed' and 'late'.
    const std::vector<LabeledHold> holds = {{10, 12, "late"}, {0, 2, "twice"}, {2.2, 4, "close"}, {6, 7, "missed"}};
    auto at = [](double seconds) { return Trigger{seconds, "trigger"}; };
    // Window of a hold: [start, end + 0.3]; 2.25 falls in both the first and the second.
    const AccuracyReport r =
        scoreTake(holds, {at(0.7), at(1.9), at(2.25), at(4.3), at(4.31), at(10.8), at(20)}, 0.3, 36.0);
    // Trace: 0.7 and 1.9 fall in [0, 2.3]; 2.25 is also in [2.2, 4.3] but counts for the earlier
    // hold, so 'twice' has 3 triggers and latency 0.7. 4.3 is the last instant of 'close', latency
    // 4.3 − 2.2 = 2.1; 4.31 is past it and false. 10.8 catches 'late' after 0.8; 20 is false. So 3
    // of 4 are caught, 1 repeated, and 2 false triggers in 36 s make 200 per hour.
    ASSERT_EQ(r.holds.size(), 4u);
    EXPECT_EQ(r.holds[0].hold.text, "twice");
    EXPECT_EQ(r.holds[0].triggers.size(), 3u);
    EXPECT_DOUBLE_EQ(r.holds[0].latency(), 0.7);
    EXPECT_EQ(r.holds[1].triggers.size(), 1u);
    EXPECT_NEAR(r.holds[1].latency(), 2.1, 1e-9);
    EXPECT_FALSE(r.holds[2].caught());
    EXPECT_EQ(r.holds[3].triggers.size(), 1u);
    ASSERT_EQ(r.falseTriggers.size(), 2u);
    EXPECT_DOUBLE_EQ(r.falseTriggers[0].seconds, 4.31);
    EXPECT_DOUBLE_EQ(r.falseTriggers[1].seconds, 20);
    EXPECT_EQ(r.caught, 3);
    EXPECT_EQ(r.repeated, 1);
    EXPECT_DOUBLE_EQ(*r.recall, 0.75);
    EXPECT_DOUBLE_EQ(r.falseTriggersPerHour, 200.0);
    EXPECT_NEAR(*r.medianLatency, 0.8, 1e-9);  // of 0.7, 0.8 and 2.1
    EXPECT_NEAR(*r.p95Latency, 2.1, 1e-9);

    // With no holds, recall and the latency figures are empty instead of zero, and the one trigger
    // is false.
    const AccuracyReport empty = scoreTake({}, {at(1)}, 0.3, 0.0);
    EXPECT_FALSE(empty.recall);
    EXPECT_FALSE(empty.medianLatency);
    EXPECT_EQ(empty.falseTriggers.size(), 1u);
}

}  // namespace
}  // namespace sorbel::tools
