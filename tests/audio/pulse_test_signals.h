#pragma once
// Signals as the bytes a PulseAudio source of each format carries, for the capture tests.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sorbel::testing {

// Interleaved samples in -1..1 as the bytes a source of that PulseAudio format carries.
inline std::vector<std::uint8_t> encode(const std::string& format, const std::vector<float>& samples) {
    std::vector<std::uint8_t> out;
    auto put = [&](std::uint32_t v, int bytes, bool bigEndian = false) {
        for (int b = 0; b < bytes; ++b) {
            const int shift = bigEndian ? (bytes - 1 - b) * 8 : b * 8;
            out.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    };
    for (float s : samples) {
        const double v = s;
        if (format == "float32le") {
            std::uint32_t bits;
            std::memcpy(&bits, &s, 4);
            put(bits, 4);
        } else if (format == "s16le" || format == "s16be") {
            put(static_cast<std::uint32_t>(std::lrint(v * 32768.0)), 2, format == "s16be");
        } else if (format == "s24le") {
            put(static_cast<std::uint32_t>(std::lrint(v * 8388608.0)), 3);
        } else if (format == "s32le") {
            put(static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lrint(v * 2147483648.0))), 4);
        } else if (format == "s24-32le") {
            // 24 bits in the low bits of the word; the top byte carries nothing.
            put((static_cast<std::uint32_t>(std::lrint(v * 8388608.0)) & 0xFFFFFFu) | 0xAB000000u, 4);
        } else if (format == "u8") {
            put(static_cast<std::uint32_t>(128 + std::lrint(v * 128.0)), 1);
        } else {
            ADD_FAILURE() << "no encoder for " << format;
        }
    }
    return out;
}

inline std::vector<float> sine(double hz, double amplitude, std::size_t frames, unsigned channels, unsigned rate) {
    std::vector<float> out;
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
        for (unsigned c = 0; c < channels; ++c) out.push_back(v);
    }
    return out;
}

}  // namespace sorbel::testing
