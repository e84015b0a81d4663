/*
 * Builds the Windows capture engine: a WASAPIAudioCapture that reaches its endpoints through the
 * MMDevice enumerator factory.
 */
#include "audio/audio_capture_factory.h"
#include "audio/backends/mmdevice_endpoint_enumerator.h"
#include "audio/wasapi_audio_capture.h"

namespace sorbel::audio {

std::unique_ptr<IAudioCapture> createAudioCapture() {
    return std::make_unique<WASAPIAudioCapture>(makeMMDeviceEnumeratorFactory());
}

}  // namespace sorbel::audio
