#pragma once

#include <windows.h>

#include <mmreg.h>

#include "audio/endpoint.h"

namespace sorbel::audio {

// A shared-mode mix format as the endpoint layer describes it: IEEE float is Float, PCM of 16 bits
// or more is SignedInteger (8-bit PCM is unsigned, so Other), an extensible format by its
// subformat, anything else Other. bitsPerSample is the container size.
MixFormat mixFormatOf(const WAVEFORMATEX& format);

}  // namespace sorbel::audio
