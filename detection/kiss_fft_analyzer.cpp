#include "detection/kiss_fft_analyzer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "common/logger.h"

namespace sorbel::detection {

KissFFTAnalyzer::KissFFTAnalyzer(std::uint32_t sampleRate, std::size_t fftSize)
    : sampleRate_(sampleRate),
      fftSize_(fftSize),
      frequencyResolution_(static_cast<float>(sampleRate) / static_cast<float>(fftSize)),
      binCount_(fftSize / 2 + 1) {
    if (fftSize == 0 || (fftSize & (fftSize - 1)) != 0) throw std::invalid_argument("FFT size must be a power of 2");

    input_.assign(fftSize_, 0.0f);
    output_.assign(binCount_, kiss_fft_cpx{0.0f, 0.0f});
    window_.resize(fftSize_);
    // Symmetric Hann (divisor N - 1), in single precision with 2*pi as a float.
    const float twoPi = 6.2831855f;
    const float divisor = static_cast<float>(fftSize_ > 1 ? fftSize_ - 1 : 1);
    for (std::size_t i = 0; i < fftSize_; ++i)
        window_[i] = 0.5f * (1.0f - std::cos((static_cast<float>(i) * twoPi) / divisor));

    config_ = kiss_fftr_alloc(static_cast<int>(fftSize_), 0, nullptr, nullptr);
    if (!config_) throw std::runtime_error("Failed to allocate KissFFT configuration");

    common::logDebug("Created KissFFT spectral analyzer: ", fftSize_, " point FFT at ", sampleRate_, " Hz");
    common::logDebug("Frequency resolution: ", frequencyResolution_, " Hz/bin, ", binCount_, " bins");
}

KissFFTAnalyzer::~KissFFTAnalyzer() { kiss_fftr_free(config_); }

std::size_t KissFFTAnalyzer::frequencyToBin(float hz) const {
    if (!(hz >= 0.0f)) return 0;
    // Compared before the conversion, so huge frequencies cannot overflow it.
    const float bin = hz / frequencyResolution_ + 0.5f;
    if (!(bin < static_cast<float>(binCount_))) return binCount_ - 1;
    return static_cast<std::size_t>(bin);
}

SpectrumResult KissFFTAnalyzer::analyze(const float* samples, std::size_t count) {
    SpectrumResult result;
    result.magnitudes.assign(binCount_, 0.0f);
    if (!samples || count == 0) return result;

    double sumSquares = 0.0;
    for (std::size_t i = 0; i < count; ++i) sumSquares += static_cast<double>(samples[i]) * samples[i];
    result.energy = static_cast<float>(sumSquares / static_cast<double>(count));

    const std::size_t n = fftSize_;
    if (count >= n) {
        const float* newest = samples + (count - n);
        for (std::size_t k = 0; k < n; ++k) input_[k] = newest[k] * window_[k];
    } else {
        // A short block sits at the end, meeting only the window's tail.
        const std::size_t lead = n - count;
        std::fill(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(lead), 0.0f);
        for (std::size_t k = 0; k < count; ++k) input_[lead + k] = samples[k] * window_[lead + k];
    }

    kiss_fftr(config_, input_.data(), output_.data());

    float* m = result.magnitudes.data();
    const float scale = 2.0f / static_cast<float>(n);
    for (std::size_t j = 0; j < binCount_; ++j) {
        const float re = output_[j].r;
        const float im = output_[j].i;
        m[j] = std::sqrt(re * re + im * im) * scale;
    }
    m[0] *= 0.5f;
    if (binCount_ > 1) m[binCount_ - 1] *= 0.5f;

    if (binCount_ >= 2) {
        std::size_t used = 0;
        double sum = 0.0;
        double logSum = 0.0;
        for (std::size_t j = 1; j < binCount_; ++j) {
            if (m[j] > 1e-10f) {
                ++used;
                sum += m[j];
                logSum += std::log(static_cast<double>(m[j]));
            }
        }
        if (used > 0 && sum >= 1e-10) {
            const double bins = static_cast<double>(used);
            const float flatness = static_cast<float>(std::exp(logSum / bins) / (sum / bins));
            result.spectralFlatness = std::clamp(flatness, 0.0f, 1.0f);
        }
    }

    float weighted = 0.0f;
    float total = 0.0f;
    for (std::size_t j = 0; j < binCount_; ++j) {
        weighted += binToFrequency(j) * m[j];
        total += m[j];
    }
    result.spectralCentroid = total < 1e-10f ? 0.0f : weighted / total;
    return result;
}

std::unique_ptr<ISpectralAnalyzer> createSpectralAnalyzer(std::uint32_t sampleRate, std::size_t fftSize) {
    return std::make_unique<KissFFTAnalyzer>(sampleRate, fftSize);
}

}  // namespace sorbel::detection
