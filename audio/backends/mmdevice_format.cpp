/*
 * Translates a WAVEFORMATEX mix format into the endpoint layer's MixFormat. It copies the rate,
 * the channel count and the container size, and it picks the encoding from the format tag or, for
 * an extensible format, from its subformat GUID.
 */
#include "audio/backends/mmdevice_format.h"

#include <ks.h>
#include <ksmedia.h>

namespace sorbel::audio {

namespace {

SampleEncoding pcmEncoding(WORD bitsPerSample) {
    // 16, 24 or 32 bits give SignedInteger; 8-bit PCM is unsigned and gives Other.
    return bitsPerSample > 8 ? SampleEncoding::SignedInteger : SampleEncoding::Other;
}

}  // namespace

MixFormat mixFormatOf(const WAVEFORMATEX& format) {
    MixFormat out;
    out.sampleRate = format.nSamplesPerSec;
    out.channels = format.nChannels;
    out.bitsPerSample = format.wBitsPerSample;
    switch (format.wFormatTag) {
    case WAVE_FORMAT_IEEE_FLOAT: out.encoding = SampleEncoding::Float; break;
    case WAVE_FORMAT_PCM: out.encoding = pcmEncoding(format.wBitsPerSample); break;
    case WAVE_FORMAT_EXTENSIBLE: {
        // Without the extension's bytes there is no subformat to go by.
        if (format.cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) break;
        // Reached only when cbSize covers the extension's bytes.
        const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
        if (IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT))
            out.encoding = SampleEncoding::Float;
        else if (IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_PCM))
            out.encoding = pcmEncoding(format.wBitsPerSample);
        // Any other subformat leaves the encoding as MixFormat starts it.
        break;
    }
    default: break;
    }
    return out;
}

}  // namespace sorbel::audio
