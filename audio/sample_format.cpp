#include "audio/sample_format.h"

#include <algorithm>
#include <cstring>

namespace sorbel::audio {

SampleFormat classifySampleFormat(const MixFormat& format) {
    switch (format.encoding) {
    case SampleEncoding::Float:
        return format.bitsPerSample == 32 ? SampleFormat::Float32 : SampleFormat::Unsupported;
    case SampleEncoding::SignedInteger:
        switch (format.bitsPerSample) {
        case 16: return SampleFormat::Int16;
        case 24: return SampleFormat::Int24;
        case 32: return SampleFormat::Int32;
        default: return SampleFormat::Unsupported;
        }
    case SampleEncoding::Other: break;
    }
    return SampleFormat::Unsupported;
}

std::size_t bytesPerSample(SampleFormat format) {
    switch (format) {
    case SampleFormat::Float32: return 4;
    case SampleFormat::Int16: return 2;
    case SampleFormat::Int24: return 3;
    case SampleFormat::Int32: return 4;
    case SampleFormat::Unsupported: break;
    }
    return 0;
}

namespace {

float readSample(const std::uint8_t* p, SampleFormat format) {
    switch (format) {
    case SampleFormat::Float32: {
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    case SampleFormat::Int16: {
        const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
        return static_cast<float>(v) * (1.0f / 32768.0f);
    }
    case SampleFormat::Int24: {
        std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                          (static_cast<std::uint32_t>(p[2]) << 16);
        if (u & 0x800000u) u |= 0xFF000000u;
        return static_cast<float>(static_cast<std::int32_t>(u)) * (1.0f / 8388608.0f);
    }
    case SampleFormat::Int32: {
        const std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        return static_cast<float>(static_cast<std::int32_t>(u)) * (1.0f / 2147483648.0f);
    }
    case SampleFormat::Unsupported: break;
    }
    return 0.0f;
}

}  // namespace

void convertToMono(const std::uint8_t* data, std::uint32_t frames, std::uint16_t channels, SampleFormat format,
                   float* out) {
    const std::size_t width = bytesPerSample(format);
    if (width == 0 || channels == 0 || data == nullptr) {
        std::fill(out, out + frames, 0.0f);
        return;
    }
    const float count = static_cast<float>(channels);
    const std::uint8_t* p = data;
    for (std::uint32_t i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (std::uint16_t c = 0; c < channels; ++c, p += width) sum += readSample(p, format);
        out[i] = sum / count;
    }
}

}  // namespace sorbel::audio
