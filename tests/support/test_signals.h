/*
 * Makes audio blocks with known statistics, measures their energy, copies raw bytes to and from
 * files, and builds profile files field by field. whiteNoise and sine depend only on their
 * arguments, so a test's thresholds meet the same samples on every run. ProfileBytes writes every
 * header field exactly as set, including values the detector's own writer would not produce, so
 * tests can hand it unusual or damaged files.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace sorbel::testing {

// Uniform noise whose mean square is about `energy`; the same seed gives the same block.
inline std::vector<float> whiteNoise(std::size_t n, float energy, std::uint32_t seed = 1) {
    std::mt19937 rng(seed);
    // A uniform value in [-a, a] has mean square a²/3, so a = sqrt(3·energy) gives the asked
    // energy; for 0.25 that is about 0.866.
    const float amplitude = std::sqrt(3.0f * energy);
    std::vector<float> out(n);
    // rng() spans 0 to 2^32 − 1; dividing by that maximum and mapping through ×2 − 1 puts each
    // draw in [-1, 1].
    for (float& s : out) s = amplitude * (static_cast<float>(rng()) / 4294967295.0f * 2.0f - 1.0f);
    return out;
}

inline std::vector<float> sine(std::size_t n, double hz, double rate, float amplitude = 1.0f) {
    std::vector<float> out(n);
    // Sample i sits at phase 2π·hz·i/rate; 1000 Hz at a rate of 48000 repeats every 48 samples.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
    return out;
}

inline std::vector<float> scaled(std::vector<float> block, float factor) {
    for (float& s : block) s *= factor;
    return block;
}

inline double meanSquare(const std::vector<float>& block) {
    double sum = 0;
    for (float s : block) sum += static_cast<double>(s) * s;
    return sum / static_cast<double>(block.size());
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<unsigned char> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds profile files byte by byte, independently of the detector's own writer.
struct ProfileBytes {
    char magic[4] = {'S', 'R', 'B', 'L'};
    std::uint32_t version = 1;
    std::uint32_t sampleRate = 48000;
    std::uint32_t fftSize = 2048;
    std::uint32_t profileSize = 0;  // 0: the profile's length
    float energyThreshold = 0.05f;
    float correlationThreshold = 0.49f;
    float flatnessThreshold = 0.8f;
    std::int64_t trainedAtSeconds = 1700000000;
    float rhythm = 0.0f;  // the first reserved bytes; zero in files that have none
    std::vector<float> profile;

    std::vector<unsigned char> bytes() const {
        std::vector<unsigned char> out;
        auto put = [&out](const void* p, std::size_t n) {
            // The machines this runs on are little-endian, like the file.
            const auto* c = static_cast<const unsigned char*>(p);
            out.insert(out.end(), c, c + n);
        };
        // A nonzero profileSize is written as given, whatever the number of values that follow, so
        // a header can disagree with its body.
        const std::uint32_t n = profileSize ? profileSize : static_cast<std::uint32_t>(profile.size());
        put(magic, 4);
        put(&version, 4);
        put(&sampleRate, 4);
        put(&fftSize, 4);
        put(&n, 4);
        put(&energyThreshold, 4);
        put(&correlationThreshold, 4);
        put(&flatnessThreshold, 4);
        put(&trainedAtSeconds, 8);
        put(&rhythm, 4);
        // Twelve zero bytes follow rhythm, making 16 reserved bytes and a 56-byte header before
        // the profile values.
        out.resize(out.size() + 12, 0);
        for (float v : profile) put(&v, 4);
        return out;
    }
};

}  // namespace sorbel::testing
