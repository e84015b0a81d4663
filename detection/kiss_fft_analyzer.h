#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <kissfft/kiss_fftr.h>

#include "common/frequency_analyzer.h"

namespace sorbel::detection {

// Hann-windowed single-sided amplitude spectrum on KissFFT's real transform.
// Not thread-safe: one call at a time (the detector calls it under its own lock).
class KissFFTAnalyzer : public ISpectralAnalyzer {
public:
    // Throws std::invalid_argument for a size that is not a power of two and
    // std::runtime_error when KissFFT refuses the size.
    KissFFTAnalyzer(std::uint32_t sampleRate, std::size_t fftSize);
    ~KissFFTAnalyzer() override;
    KissFFTAnalyzer(const KissFFTAnalyzer&) = delete;
    KissFFTAnalyzer& operator=(const KissFFTAnalyzer&) = delete;

    SpectrumResult analyze(const float* samples, std::size_t count) override;
    std::size_t getFFTSize() const override { return fftSize_; }
    int getSampleRate() const override { return static_cast<int>(sampleRate_); }
    float getFrequencyResolution() const override { return frequencyResolution_; }
    float binToFrequency(std::size_t bin) const override { return static_cast<float>(bin) * frequencyResolution_; }
    std::size_t frequencyToBin(float hz) const override;

    std::size_t getBinCount() const { return binCount_; }

    struct Levels {
        float energy = 0.0f;
        float spectralFlatness = 0.0f;
    };
    // analyze() without the centroid, into the caller's buffers of bin-count floats: the
    // magnitudes and ln(magnitude + 1e-10) of each bin, which flatness and the detector's
    // similarity share. The detector reads neither the centroid nor a fresh list.
    Levels analyzeInto(const float* samples, std::size_t count, float* magnitudes, float* logs);

private:
    std::uint32_t sampleRate_;
    std::size_t fftSize_;
    float frequencyResolution_;
    std::size_t binCount_;
    std::vector<float> input_;
    std::vector<kiss_fft_cpx> output_;
    std::vector<float> window_;
    std::vector<float> logs_;
    // Leading input entries known to be zero; a short block only zeroes what a longer one wrote.
    std::size_t zeroLead_ = 0;
    kiss_fftr_cfg config_ = nullptr;
};

std::unique_ptr<ISpectralAnalyzer> createSpectralAnalyzer(std::uint32_t sampleRate, std::size_t fftSize);

}  // namespace sorbel::detection
