#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/endpoint.h"

namespace sorbel::audio {

enum class SampleFormat { Unsupported, Float32, Int16, Int24, Int32 };

// Float needs 32-bit containers; integers 16, 24 (packed) or 32 bits, whatever the valid bits
// inside the container.
SampleFormat classifySampleFormat(const MixFormat& format);

std::size_t bytesPerSample(SampleFormat format);

// Averages the interleaved channels of each frame into one float; integers are scaled so that
// full scale is -1..1. data may be unaligned. Unsupported formats or no channels give zeros.
void convertToMono(const std::uint8_t* data, std::uint32_t frames, std::uint16_t channels, SampleFormat format,
                   float* out);

}  // namespace sorbel::audio
