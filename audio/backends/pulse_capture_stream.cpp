/*
 * Captures one PulseAudio source as the endpoint layer's stream and cuts the audio into packets of
 * a hundredth of a second. On the loop's thread, onReadable copies each readable chunk into queue_
 * under queueMutex_, or notes a hole, then sets the capture event. On the reader's thread,
 * getNextPacketSize, getPacket and releasePacket assemble one packet at a time from that queue,
 * hand it out and drop it. Stream setup and corking take the connection's loop lock, while ready_
 * and readError_ tell the reader about stream death and read failures. The stream starts corked
 * and stays so until start.
 */
#include "audio/backends/pulse_capture_stream.h"

#include <algorithm>
#include <utility>

#include "audio/capture_event.h"
#include "common/logger.h"

namespace sorbel::audio {

namespace {
// Four packets a fragment: the loop's thread and the reader wake once per fragment, a quarter
// of what 10 ms fragments cost (most of the capture path's CPU is waking up, not the audio).
// The packets of a fragment arrive together, so a block waits at most 30 ms longer and the
// detection timing moves by at most that: small beside the detection time itself.
constexpr pa_usec_t kFragmentUsec = 40 * PA_USEC_PER_MSEC;
// A packet is rate / 100 frames: 480 frames at 48000 Hz.
constexpr std::uint32_t kPacketsPerSecond = 100;
}

PulseCaptureStream::PulseCaptureStream(std::shared_ptr<PulseConnection> connection, std::string sourceName)
    : connection_(std::move(connection)), sourceName_(std::move(sourceName)) {}

PulseCaptureStream::~PulseCaptureStream() {
    // The loop lock keeps callbacks from running during teardown, and they are unset first so none
    // reaches this object afterwards.
    PulseConnection::Lock lock(*connection_);
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    // A failed stream is already detached from its context; disconnecting it again is not allowed.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
}

void PulseCaptureStream::onStreamState(pa_stream* s, void* self) {
    auto* me = static_cast<PulseCaptureStream*>(self);
    me->ready_ = pa_stream_get_state(s) == PA_STREAM_READY;
    // Wake the reader when the stream dies so it notices at once, not at its next timeout.
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)) && me->event_) me->event_->set();
    // Wakes any thread waiting on the loop so it checks the stream state again.
    pa_threaded_mainloop_signal(me->connection_->loop(), 0);
}

void PulseCaptureStream::onReadable(pa_stream*, std::size_t, void* self) {
    auto* me = static_cast<PulseCaptureStream*>(self);
    me->takeReadable();
    if (me->event_) me->event_->set();
}

void PulseCaptureStream::takeReadable() {
    // Each round takes one chunk; what arrives meanwhile calls this again.
    constexpr int kMaxChunks = 256;
    // The bound keeps one call from occupying the loop thread without end while audio keeps
    // arriving.
    for (int round = 0; round < kMaxChunks; ++round) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0) {
            // Kept for getNextPacketSize to report once; chunks already queued stay.
            readError_ = connection_->lastError();
            return;
        }
        // Nothing buffered: return without pa_stream_drop, since there is no fragment to drop.
        if (bytes == 0) return;
        {
            std::lock_guard lock(queueMutex_);
            Chunk chunk;
            if (data) {
                // Reusing a spare buffer's capacity saves an allocation per chunk.
                if (!spare_.empty()) {
                    chunk.bytes = std::move(spare_.back());
                    spare_.pop_back();
                }
                const auto* p = static_cast<const std::uint8_t*>(data);
                chunk.bytes.assign(p, p + bytes);
            } else {
                // Null data with a nonzero length is a hole in the recording, and only its size is
                // kept.
                chunk.hole = bytes;
            }
            queue_.push_back(std::move(chunk));
            // Holes count toward the limit like audio; when the total is over it, the oldest
            // chunks go first, and the newest one is always kept.
            queuedBytes_ += bytes;
            while (queuedBytes_ > queueLimit_ && queue_.size() > 1) popChunk();
        }
        // Dropped only after the copy, because the peeked pointer is valid until then.
        pa_stream_drop(stream_);
    }
}

bool PulseCaptureStream::alive() const { return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY; }

