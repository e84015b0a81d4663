#pragma once

#include <memory>

#include "common/audio_capture.h"

namespace sorbel::audio {

// The capture engine over the PulseAudio endpoint layer.
std::unique_ptr<IAudioCapture> createAudioCapture();

}  // namespace sorbel::audio
