// Long runs of noise and speech through a trained detector give the results stored in
// data/detector_reference.txt, within 1e-6 relative: speed work on the analyzer and the
// detector must not move a single result. SORBEL_RECORD_DETECTOR_REFERENCE=1 rewrites the file
// from the current code (and fails, so a recording run is never mistaken for a check).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "detection/detector_rig.h"
#include "support/reference_signals.h"

namespace sorbel::detection {
namespace {

using testing::DetectorRig;
using testing::ReferenceSignals;

// One line of the reference file, in the order format writes it: the signal's name, the block's
// index within that signal, the detector's result and the analyzer's centroid for the same block.
struct Row {
    std::string signal;
    std::size_t block = 0;
    DetectionResult result;
    float centroid = 0.0f;
};

// Each signal gets a freshly trained rig, so no energy history or onset state carries from the
// noise run into the speech run. rig.step advances the manual clock by 10 ms per block. A failed
// training throws, which fails the test. The centroid comes from a separate analyzer at the rig's
// rate and FFT size.
std::vector<Row> run(const std::string& name, const std::vector<std::vector<float>>& blocks) {
    DetectorRig rig;
    rig.detector->startTraining();
    for (const auto& block : ReferenceSignals::training()) rig.detector->addTrainingSample(block.data(), block.size());
    if (!rig.detector->finishTraining()) throw std::runtime_error("training failed");
    KissFFTAnalyzer analyzer(DetectorRig::kRate, DetectorRig::kFft);
    std::vector<Row> rows;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        Row row{name, i, rig.step(blocks[i]), 0.0f};
        row.centroid = analyzer.analyze(blocks[i].data(), blocks[i].size()).spectralCentroid;
        rows.push_back(row);
    }
    return rows;
}

// %.9g prints enough significant digits for a float to read back to the same value. The verdict is
// written as 0 or 1.
std::string format(const Row& r) {
    char line[256];
    std::snprintf(line, sizeof line, "%s %zu %.9g %.9g %.9g %.9g %d %.9g", r.signal.c_str(), r.block,
                  r.result.confidence, r.result.energy, r.result.spectralFlatness, r.result.correlation,
                  r.result.detected ? 1 : 0, r.centroid);
    return line;
}

// The equality test lets exact zeros pass, where the relative bound would be zero. Otherwise a
// value of 0.5 may differ by at most 5e-7.
bool close(float got, float want) {
    return got == want || std::fabs(got - want) <= 1e-6f * std::max(std::fabs(got), std::fabs(want));
}

TEST(DetectorReference, LongRunsOfNoiseAndSpeechGiveTheRecordedResults) {
    testing::TempDir dir;
    std::vector<Row> rows = run("noise", ReferenceSignals::noise());
    for (Row& row : run("speech", ReferenceSignals::speech(dir.path()))) rows.push_back(std::move(row));

    // A recording run writes every row and then fails.
    if (std::getenv("SORBEL_RECORD_DETECTOR_REFERENCE")) {
        std::ofstream out(SORBEL_DETECTOR_REFERENCE);
        for (const Row& row : rows) out << format(row) << '\n';
        FAIL() << "recorded " << rows.size() << " rows to " << SORBEL_DETECTOR_REFERENCE << "; rerun to check";
    }

    std::ifstream in(SORBEL_DETECTOR_REFERENCE);
    ASSERT_TRUE(in) << "missing " << SORBEL_DETECTOR_REFERENCE;
    std::size_t checked = 0, detections = 0;
    std::string line;
    for (const Row& row : rows) {
        ASSERT_TRUE(std::getline(in, line)) << "reference ends before " << format(row);
        std::istringstream fields(line);
        Row want;
        int detected = 0;
        fields >> want.signal >> want.block >> want.result.confidence >> want.result.energy >>
            want.result.spectralFlatness >> want.result.correlation >> detected >> want.centroid;
        // A row whose signal or block does not line up stops the test at once, instead of
        // reporting every later row as a mismatch.
        ASSERT_TRUE(fields && want.signal == row.signal && want.block == row.block) << line;
        const DetectionResult& got = row.result;
        EXPECT_TRUE(close(got.confidence, want.result.confidence) && close(got.energy, want.result.energy) &&
                    close(got.spectralFlatness, want.result.spectralFlatness) &&
                    close(got.correlation, want.result.correlation) && got.detected == (detected != 0) &&
                    close(row.centroid, want.centroid))
            << "want " << line << "\n got  " << format(row);
        // The count comes from the recorded verdicts, not from the current ones.
        detections += detected;
        ++checked;
    }
    // Each signal must have produced ReferenceSignals::kBlocks rows.
    EXPECT_EQ(checked, 2 * ReferenceSignals::kBlocks);
    // The runs must exercise the verdict, or an unchanged verdict proves nothing.
    EXPECT_GT(detections, 50u);
}

}  // namespace
}  // namespace sorbel::detection
