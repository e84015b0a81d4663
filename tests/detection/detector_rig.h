#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "detection/fft_noise_detector.h"
#include "detection/kiss_fft_analyzer.h"
#include "support/test_signals.h"

namespace sorbel::testing {

// A detector on a manual clock, 48 kHz, FFT 2048, judging 10 ms blocks.
struct DetectorRig {
    static constexpr std::uint32_t kRate = 48000;
    static constexpr std::size_t kFft = 2048;
    static constexpr std::size_t kBlock = 480;

    common::ManualClock clock;
    TempDir dir;
    std::unique_ptr<detection::FFTNoiseDetector> detector;

    explicit DetectorRig(detection::DetectionMode mode = detection::DetectionMode::Standard)
        : detector(std::make_unique<detection::FFTNoiseDetector>(kRate, kFft, clock.asClock(), mode)) {}

    detection::DetectionResult step(const std::vector<float>& block, std::int64_t ms = 10) {
        clock.advanceMs(ms);
        return detector->process(block.data(), block.size());
    }

    // Loads a profile whose shape is exactly the spectrum of `block`, so a block of that shape
    // (at any level) has a similarity of 1 and its confidence shows the energy and stability terms.
    void loadShapeOf(const std::vector<float>& block, float energyThreshold, std::size_t keep = 0) {
        detection::KissFFTAnalyzer analyzer(kRate, kFft);
        auto magnitudes = analyzer.analyze(block.data(), block.size()).magnitudes;
        if (keep) magnitudes.resize(keep);
        double squares = 0;
        for (float m : magnitudes) squares += static_cast<double>(m) * m;
        for (float& m : magnitudes) m = static_cast<float>(m / std::sqrt(squares));
        ProfileBytes file;
        file.energyThreshold = energyThreshold;
        file.profile = magnitudes;
        const auto path = dir / "shape.bin";
        writeBytes(path, file.bytes());
        if (!detector->loadTrainingData(path)) throw std::runtime_error("shape profile did not load");
    }
};

}  // namespace sorbel::testing
