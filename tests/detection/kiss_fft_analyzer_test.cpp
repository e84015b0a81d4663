/*
 * Checks the KissFFT-based spectral analyzer against figures worked out by hand: the bin layout
 * and the conversions between frequency and bin, which sizes it refuses, the Hann-windowed and
 * scaled magnitudes of tones, constants and noise, and the energy, flatness and centroid taken
 * from them. Several tests reuse one analyzer for more than one call and expect each analyze call
 * to stand alone. Blocks shorter or longer than the FFT size are compared with exact-length
 * blocks, which fixes where their samples land in the window.
 */
#include "detection/kiss_fft_analyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "support/test_signals.h"
#include "support/log_capture.h"

namespace sorbel::detection {
namespace {

using common::LogLevel;

// The layout follows from rate and size: 48000 / 1024 = 46.875 Hz per bin, 1024 / 2 + 1 = 513
// bins, and bin 512 lies at 512 * 46.875 = 24000 Hz, the Nyquist frequency. An empty block still
// yields the full 513 bins.
TEST(KissFFTAnalyzer, GeometryAndConstructionLog) {
    testing::LogCapture log;
    KissFFTAnalyzer analyzer(48000, 1024);
    EXPECT_EQ(analyzer.getFFTSize(), 1024u);
    EXPECT_EQ(analyzer.getSampleRate(), 48000);
    EXPECT_FLOAT_EQ(analyzer.getFrequencyResolution(), 46.875f);
    EXPECT_EQ(analyzer.analyze(nullptr, 0).magnitudes.size(), 513u);
    EXPECT_FLOAT_EQ(analyzer.binToFrequency(512), 24000.0f);
    EXPECT_EQ(log.messages(LogLevel::Debug),
              (std::vector<std::string>{"Created KissFFT spectral analyzer: 1024 point FFT at 48000 Hz",
                                        "Frequency resolution: 46.875 Hz/bin, 513 bins"}));
}

// Size 1 is 2 to the power 0, so it passes the power-of-two check and fails later, when KissFFT
// allocation fails, with a runtime_error rather than an invalid_argument.
TEST(KissFFTAnalyzer, RefusesSizesThatAreNotUsablePowersOfTwo) {
    for (std::size_t size : {0u, 3u, 1000u, 1536u}) {
        try {
            KissFFTAnalyzer analyzer(48000, size);
            ADD_FAILURE() << "size " << size << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "FFT size must be a power of 2") << size;
        }
    }
    try {
        KissFFTAnalyzer analyzer(48000, 1);
        ADD_FAILURE() << "size 1 was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to allocate KissFFT configuration");
    }
}