EndpointResult PulseCaptureStream::getMixFormat(MixFormat& format) {
    PulseSource source;
    const EndpointResult result = connection_->findSource(sourceName_, source);
    if (result != kEndpointOk) return result;
    PulseConnection::Lock lock(*connection_);
    // Stored under the loop lock; initialize builds the stream from this spec and map.
    sampleSpec_ = source.sampleSpec;
    channelMap_ = source.channelMap;
    haveSampleSpec_ = true;
    format = toMixFormat(sampleSpec_);
    return kEndpointOk;
}

EndpointResult PulseCaptureStream::initialize(const MixFormat&, std::chrono::milliseconds bufferDuration) {
    if (!haveSampleSpec_) {
        MixFormat ignored;
        if (const EndpointResult result = getMixFormat(ignored); result != kEndpointOk) return result;
    }
    PulseConnection::Lock lock(*connection_);
    // A second initialize on the same object fails.
    if (stream_) return PA_ERR_BADSTATE;
    if (!connection_->ready()) return connection_->lastError();
    // An invalid map leaves the server to choose its default for the channel count.
    const pa_channel_map* map = pa_channel_map_valid(&channelMap_) ? &channelMap_ : nullptr;
    stream_ = pa_stream_new(connection_->context(), "Sorbel capture", &sampleSpec_, map);
    if (!stream_) return connection_->lastError();
    pa_stream_set_state_callback(stream_, &PulseCaptureStream::onStreamState, this);
    pa_stream_set_read_callback(stream_, &PulseCaptureStream::onReadable, this);

    pa_buffer_attr attr;
    // With 4-byte frames at 48000 Hz (stereo, 16-bit), 200 ms gives 38400 bytes and the 40 ms
    // fragment 7680 bytes.
    attr.maxlength = static_cast<std::uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(bufferDuration.count()) * PA_USEC_PER_MSEC, &sampleSpec_));
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &sampleSpec_));
    {
        std::lock_guard queueLock(queueMutex_);
        // The local queue is capped at the same byte count as the server's buffer.
        queueLimit_ = attr.maxlength;
    }
    // These fields concern playback; -1 leaves them to the server.
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    // START_CORKED holds audio back until start, and ADJUST_LATENCY lets fragsize set the server's
    // latency. DONT_MOVE keeps the stream on this source, so it fails instead of following another
    // source when this one goes.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, sourceName_.c_str(), &attr, flags) < 0) return connection_->lastError();
    const bool settled = connection_->waitUntil([this] {
        const pa_stream_state_t s = pa_stream_get_state(stream_);
        return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    });
    if (!settled) return PA_ERR_TIMEOUT;
    if (!alive()) return connection_->lastError();
    // Logs what the server granted, which may differ from what was asked.
    if (const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream_))
        common::logDebug("Capture stream on {}: maxlength {} bytes, fragsize {} bytes",
                         sourceName_, got->maxlength, got->fragsize);
    return kEndpointOk;
}

EndpointResult PulseCaptureStream::setEventHandle(std::shared_ptr<CaptureEvent> event) {
    PulseConnection::Lock lock(*connection_);
    if (!stream_) return PA_ERR_BADSTATE;
    // Set under the loop lock because the callbacks read it on the loop thread.
    event_ = std::move(event);
    return kEndpointOk;
}

EndpointResult PulseCaptureStream::openCaptureClient() {
    PulseConnection::Lock lock(*connection_);
    return alive() ? kEndpointOk : PA_ERR_BADSTATE;
}

EndpointResult PulseCaptureStream::cork(bool paused) {
    PulseConnection::Lock lock(*connection_);
    // A stream that is gone reports the invalidated result instead of being corked.
    if (!alive()) return kEndpointDeviceInvalidated;
    return connection_->finish(pa_stream_cork(stream_, paused ? 1 : 0, nullptr, nullptr));
}

EndpointResult PulseCaptureStream::start() {
    const EndpointResult result = cork(false);
    // A stream already dead at start is a plain state error rather than the invalidated result.
    return result == kEndpointDeviceInvalidated ? PA_ERR_BADSTATE : result;
}

EndpointResult PulseCaptureStream::stop() { return cork(true); }

void PulseCaptureStream::popChunk() {
    Chunk& chunk = queue_.front();
    // The caller holds queueMutex_. A chunk is subtracted by the size takeReadable added, even
    // when part of it was used.
    queuedBytes_ -= chunk.hole ? chunk.hole : chunk.bytes.size();
    // Up to four buffers are kept for takeReadable to reuse.
    if (chunk.bytes.capacity() > 0 && spare_.size() < 4) spare_.push_back(std::move(chunk.bytes));
    queue_.pop_front();
}

