/*
 * Classifies an endpoint's mix format into one of four sample layouts and downmixes interleaved
 * packets in those layouts to mono float. Each layout has a reader that decodes one little-endian
 * sample from unaligned bytes; a generic averaging loop applies a reader frame by frame, while
 * 16-bit and 32-bit float stereo take SSE2 paths that give the same values as the scalar steps.
 * convertToMono dispatches on the classified format and writes zeros when it cannot convert.
 */
#include "audio/sample_format.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sorbel::audio {

SampleFormat classifySampleFormat(const MixFormat& format) {
    switch (format.encoding) {
    case SampleEncoding::Float:
        // A 64-bit float container, for example, is Unsupported.
        return format.bitsPerSample == 32 ? SampleFormat::Float32 : SampleFormat::Unsupported;
    case SampleEncoding::SignedInteger:
        switch (format.bitsPerSample) {
        case 16: return SampleFormat::Int16;
        // Int24 means a packed 3-byte container; 24 valid bits inside a 4-byte container classify
        // as Int32.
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

// One loop per format, the channel loop inside, each sample read and added exactly as a plain
// per-sample conversion would: the sum of a frame starts at 0 and divides by the channel count.
template <typename Read>
void average(const std::uint8_t* p, std::size_t width, std::uint32_t frames, std::uint16_t channels, float* out,
             Read read) {
    const float count = static_cast<float>(channels);
    for (std::uint32_t i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (std::uint16_t c = 0; c < channels; ++c, p += width) sum += read(p);
        out[i] = sum / count;
    }
}

float readFloat(const std::uint8_t* p) {
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::int32_t readInt16(const std::uint8_t* p) {
    // Returned as an integer so int16ToMono can sum a whole frame exactly before it scales once.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

float readInt24(const std::uint8_t* p) {
    std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                      (static_cast<std::uint32_t>(p[2]) << 16);
    // Sign-extends bit 23: bytes 00 00 80 give 0xFF800000, that is -8388608, which scales by 2^-23
    // to -1.0.
    if (u & 0x800000u) u |= 0xFF000000u;
    return static_cast<float>(static_cast<std::int32_t>(u)) * (1.0f / 8388608.0f);
}

float readInt32(const std::uint8_t* p) {
    const std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                            (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    // Scaled by 2^-31, so the most negative value maps to -1.0.
    return static_cast<float>(static_cast<std::int32_t>(u)) * (1.0f / 2147483648.0f);
}

// 16-bit samples scaled by 2^-15 add up exactly in float, so a frame's integer sum, scaled once,
// is the same number; stereo, the usual mix format, takes four frames at a time.
void int16ToMono(const std::uint8_t* p, std::uint32_t frames, std::uint16_t channels, float* out) {
    const float count = static_cast<float>(channels);
    std::uint32_t i = 0;
#if defined(__SSE2__)
    if (channels == 2) {
        const __m128i ones = _mm_set1_epi16(1);
        // Scaling by 2^-15 and halving are both exact: one product by 2^-16.
        const __m128 scale = _mm_set1_ps(1.0f / 65536.0f);
        const auto* in = reinterpret_cast<const __m128i*>(p);
        // Each 16-byte load holds four stereo frames, so one iteration converts eight frames.
        const std::size_t pairs = frames / 8;
        for (std::size_t k = 0; k < pairs; ++k, in += 2) {
            const __m128i a = _mm_loadu_si128(in), b = _mm_loadu_si128(in + 1);
            // _mm_madd_epi16 against ones adds each left/right pair into a 32-bit sum: frame
            // (16384, -8192) gives 8192, and 8192 * 2^-16 is 0.125, the same as the scalar 8192 *
            // 2^-15 / 2.
            _mm_storeu_ps(out + 8 * k, _mm_mul_ps(_mm_cvtepi32_ps(_mm_madd_epi16(a, ones)), scale));
            _mm_storeu_ps(out + 8 * k + 4, _mm_mul_ps(_mm_cvtepi32_ps(_mm_madd_epi16(b, ones)), scale));
        }
        i = static_cast<std::uint32_t>(pairs * 8);
    }
#endif
    // Skips the bytes the SSE2 loop consumed; without that path i is 0 and the scalar loop
    // converts every frame.
    p += static_cast<std::size_t>(i) * 2 * channels;
    for (; i < frames; ++i) {
        std::int32_t sum = 0;
        for (std::uint16_t c = 0; c < channels; ++c, p += 2) sum += readInt16(p);
        out[i] = static_cast<float>(sum) * (1.0f / 32768.0f) / count;
    }
}

void float32ToMono(const std::uint8_t* p, std::uint32_t frames, std::uint16_t channels, float* out) {
    std::uint32_t i = 0;
#if defined(__SSE2__)
    if (channels == 2) {
        const __m128 zero = _mm_setzero_ps(), two = _mm_set1_ps(2.0f);
        for (; i + 4 <= frames; i += 4) {
            // A stereo float frame is 8 bytes, so frame i starts at byte 8 * i.
            const __m128 a = _mm_loadu_ps(reinterpret_cast<const float*>(p + 8 * i));
            const __m128 b = _mm_loadu_ps(reinterpret_cast<const float*>(p + 8 * i + 16));
            // a holds L0 R0 L1 R1 and b holds L2 R2 L3 R3; the two shuffles gather the four left
            // samples and the four right ones.
            const __m128 left = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 right = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
            // Adding to zero first and then dividing by two repeats the scalar steps, so results
            // match bit for bit, including a -0.0 left sample becoming +0.0.
            _mm_storeu_ps(out + i, _mm_div_ps(_mm_add_ps(_mm_add_ps(zero, left), right), two));
        }
    }
#endif
    // Converts the frames left over after the groups of four, or every frame for other channel
    // counts.
    average(p + static_cast<std::size_t>(i) * 4 * channels, 4, frames - i, channels, out + i, readFloat);
}

}  // namespace

void convertToMono(const std::uint8_t* data, std::uint32_t frames, std::uint16_t channels, SampleFormat format,
                   float* out) {
    // A null pointer or zero channels falls through to the zero fill; out must still have room for
    // frames floats.
    if (channels == 0 || data == nullptr) format = SampleFormat::Unsupported;
    switch (format) {
    case SampleFormat::Float32: return float32ToMono(data, frames, channels, out);
    case SampleFormat::Int16: return int16ToMono(data, frames, channels, out);
    case SampleFormat::Int24: return average(data, 3, frames, channels, out, readInt24);
    case SampleFormat::Int32: return average(data, 4, frames, channels, out, readInt32);
    case SampleFormat::Unsupported: break;
    }
    std::fill(out, out + frames, 0.0f);
}

}  // namespace sorbel::audio
