// Runs one piece of the detection path over a fixed number of 10 ms blocks at 48 kHz, FFT 2048,
// for counting its instructions under callgrind (scripts/measure-perf.sh): only the function
// sorbel_measured_blocks is collected, so the totals divided by the block count are the cost of
// one block.
//   detection_cost fft|analyze|process noise|speech [blocks]
#include <kissfft/kiss_fftr.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "detection/fft_noise_detector.h"
#include "detection/kiss_fft_analyzer.h"
#include "support/reference_signals.h"

using sorbel::detection::DetectionResult;
using sorbel::detection::FFTNoiseDetector;
using sorbel::detection::KissFFTAnalyzer;
using sorbel::testing::ReferenceSignals;

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFft = 2048;

struct Work {
    std::string what;
    const std::vector<std::vector<float>>* blocks = nullptr;
    std::size_t count = 0;
    FFTNoiseDetector* detector = nullptr;
    KissFFTAnalyzer* analyzer = nullptr;
    kiss_fftr_cfg fft = nullptr;
    std::vector<float> in;
    std::vector<kiss_fft_cpx> out;
    double sink = 0.0;
};

}  // namespace

// extern "C" keeps this symbol's name unmangled and noinline keeps the loop in a frame of its own,
// so the collected totals cover the count iterations and none of the setup in main.
extern "C" __attribute__((noinline)) void sorbel_measured_blocks(Work* w) {
    const auto& blocks = *w->blocks;
    for (std::size_t i = 0; i < w->count; ++i) {
        // Blocks are reused in a cycle when count exceeds the signal's length: with 100 blocks, i
        // = 250 reads blocks[50].
        const auto& block = blocks[i % blocks.size()];
        if (w->what == "fft") {
            // The fft case ignores block and transforms the same prepared kFft-sample input on
            // every pass, so it measures the bare real FFT.
            kiss_fftr(w->fft, w->in.data(), w->out.data());
            // Only one bin's real part is added, chosen by wrapping i over the kFft / 2 + 1 = 1025
            // bins, so the output is used without summing it all.
            w->sink += w->out[i % w->out.size()].r;
        } else if (w->what == "analyze") {
            w->sink += w->analyzer->analyze(block.data(), block.size()).spectralFlatness;
        } else {
            const DetectionResult r = w->detector->process(block.data(), block.size());
            w->sink += r.confidence;
        }
    }
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: detection_cost fft|analyze|process noise|speech [blocks]\n");
        return 2;
    }
    Work w;
    w.what = argv[1];
    const std::string signal = argv[2];
    // strtoul gives 0 for non-numeric text, which runs no blocks at all.
    w.count = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1000;
    sorbel::testing::TempDir dir;
    const auto blocks = signal == "speech" ? ReferenceSignals::speech(dir.path()) : ReferenceSignals::noise();
    w.blocks = &blocks;

    FFTNoiseDetector detector(kRate, kFft);
    // The detector is trained and must finish before the loop; a failed training ends the run with
    // 1 even when only fft or analyze is measured.
    detector.startTraining();
    for (const auto& block : ReferenceSignals::training()) detector.addTrainingSample(block.data(), block.size());
    if (!detector.finishTraining()) return 1;
    KissFFTAnalyzer analyzer(kRate, kFft);
    w.detector = &detector;
    w.analyzer = &analyzer;
    w.fft = kiss_fftr_alloc(static_cast<int>(kFft), 0, nullptr, nullptr);
    w.in.assign(kFft, 0.0f);
    // The FFT input is the first block tiled to 2048 samples, so a 480-sample block repeats about
    // 4.3 times.
    for (std::size_t i = 0; i < kFft; ++i) w.in[i] = blocks[0][i % blocks[0].size()];
    w.out.resize(kFft / 2 + 1);

    sorbel_measured_blocks(&w);
    kiss_fftr_free(w.fft);
    // Printing sink makes every measured result observable, so the work in the loop cannot be
    // dropped as unused.
    std::printf("%s %s %zu blocks %g\n", w.what.c_str(), signal.c_str(), w.count, w.sink);
    return 0;
}
