#pragma once

#include <pulse/pulseaudio.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/backends/pulse_connection.h"
#include "audio/endpoint.h"

namespace sorbel::audio {

// A record stream on one source in the source's own sample spec and channel map, with ~10 ms
// fragments. Each fragment libpulse hands out (pa_stream_peek) is one packet; a hole in the
// stream is a silent packet. A stream that fails or is killed (its source went away, the
// server died) reports kEndpointDeviceInvalidated; it is never moved to another source.
// PulseAudio keeps s24-32le samples in the low 24 bits of each word; packets of such a source
// are handed out with the samples moved to the upper bits, as 32-bit containers hold them
// everywhere else, so they read as ordinary 32-bit integers.
class PulseCaptureStream : public ICaptureStream {
public:
    PulseCaptureStream(std::shared_ptr<PulseConnection> connection, std::string sourceName);
    ~PulseCaptureStream() override;
    PulseCaptureStream(const PulseCaptureStream&) = delete;
    PulseCaptureStream& operator=(const PulseCaptureStream&) = delete;

    EndpointResult getMixFormat(MixFormat& format) override;
    EndpointResult initialize(const MixFormat& format, std::chrono::milliseconds bufferDuration) override;
    EndpointResult setEventHandle(std::shared_ptr<CaptureEvent> event) override;
    EndpointResult openCaptureClient() override;
    EndpointResult start() override;
    EndpointResult stop() override;
    EndpointResult getNextPacketSize(std::uint32_t& frames) override;
    EndpointResult getPacket(CapturePacket& packet) override;
    EndpointResult releasePacket(std::uint32_t frames) override;

private:
    // Lock held. Peeks the next fragment unless one is already out.
    EndpointResult peek();
    bool alive() const;
    EndpointResult cork(bool paused);

    static void onStreamState(pa_stream* s, void* self);
    static void onReadable(pa_stream* s, std::size_t bytes, void* self);

    std::shared_ptr<PulseConnection> connection_;
    std::string sourceName_;
    bool haveSpec_ = false;
    pa_sample_spec spec_{};
    pa_channel_map channelMap_{};
    pa_stream* stream_ = nullptr;
    std::shared_ptr<CaptureEvent> event_;
    // The fragment out between peek and drop.
    bool peeked_ = false;
    const void* peekData_ = nullptr;
    std::size_t peekBytes_ = 0;
    std::vector<std::uint8_t> aligned_;
};

}  // namespace sorbel::audio
