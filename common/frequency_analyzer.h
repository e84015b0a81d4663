#pragma once

#include <cstddef>
#include <vector>

namespace sorbel::detection {

struct SpectrumResult {
    std::vector<float> magnitudes;  // FFT size / 2 + 1 bins
    float spectralFlatness = 0.0f;
    float spectralCentroid = 0.0f;
    float energy = 0.0f;
};

// Windowed magnitude spectrum of one block of mono samples.
class ISpectralAnalyzer {
public:
    virtual ~ISpectralAnalyzer() = default;
    virtual SpectrumResult analyze(const float* samples, std::size_t count) = 0;
    virtual std::size_t getFFTSize() const = 0;
    virtual int getSampleRate() const = 0;
    virtual float getFrequencyResolution() const = 0;
    virtual float binToFrequency(std::size_t bin) const = 0;
    virtual std::size_t frequencyToBin(float hz) const = 0;
};

}  // namespace sorbel::detection
