#pragma once

#include <memory>

#include "common/audio_capture.h"

namespace sorbel::audio {

// The capture engine over the platform's endpoint layer: Windows Core Audio on Windows,
// PulseAudio elsewhere. COM, on Windows, is entered for the calling thread, which must also
// destroy the capture.
std::unique_ptr<IAudioCapture> createAudioCapture();

}  // namespace sorbel::audio
