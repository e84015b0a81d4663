/*
 * Turns a block of samples into a Hann-windowed single-sided amplitude spectrum with KissFFT's
 * real transform, along with the block's mean-square energy and spectral flatness. The constructor
 * builds the window and the transform configuration once. analyzeInto reuses the member input and
 * output buffers on every call, and analyze wraps it and adds a magnitude-weighted centroid. A
 * block longer than the FFT size contributes only its last fftSize samples, and a shorter one is
 * right-aligned after zeros. Because calls share these buffers, two calls must not overlap.
 */
#include "detection/kiss_fft_analyzer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "common/logger.h"
#include "detection/bin_kernels.h"

namespace sorbel::detection {

static_assert(sizeof(kiss_fft_cpx) == 2 * sizeof(float), "bins are read as (re, im) float pairs");

KissFFTAnalyzer::KissFFTAnalyzer(std::uint32_t sampleRate, std::size_t fftSize)
    : sampleRate_(sampleRate),
      fftSize_(fftSize),
      frequencyResolution_(static_cast<float>(sampleRate) / static_cast<float>(fftSize)),
      binCount_(fftSize / 2 + 1) {
    // x & (x - 1) clears the lowest set bit, so only a power of two gives 0: 1024 & 1023 is 0,
    // while 1000 & 999 is not. Zero is refused first because it would also give 0.
    if (fftSize == 0 || (fftSize & (fftSize - 1)) != 0) throw std::invalid_argument("FFT size must be a power of 2");

    input_.assign(fftSize_, 0.0f);
    // The whole input is zero after the assign above, so a first short block has nothing to clear.
    zeroLead_ = fftSize_;
    output_.assign(binCount_, kiss_fft_cpx{0.0f, 0.0f});
    window_.resize(fftSize_);
    logs_.resize(binCount_);
    // Symmetric Hann (divisor N - 1), in single precision with 2*pi as a float. The cosine is
    // the double one rounded, which C libraries agree on where their float ones do not (glibc's
    // float cosine gives the same values, mingw-w64's differs in the last bit): the same window,
    // and so the same spectra, on every platform.
    const float twoPi = 6.2831855f;
    // Keeps a one-point transform from dividing by zero; that single window value is then 0.5 * (1
    // - cos 0) = 0.
    const float divisor = static_cast<float>(fftSize_ > 1 ? fftSize_ - 1 : 1);
    for (std::size_t i = 0; i < fftSize_; ++i) {
        const float angle = (static_cast<float>(i) * twoPi) / divisor;
        window_[i] = 0.5f * (1.0f - static_cast<float>(std::cos(static_cast<double>(angle))));
    }

    config_ = kiss_fftr_alloc(static_cast<int>(fftSize_), 0, nullptr, nullptr);
    if (!config_) throw std::runtime_error("Failed to allocate KissFFT configuration");

    common::logDebug("Created KissFFT spectral analyzer: {} point FFT at {} Hz", fftSize_, sampleRate_);
    common::logDebug("Frequency resolution: {} Hz/bin, {} bins", frequencyResolution_, binCount_);
}

KissFFTAnalyzer::~KissFFTAnalyzer() { kiss_fftr_free(config_); }

std::size_t KissFFTAnalyzer::frequencyToBin(float hz) const {
    // Written as a negated test so that NaN, which fails every comparison, also maps to bin 0.
    if (!(hz >= 0.0f)) return 0;
    // Compared before the conversion, so huge frequencies cannot overflow it.
    const float bin = hz / frequencyResolution_ + 0.5f;
    if (!(bin < static_cast<float>(binCount_))) return binCount_ - 1;
    return static_cast<std::size_t>(bin);
}

SpectrumResult KissFFTAnalyzer::analyze(const float* samples, std::size_t count) {
    SpectrumResult result;
    result.magnitudes.resize(binCount_);
    if (!samples || count == 0) return result;
    const Levels levels = analyzeInto(samples, count, result.magnitudes.data(), logs_.data());
    result.energy = levels.energy;
    result.spectralFlatness = levels.spectralFlatness;

    const float* m = result.magnitudes.data();
    float weighted = 0.0f;
    float total = 0.0f;
    for (std::size_t j = 0; j < binCount_; ++j) {
        weighted += binToFrequency(j) * m[j];
        total += m[j];
    }
    // A silent spectrum gives a centroid of 0 instead of dividing by a near-zero total.
    result.spectralCentroid = total < 1e-10f ? 0.0f : weighted / total;
    return result;
}

KissFFTAnalyzer::Levels KissFFTAnalyzer::analyzeInto(const float* samples, std::size_t count, float* m,
                                                     float* logs) {
    Levels levels;
    if (!samples || count == 0) {
        std::fill(m, m + binCount_, 0.0f);
        std::fill(logs, logs + binCount_, kernels::logOf(1e-10f));
        return levels;
    }
    // The energy covers all `count` samples, even those the window below leaves out.
    levels.energy = static_cast<float>(kernels::sumOfSquares(samples, count) / static_cast<double>(count));

    const std::size_t n = fftSize_;
    if (count >= n) {
        kernels::multiply(samples + (count - n), window_.data(), n, input_.data());
        zeroLead_ = 0;
    } else {
        // A short block sits at the end, meeting only the window's tail.
        const std::size_t lead = n - count;
        // Zeroes only entries a longer block wrote. With n = 1024, a previous 512-sample block
        // leaves zeroLead_ at 512; a 256-sample block then needs a lead of 768 and fills [512,
        // 768).
        if (zeroLead_ < lead) std::fill(input_.begin() + static_cast<std::ptrdiff_t>(zeroLead_),
                                        input_.begin() + static_cast<std::ptrdiff_t>(lead), 0.0f);
        zeroLead_ = lead;
        kernels::multiply(samples, window_.data() + lead, count, input_.data() + lead);
    }

    kiss_fftr(config_, input_.data(), output_.data());

    // The 2/n scale folds the mirrored negative frequencies into one side. DC and Nyquist have no
    // mirror, so the next two lines halve them back.
    kernels::magnitudes(reinterpret_cast<const float*>(output_.data()), binCount_, 2.0f / static_cast<float>(n), m);
    m[0] *= 0.5f;
    if (binCount_ > 1) m[binCount_ - 1] *= 0.5f;

    constexpr float kLogOffset = 1e-10f;
    logs[0] = kernels::logOf(m[0] + kLogOffset);
    if (binCount_ >= 2) {
        // DC stays out of the flatness.
        const kernels::PositiveSums s = kernels::logsAndSumsAbove(m + 1, binCount_ - 1, 1e-10f, kLogOffset, logs + 1);
        if (s.count > 0 && s.sum >= 1e-10) {
            const double bins = static_cast<double>(s.count);
            // The exponential of the mean log over the arithmetic mean of the counted bins: equal
            // magnitudes give 1, and one strong bin among faint ones gives a value near 0.
            const float flatness = static_cast<float>(std::exp(s.logSum / bins) / (s.sum / bins));
            levels.spectralFlatness = std::clamp(flatness, 0.0f, 1.0f);
        }
    }
    return levels;
}

std::unique_ptr<ISpectralAnalyzer> createSpectralAnalyzer(std::uint32_t sampleRate, std::size_t fftSize) {
    return std::make_unique<KissFFTAnalyzer>(sampleRate, fftSize);
}

}  // namespace sorbel::detection
