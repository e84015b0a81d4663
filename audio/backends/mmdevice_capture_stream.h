#pragma once

#include <windows.h>

#include <audioclient.h>

#include <memory>

#include "audio/backends/mmdevice_com.h"
#include "audio/capture_event.h"
#include "audio/endpoint.h"

namespace sorbel::audio {

// A shared-mode, event-driven WASAPI capture stream on one endpoint, in the endpoint's own mix
// format. Every call returns the platform's HRESULT as it came (a failure with its top bit set
// prints negative); AUDCLNT_E_DEVICE_INVALIDATED is the endpoint layer's invalidated result.
class MMDeviceCaptureStream : public ICaptureStream {
public:
    explicit MMDeviceCaptureStream(ComRef<IAudioClient> client);
    ~MMDeviceCaptureStream() override;
    MMDeviceCaptureStream(const MMDeviceCaptureStream&) = delete;
    MMDeviceCaptureStream& operator=(const MMDeviceCaptureStream&) = delete;

    EndpointResult getMixFormat(MixFormat& format) override;
    // The stream takes the platform's mix format unchanged, which is what getMixFormat described;
    // the format passed in only says the caller can read it.
    EndpointResult initialize(const MixFormat& format, std::chrono::milliseconds bufferDuration) override;
    EndpointResult setEventHandle(std::shared_ptr<CaptureEvent> event) override;
    EndpointResult openCaptureClient() override;
    EndpointResult start() override;
    EndpointResult stop() override;
    EndpointResult getNextPacketSize(std::uint32_t& frames) override;
    EndpointResult getPacket(CapturePacket& packet) override;
    EndpointResult releasePacket(std::uint32_t frames) override;

private:
    // Declared first so that it goes last: the platform signals it until the client is released.
    std::shared_ptr<CaptureEvent> event_;
    ComRef<IAudioClient> client_;
    ComRef<IAudioCaptureClient> capture_;
    CoTaskMem<WAVEFORMATEX> mixFormat_;
    bool started_ = false;
};

}  // namespace sorbel::audio
