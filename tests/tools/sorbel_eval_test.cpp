#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "detection/test_signals.h"
#include "tools/eval_command.h"

namespace sorbel::tools {
namespace {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Recordings made at run time: noise with sox, speech with espeak-ng (all paths are our own temp paths).
class SorbelEval : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testing::TempDir();
        const std::string d = dir_->path().string();
        const std::string commands[] = {
            "sox -R -n -r 48000 -c 1 -b 16 " + d + "/train.wav synth 2 whitenoise vol 0.9",
            "sox -R -n -r 48000 -c 2 -b 24 " + d + "/noise.wav synth 2 whitenoise vol 0.9 pad 1 1",
            "sox -R -n -r 48000 -c 1 -b 16 " + d + "/silence.wav trim 0 1",
            "espeak-ng -w " + d + "/speech_raw.wav 'Open the dashboard please, then select the second item.'",
            "sox -R " + d + "/speech_raw.wav " + d + "/speech.wav norm -1",
            // Squeezed until its syllables are as loud as the noise: they open onsets.
            "sox -R " + d + "/speech_raw.wav " + d +
                "/loud_speech.wav compand 0.005,0.05 -80,-80,-40,-6,0,-1 norm -0.5",
        };
        for (const auto& command : commands) {
            const std::string quiet = command + " >/dev/null 2>&1";
            if (std::system(quiet.c_str()) != 0) {
                setupError_ = new std::string("fixture command failed: " + command);
                return;
            }
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        delete setupError_;
        setupError_ = nullptr;
    }
    void SetUp() override {
        if (setupError_) FAIL() << *setupError_;
    }

    static std::string path(const std::string& name) { return (*dir_ / name).string(); }

    static ToolRun runTool(const std::string& args) {
        ToolRun run;
        const std::string out = path("stdout.txt"), err = path("stderr.txt");
        const std::string command = std::string(SORBEL_EVAL_PATH) + " " + args + " >" + out + " 2>" + err;
        const int raw = std::system(command.c_str());
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.out = slurp(out);
        run.err = slurp(err);
        return run;
    }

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
    const std::string head = "summary " + file + ": ";
    const auto start = report.find(head);
    if (start == std::string::npos) return {};
    const std::string line = report.substr(start + head.size(), report.find('\n', start) - start - head.size());
    const auto detected = line.find("detected ");
    if (detected == std::string::npos) return {};
    return {std::stoi(line), std::stod(line.substr(detected + 9))};
}

TEST_F(SorbelEval, TrainsOnNoiseAndDetectsItWhileStayingQuietOnSpeech) {
    const ToolRun train = runTool("train " + path("train.wav") + " -o " + path("profile.bin"));
    ASSERT_EQ(train.status, 0) << train.err;
    EXPECT_NE(train.out.find("150 blocks of 480 frames at 48000 Hz, 1 channel, 150 accepted"), std::string::npos)
        << train.out;
    EXPECT_EQ(std::filesystem::file_size(path("profile.bin")), 4156u);

    const ToolRun detect = runTool("detect --profile " + path("profile.bin") + " " + path("noise.wav") + " " +
                               path("speech.wav") + " " + path("loud_speech.wav"));
    ASSERT_EQ(detect.status, 0) << detect.err;
    const std::string noise = path("noise.wav");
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

    for (const std::string name : {"speech.wav", "loud_speech.wav"}) {
        const Summary speech = summaryOf(detect.out, path(name));
        EXPECT_EQ(speech.triggers, 0) << detect.out;
        EXPECT_LT(speech.detected, 0.3) << detect.out;
    }
}

TEST_F(SorbelEval, UnreadableFileIsNamedAndTheOthersStillRun) {
    ASSERT_EQ(runTool("train " + path("train.wav") + " -o " + path("p.bin")).status, 0);
    const ToolRun run = runTool("detect -p " + path("p.bin") + " " + path("missing.wav") + " " + path("noise.wav"));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot read '" + path("missing.wav") + "'"), std::string::npos) << run.err;
    EXPECT_GE(summaryOf(run.out, path("noise.wav")).triggers, 1) << run.out;
}

TEST_F(SorbelEval, UsageAndFailureExitCodes) {
    ASSERT_EQ(runInProcess({"train", path("train.wav"), "--output=" + path("q.bin"), "--blocks", "20"}).status, 0);
    const std::string profile = path("q.bin");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string text;  // expected in stderr, or in stdout for success
    } cases[] = {
        {{}, 2, "missing command"},
        {{"bogus"}, 2, "unknown command 'bogus'"},
        {{"--help"}, 0, "Usage: sorbel-eval COMMAND"},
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
    EXPECT_FALSE(std::filesystem::exists(path("never.bin")));
}

}  // namespace
}  // namespace sorbel::tools