void PulseCaptureStream::assemble() {
    // A packet already handed out stays until releasePacket.
    if (packetReady_) return;
    const std::size_t frameBytes = pa_frame_size(&sampleSpec_);
    // A rate under 100 Hz still gets one frame per packet. At 48000 Hz with 4-byte frames the
    // target is 4 × 480 = 1920 bytes.
    const std::size_t target = frameBytes * std::max<std::size_t>(1, sampleSpec_.rate / kPacketsPerSecond);
    bool beforeHole = false;
    {
        std::lock_guard lock(queueMutex_);
        while (packet_.size() < target && !queue_.empty()) {
            Chunk& chunk = queue_.front();
            if (chunk.hole) {
                if (packet_.size() >= frameBytes) {  // the audio before the hole goes out first
                    beforeHole = true;
                    break;
                }
                // Part-frame bytes before a hole are dropped, and the hole becomes a silent packet
                // of at most the target size: a 5000-byte hole with a 1920-byte target gives 480,
                // 480 and then 290 frames.
                packet_.clear();
                const std::size_t take = std::min(chunk.hole - chunk.used, target);
                chunk.used += take;
                if (chunk.used >= chunk.hole) popChunk();
                // A hole remainder shorter than a frame is skipped.
                if (take < frameBytes) continue;
                packetSilent_ = true;
                packetFrames_ = static_cast<std::uint32_t>(take / frameBytes);
                packetReady_ = true;
                return;
            }
            // A chunk may feed several packets, and used marks where the next one starts.
            const std::size_t take = std::min(chunk.bytes.size() - chunk.used, target - packet_.size());
            packet_.insert(packet_.end(), chunk.bytes.data() + chunk.used, chunk.bytes.data() + chunk.used + take);
            chunk.used += take;
            if (chunk.used >= chunk.bytes.size()) popChunk();
        }
    }
    // Short of a full packet the rest waits for more audio, so blocks keep one length.
    if (packet_.size() < target && !beforeHole) return;
    const std::size_t frames = packet_.size() / frameBytes;
    if (sampleSpec_.format == PA_SAMPLE_S24_32LE) {
        // Each sample's 24 bits move from the low three bytes up one byte, with zero below, so it
        // reads as a 32-bit signed integer; moving from the top down copies every byte before it
        // is overwritten.
        for (std::size_t i = 0; i + 4 <= frames * frameBytes; i += 4) {
            packet_[i + 3] = packet_[i + 2];
            packet_[i + 2] = packet_[i + 1];
            packet_[i + 1] = packet_[i];
            packet_[i] = 0;
        }
    }
    packetSilent_ = false;
    packetFrames_ = static_cast<std::uint32_t>(frames);
    packetReady_ = true;
}

EndpointResult PulseCaptureStream::getNextPacketSize(std::uint32_t& frames) {
    // A stream that has left READY is reported as invalidated.
    if (!ready_) return kEndpointDeviceInvalidated;
    // A stored read error is reported once and then cleared.
    if (const EndpointResult error = readError_.exchange(kEndpointOk); error != kEndpointOk) return error;
    assemble();
    // Zero until a full packet, or the audio before a hole, is assembled.
    frames = packetReady_ ? packetFrames_ : 0;
    return kEndpointOk;
}

EndpointResult PulseCaptureStream::getPacket(CapturePacket& packet) {
    if (!packetReady_) {
        if (!ready_) return kEndpointDeviceInvalidated;
        assemble();
        if (!packetReady_) return PA_ERR_NODATA;
    }
    // Silent packets carry no data pointer.
    packet.data = packetSilent_ ? nullptr : packet_.data();
    packet.frames = packetFrames_;
    packet.silent = packetSilent_;
    return kEndpointOk;
}

EndpointResult PulseCaptureStream::releasePacket(std::uint32_t) {
    // The frame count passed in is not used; the whole packet is dropped.
    if (!packetReady_) return kEndpointOk;
    // A silent packet's bytes were already cleared when it was made.
    if (!packetSilent_) {
        const std::size_t used = static_cast<std::size_t>(packetFrames_) * pa_frame_size(&sampleSpec_);
        packet_.erase(packet_.begin(), packet_.begin() + static_cast<std::ptrdiff_t>(used));
    }
    packetReady_ = false;
    return kEndpointOk;
}

}  // namespace sorbel::audio
