#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "audio/backends/pulse_connection.h"
#include "audio/endpoint.h"

namespace sorbel::audio {

// A record stream on one source in the source's own sample format and channel map, asking the
// server for ~40 ms fragments: a quarter of the wake-ups of 10 ms ones for at most three packet
// periods of extra delay. The loop's thread takes each chunk out of libpulse as it arrives (a few frames to
// a whole memory block) into a queue of the stream's own, so the reader never takes the loop's
// lock nor makes the loop wake to hand blocks back; at most the buffer duration waits there,
// the oldest going first. The reader copies the queue into packets of exactly 10 ms
// (rate / 100 frames), as a capture device's period would give; a remainder waits for the next
// chunk. A hole in the stream becomes a silent packet of at most 10 ms, and the audio just
// before a hole goes out at once, however short. PulseAudio keeps s24-32le samples in the low 24
// bits of each word; such packets are handed out with the samples moved to the upper bits, as
// 32-bit containers hold them everywhere else. A stream that fails or is killed (its source went
// away, the server died) reports kEndpointDeviceInvalidated; it is never moved to another source.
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
    // Reading thread. Gathers the next packet from the queued chunks, unless one is out.
    void assemble();
    // Loop's lock held: moves what libpulse holds into the queue.
    void takeReadable();
    // Queue's lock held.
    void popChunk();
    bool alive() const;
    EndpointResult cork(bool paused);

    static void onStreamState(pa_stream* s, void* self);
    static void onReadable(pa_stream* s, std::size_t bytes, void* self);

    std::shared_ptr<PulseConnection> connection_;
    std::string sourceName_;
    bool haveSampleSpec_ = false;
    pa_sample_spec sampleSpec_{};
    pa_channel_map channelMap_{};
    pa_stream* stream_ = nullptr;
    std::shared_ptr<CaptureEvent> event_;
    // Chunks taken from libpulse, oldest first: audio bytes, or the length of a hole; `used`
    // counts what packets took already. Emptied chunks keep their storage for the next ones.
    struct Chunk {
        std::vector<std::uint8_t> bytes;
        std::size_t hole = 0;
        std::size_t used = 0;
    };
    std::mutex queueMutex_;
    std::deque<Chunk> queue_;
    std::size_t queuedBytes_ = 0;
    std::size_t queueLimit_ = 0;
    std::vector<std::vector<std::uint8_t>> spare_;
    // Kept by the loop's thread for the reader, which so needs no lock to learn them.
    std::atomic<bool> ready_{false};
    std::atomic<EndpointResult> readError_{kEndpointOk};
    // The packet handed out; bytes of an incomplete frame wait at its end for the next one.
    // Only the reading thread touches it, so the reader uses it without the loop's lock.
    std::vector<std::uint8_t> packet_;
    bool packetReady_ = false;
    bool packetSilent_ = false;
    std::uint32_t packetFrames_ = 0;
};

}  // namespace sorbel::audio