// Rounding at the half-bin: 70.3 / 46.875 = 1.4997 gives bin 1 and 70.4 / 46.875 = 1.5019 gives
// bin 2. Negative input and NaN map to bin 0, and anything above Nyquist, including infinity, maps
// to bin 512.
TEST(KissFFTAnalyzer, FrequencyToBinRoundsToNearestAndClamps) {
    KissFFTAnalyzer analyzer(48000, 1024);
    const struct {
        float hz;
        std::size_t bin;
    } cases[] = {{-5.0f, 0},     {0.0f, 0},       {70.3f, 1},   {70.4f, 2},
                 {750.0f, 16},   {24000.0f, 512}, {30000.0f, 512},
                 {1e30f, 512},   {std::numeric_limits<float>::infinity(), 512},
                 {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const auto& c : cases) EXPECT_EQ(analyzer.frequencyToBin(c.hz), c.bin) << c.hz;
}

// 750 Hz is exactly 16 * 46.875, so the tone sits on bin 16. The Hann window spreads it over its
// two neighbours at half height. The energy is the mean square of a unit sine, 0.5.
TEST(KissFFTAnalyzer, SineCentredOnABinReadsAboutHalfItsAmplitude) {
    KissFFTAnalyzer analyzer(48000, 1024);
    const auto block = testing::sine(1024, 750.0, 48000.0);  // bin 16
    const SpectrumResult r = analyzer.analyze(block.data(), block.size());
    ASSERT_EQ(r.magnitudes.size(), 513u);
    const auto peak = std::max_element(r.magnitudes.begin(), r.magnitudes.end()) - r.magnitudes.begin();
    EXPECT_EQ(peak, 16);
    EXPECT_NEAR(r.magnitudes[16], 0.5f, 0.002f);  // the Hann window's gain is not compensated
    EXPECT_NEAR(r.magnitudes[15], 0.25f, 0.002f);
    EXPECT_NEAR(r.magnitudes[17], 0.25f, 0.002f);
    EXPECT_NEAR(r.energy, 0.5f, 1e-4f);
    EXPECT_NEAR(r.spectralCentroid, 750.0f, 5.0f);
    EXPECT_LT(r.spectralFlatness, 0.05f);
}

// The energy is the mean square of the samples, 0.5 * 0.5 = 0.25. Bin 3 lies outside the window's
// main lobe, so it must be near zero.
TEST(KissFFTAnalyzer, ConstantBlockPutsHalfScaleContentInDcBin) {
    KissFFTAnalyzer analyzer(48000, 1024);
    const std::vector<float> block(1024, 0.5f);
    const SpectrumResult r = analyzer.analyze(block.data(), block.size());
    EXPECT_FLOAT_EQ(r.energy, 0.25f);
    // Sum of the symmetric Hann window is (N - 1) / 2; DC is halved on top of the 2/N scale.
    EXPECT_NEAR(r.magnitudes[0], 0.5f * 1023.0f / 2048.0f, 1e-4f);
    EXPECT_NEAR(r.magnitudes[1], 0.5f * 1023.0f / 2048.0f, 1e-3f);  // the window's own main lobe
    EXPECT_LT(r.magnitudes[3], 1e-4f);
    EXPECT_LT(r.spectralCentroid, 100.0f);
}

// The alternating +-0.5 block is a tone at exactly the Nyquist frequency, the counterpart of the
// constant block at DC.
TEST(KissFFTAnalyzer, EdgeBinsCarryHalfTheScaleOfTheOthers) {
    // A constant and a tone at the Nyquist frequency each gather sum(w) = (N - 1) / 2 in their bin.
    std::vector<float> alternating(1024);
    for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? -0.5f : 0.5f;
    const struct {
        const char* name;
        std::vector<float> block;
        std::size_t bin;
        std::size_t otherEdge;
    } cases[] = {{"dc", std::vector<float>(1024, 0.5f), 0, 512}, {"nyquist", alternating, 512, 0}};
    KissFFTAnalyzer analyzer(48000, 1024);
    for (const auto& c : cases) {
        const SpectrumResult r = analyzer.analyze(c.block.data(), c.block.size());
        EXPECT_NEAR(r.magnitudes[c.bin], 0.5f * 1023.0f / 2048.0f, 1e-4f) << c.name;
        EXPECT_LT(r.magnitudes[c.otherEdge], 1e-3f) << c.name;
    }
}

TEST(KissFFTAnalyzer, FlatnessSpansTheBinsAboveDcUpToNyquist) {
    // Strong DC and Nyquist content makes both edge bins matter to the figure.
    auto block = testing::whiteNoise(2048, 0.01f, 9);
    // Each sample becomes 0.6 or 0.0 plus the noise, which puts strong content into both bin 0 and
    // bin 1024.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] += 0.3f + (i % 2 ? -0.3f : 0.3f);
    KissFFTAnalyzer analyzer(48000, 2048);
    const SpectrumResult r = analyzer.analyze(block.data(), block.size());
    // Geometric mean over arithmetic mean of the magnitudes, skipping bins at or below 1e-10 the
    // same way for every range.
    const auto flatness = [&](std::size_t first, std::size_t last) {
        double logs = 0, sum = 0, n = 0;
        for (std::size_t j = first; j <= last; ++j) {
            if (r.magnitudes[j] <= 1e-10f) continue;
            logs += std::log(double(r.magnitudes[j]));
            sum += r.magnitudes[j];
            ++n;
        }
        return std::exp(logs / n) / (sum / n);
    };
    const double expected = flatness(1, 1024);
    // Taking in bin 0, or leaving out bin 1024, must move the figure by more than 1e-3, so the
    // final check pins the range to bins 1 through 1024.
    ASSERT_GT(std::abs(flatness(0, 1024) - expected), 1e-3);
    ASSERT_GT(std::abs(flatness(1, 1023) - expected), 1e-3);
    EXPECT_NEAR(r.spectralFlatness, expected, 1e-5);
}

TEST(KissFFTAnalyzer, WhiteNoiseIsFlatAndCentred) {
    KissFFTAnalyzer analyzer(48000, 2048);
    const auto block = testing::whiteNoise(2048, 0.05f, 7);
    const SpectrumResult r = analyzer.analyze(block.data(), block.size());
    EXPECT_NEAR(r.energy, 0.05f, 0.005f);
    EXPECT_GT(r.spectralFlatness, 0.75f);  // about 0.85 for Rayleigh-distributed bins
    EXPECT_LE(r.spectralFlatness, 1.0f);
    // A flat spectrum from 0 to 24000 Hz puts its centroid near the middle, 12000 Hz.
    EXPECT_NEAR(r.spectralCentroid, 12000.0f, 1000.0f);
}

TEST(KissFFTAnalyzer, EmptyAndSilentBlocksGiveZeroResults) {
    KissFFTAnalyzer analyzer(48000, 1024);
    const std::vector<float> silence(1024, 0.0f);
    const float one = 1.0f;
    // Three forms of empty input: a null pointer with a nonzero count, a valid pointer with a zero
    // count, and all zeros. Each must give a zero flatness and centroid rather than a figure from
    // logs or divisions of zeros.
    for (const SpectrumResult& r : {analyzer.analyze(nullptr, 100), analyzer.analyze(&one, 0),
                                    analyzer.analyze(silence.data(), silence.size())}) {
        ASSERT_EQ(r.magnitudes.size(), 513u);
        EXPECT_TRUE(std::all_of(r.magnitudes.begin(), r.magnitudes.end(), [](float m) { return m == 0.0f; }));
        EXPECT_EQ(r.energy, 0.0f);
        EXPECT_EQ(r.spectralFlatness, 0.0f);
        EXPECT_EQ(r.spectralCentroid, 0.0f);
    }
}

// A 300-sample block is zero-padded at the front: its spectrum equals that of 724 zeros followed
// by the same samples. Its energy is still the mean square of the 300 real samples, not of the
// padded 1024.
TEST(KissFFTAnalyzer, ShortBlockSitsAtTheEndOfTheWindow) {
    KissFFTAnalyzer analyzer(48000, 1024);
    const auto block = testing::whiteNoise(300, 0.1f, 3);
    std::vector<float> padded(724, 0.0f);
    padded.insert(padded.end(), block.begin(), block.end());

    const SpectrumResult shortResult = analyzer.analyze(block.data(), block.size());
    const SpectrumResult paddedResult = analyzer.analyze(padded.data(), padded.size());
    EXPECT_EQ(shortResult.magnitudes, paddedResult.magnitudes);
    EXPECT_FLOAT_EQ(shortResult.energy, static_cast<float>(testing::meanSquare(block)));
}

// Of 2048 samples, only the newest 1024 are transformed, yet the energy counts all 2048, so the
// loud first half shows in the energy but not in the magnitudes.
TEST(KissFFTAnalyzer, LongBlockTransformsOnlyTheNewestSamples) {
    KissFFTAnalyzer analyzer(48000, 1024);
    auto block = testing::whiteNoise(1024, 0.5f, 4);
    const auto newest = testing::whiteNoise(1024, 0.01f, 5);
    block.insert(block.end(), newest.begin(), newest.end());

    const SpectrumResult longResult = analyzer.analyze(block.data(), block.size());
    const SpectrumResult newestResult = analyzer.analyze(newest.data(), newest.size());
    EXPECT_EQ(longResult.magnitudes, newestResult.magnitudes);
    EXPECT_FLOAT_EQ(longResult.energy, static_cast<float>(testing::meanSquare(block)));
}

}  // namespace
}  // namespace sorbel::detection
