// The robust mode's promise, held on a small corpus the repository's script makes afresh: rubs
// from 6 dB softer to 6 dB louder than trained each fire once, and speech, music, chords and
// typing fire nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "support/read_file.h"
#include "support/test_signals.h"

namespace sorbel::tools {
namespace {

struct Totals {
    int caught = -1;
    int holds = -1;
    int repeated = -1;
    int falseTriggers = -1;
};

int run(const std::string& command) {
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The totals block of an evaluate report.
Totals totalsOf(const std::string& report) {
    Totals t;
    std::smatch m;
    if (std::regex_search(report, m, std::regex(R"(recall\s+(\d+) of (\d+) holds)"))) {
        t.caught = std::stoi(m[1]);
        t.holds = std::stoi(m[2]);
    } else if (report.find("recall") != std::string::npos) {
        t.caught = t.holds = 0;  // a take without holds
    }
    if (std::regex_search(report, m, std::regex(R"(repeated\s+(\d+) holds)"))) t.repeated = std::stoi(m[1]);
    if (std::regex_search(report, m, std::regex(R"(false triggers\s+(\d+) in)"))) t.falseTriggers = std::stoi(m[1]);
    return t;
}

TEST(CorpusAccuracy, RobustModeCatchesEveryHoldOnceAndFiresOnNothingElse) {
    testing::TempDir dir;
    const std::string d = dir.path().string();
    // Not a seed the thresholds were chosen on.
    ASSERT_EQ(run("bash " SORBEL_SOURCE_DIR "/scripts/make-corpus.sh --quick --seed 3 " + d + "/corpus >" + d +
                  "/make.log 2>&1"),
              0)
        << testing::readFile(d + "/make.log");
    ASSERT_EQ(run(std::string(SORBEL_EVAL_PATH) + " train -o " + d + "/profile.bin " + d + "/corpus/train.wav >" + d +
                  "/train.log 2>&1"),
              0)
        << testing::readFile(d + "/train.log");

    for (const std::string take : {"holds", "short", "speech", "music", "chords", "typing"}) {
        SCOPED_TRACE(take);
        const std::string report = d + "/" + take + ".report";
        ASSERT_EQ(run(std::string(SORBEL_EVAL_PATH) + " evaluate --mode robust --profile " + d + "/profile.bin --labels " +
                      d + "/corpus/" + take + ".txt " + d + "/corpus/" + take + ".wav >" + report + " 2>&1"),
                  0)
            << testing::readFile(report);
        const Totals t = totalsOf(testing::readFile(report));
        EXPECT_EQ(t.caught, t.holds) << testing::readFile(report);
        if (take == "holds" || take == "short") {
            EXPECT_GE(t.holds, 20);
        }
        EXPECT_EQ(t.repeated, 0);
        EXPECT_EQ(t.falseTriggers, 0) << testing::readFile(report);
    }
}

}  // namespace
}  // namespace sorbel::tools
