// ns per block for the analyzer and the detector at 48 kHz, FFT 2048, with blocks of 480 and 1024,
// and for one kiss_fftr call of the same size to compare the detector's block with; the trained
// detector also on 10 ms blocks of speech and of the long noise run the reference test uses, in
// both modes (the robust mode looks for notes in every block that otherwise matches); and learning
// the room from a 20 s take.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "detection/fft_noise_detector.h"
#include "detection/kiss_fft_analyzer.h"
#include "support/reference_signals.h"

namespace {

using sorbel::detection::FFTNoiseDetector;
using sorbel::detection::KissFFTAnalyzer;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFft = 2048;
constexpr std::size_t kBlocks = 64;

// Varied noise blocks at about -6 dB, so the detector's onsets, votes and detections all happen.
std::vector<std::vector<float>> noiseBlocks(std::size_t size) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> uniform(-0.9f, 0.9f);
    std::vector<std::vector<float>> blocks(kBlocks, std::vector<float>(size));
    for (auto& block : blocks)
        for (float& s : block) s = uniform(rng);
    return blocks;
}

void analyze(benchmark::State& state) {
    const auto blocks = noiseBlocks(static_cast<std::size_t>(state.range(0)));
    KissFFTAnalyzer analyzer(kRate, kFft);
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& block = blocks[i++ % kBlocks];
        benchmark::DoNotOptimize(analyzer.analyze(block.data(), block.size()));
    }
    state.SetItemsProcessed(state.iterations());
}

void process(benchmark::State& state) {
    const auto blocks = noiseBlocks(static_cast<std::size_t>(state.range(0)));
    FFTNoiseDetector detector(kRate, kFft);
    detector.startTraining();
    for (const auto& block : blocks) detector.addTrainingSample(block.data(), block.size());
    if (!detector.finishTraining()) state.SkipWithError("training failed");
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& block = blocks[i++ % kBlocks];
        benchmark::DoNotOptimize(detector.process(block.data(), block.size()));
    }
    state.SetItemsProcessed(state.iterations());
}

void fft(benchmark::State& state) {
    kiss_fftr_cfg config = kiss_fftr_alloc(static_cast<int>(kFft), 0, nullptr, nullptr);
    const auto block = noiseBlocks(kFft).front();
    std::vector<kiss_fft_cpx> out(kFft / 2 + 1);
    for (auto _ : state) {
        kiss_fftr(config, block.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    kiss_fftr_free(config);
    state.SetItemsProcessed(state.iterations());
}

void processRun(benchmark::State& state, bool speech,
                sorbel::detection::DetectionMode mode = sorbel::detection::DetectionMode::Standard) {
    sorbel::testing::TempDir dir;
    using sorbel::testing::ReferenceSignals;
    const auto blocks = speech ? ReferenceSignals::speech(dir.path()) : ReferenceSignals::noise();
    FFTNoiseDetector detector(kRate, kFft, sorbel::common::steadyClock(), mode);
    detector.startTraining();
    for (const auto& block : ReferenceSignals::training()) detector.addTrainingSample(block.data(), block.size());
    if (!detector.finishTraining()) state.SkipWithError("training failed");
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& block = blocks[i++ % blocks.size()];
        benchmark::DoNotOptimize(detector.process(block.data(), block.size()));
    }
    state.SetItemsProcessed(state.iterations());
}

void processNoiseRun(benchmark::State& state) { processRun(state, false); }
void processSpeech(benchmark::State& state) { processRun(state, true); }
void processRobustNoiseRun(benchmark::State& state) {
    processRun(state, false, sorbel::detection::DetectionMode::Robust);
}
void processRobustSpeech(benchmark::State& state) { processRun(state, true, sorbel::detection::DetectionMode::Robust); }

// Trained and judged on the same brown noise, so every robust block also gets its look for notes:
// the robust mode's dearest case.
void processRubBothModes(benchmark::State& state) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> white(-1.0f, 1.0f);
    std::vector<std::vector<float>> blocks(400, std::vector<float>(480));
    float level = 0.0f;
    for (auto& block : blocks)
        for (float& s : block) s = (level = 0.995f * level + 0.05f * white(rng));
    const auto mode = state.range(0) ? sorbel::detection::DetectionMode::Robust : sorbel::detection::DetectionMode::Standard;
    FFTNoiseDetector detector(kRate, kFft, sorbel::common::steadyClock(), mode);
    detector.startTraining();
    for (std::size_t i = 0; i < 200; ++i) detector.addTrainingSample(blocks[i].data(), blocks[i].size());
    if (!detector.finishTraining()) state.SkipWithError("training failed");
    // A quiet start, so the robust mode's room floor sits below the noise.
    const std::vector<float> quiet(480, 1e-4f);
    for (int i = 0; i < 10; ++i) detector.process(quiet.data(), quiet.size());
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& block = blocks[200 + i++ % 200];
        benchmark::DoNotOptimize(detector.process(block.data(), block.size()));
    }
    state.SetItemsProcessed(state.iterations());
}

// Learning the room from the panel's 20 s take in 10 ms blocks: what the main thread spends, and
// how long the detector's lock keeps a block from being judged.
void learnRoom(benchmark::State& state) {
    const auto blocks = noiseBlocks(480);
    FFTNoiseDetector detector(kRate, kFft, sorbel::common::steadyClock(), sorbel::detection::DetectionMode::Robust);
    detector.startTraining();
    for (const auto& block : blocks) detector.addTrainingSample(block.data(), block.size());
    if (!detector.finishTraining()) state.SkipWithError("training failed");
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> hiss(-0.05f, 0.05f);
    std::vector<float> take(20 * kRate);
    for (std::size_t i = 0; i < take.size(); ++i)
        take[i] = 0.3f * std::sin(2.0f * 3.14159265f * 220.0f * static_cast<float>(i) / kRate) + hiss(rng);
    for (auto _ : state) benchmark::DoNotOptimize(detector.learnRoom(take.data(), take.size(), 480));
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(fft);
BENCHMARK(analyze)->ArgName("block")->Arg(480)->Arg(1024);
BENCHMARK(process)->ArgName("block")->Arg(480)->Arg(1024);
BENCHMARK(processNoiseRun);
BENCHMARK(processSpeech);
BENCHMARK(processRobustNoiseRun);
BENCHMARK(processRubBothModes)->ArgName("robust")->Arg(0)->Arg(1);
BENCHMARK(processRobustSpeech);
BENCHMARK(learnRoom)->Unit(benchmark::kMillisecond);

}  // namespace
