#pragma once

// The endpoint layer the capture engine sits on: capture endpoints, their mix formats, removal
// notices and an event-driven packet stream. Back ends: PulseAudio (backends/pulse_*), Windows Core
// Audio (backends/mmdevice_*) and a scripted one for tests (tests/fixtures/scripted_audio_system.h).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sorbel::audio {

class CaptureEvent;

// 0 is success; anything else is a back end's own error code (PulseAudio's PA_ERR_* values).
using EndpointResult = std::int32_t;
inline constexpr EndpointResult kEndpointOk = 0;
// The stream died under the reader (device removed, server gone); never a back end's own code.
inline constexpr EndpointResult kEndpointDeviceInvalidated = -2004287484;

enum class SampleEncoding { Float, SignedInteger, Other };

// Shared-mode format of an endpoint. bitsPerSample is the container size; samples are
// little-endian unless encoding is Other, and sit in the upper bits of a larger container.
struct MixFormat {
    std::uint32_t sampleRate = 0;
    std::uint16_t channels = 0;
    std::uint16_t bitsPerSample = 0;
    SampleEncoding encoding = SampleEncoding::Other;
};

// What a listing or an opened endpoint tells about itself. An unreadable name stays empty, an
// unreadable format stays all zeros.
struct EndpointDescription {
    std::wstring id;
    std::wstring name;
    MixFormat format;
};

enum class EndpointState { Active, Disabled, NotPresent, Unplugged };

class IEndpointNotificationClient {
public:
    virtual ~IEndpointNotificationClient() = default;
    virtual void onDeviceStateChanged(const std::wstring& id, EndpointState state) = 0;
    virtual void onDeviceRemoved(const std::wstring& id) = 0;
};

// One packet as handed out by getPacket; data stays valid until releasePacket. A silent packet
// may carry no data at all.
struct CapturePacket {
    const std::uint8_t* data = nullptr;
    std::uint32_t frames = 0;
    bool silent = false;
};

// An opened stream on one endpoint: initialised in the endpoint's own format, signals the event
// whenever packets wait, hands them out one by one.
class ICaptureStream {
public:
    virtual ~ICaptureStream() = default;
    virtual EndpointResult getMixFormat(MixFormat& format) = 0;
    // bufferDuration bounds what the stream holds for a slow reader.
    virtual EndpointResult initialize(const MixFormat& format, std::chrono::milliseconds bufferDuration) = 0;
    virtual EndpointResult setEventHandle(std::shared_ptr<CaptureEvent> event) = 0;
    // Makes packets readable; the engine calls it once, after setEventHandle.
    virtual EndpointResult openCaptureClient() = 0;
    virtual EndpointResult start() = 0;
    virtual EndpointResult stop() = 0;
    // Frames in the next packet, 0 when none waits.
    virtual EndpointResult getNextPacketSize(std::uint32_t& frames) = 0;
    virtual EndpointResult getPacket(CapturePacket& packet) = 0;
    virtual EndpointResult releasePacket(std::uint32_t frames) = 0;
};

class IEndpoint {
public:
    virtual ~IEndpoint() = default;
    virtual const std::wstring& id() const = 0;
    virtual EndpointDescription describe() = 0;
    virtual EndpointResult activate(std::unique_ptr<ICaptureStream>& stream) = 0;
};

// Held by a thread for as long as it uses a back end's objects; a back end that needs per-thread
// set-up (COM on Windows) does it in its construction and undoes it in its destruction.
class EndpointThreadScope {
public:
    virtual ~EndpointThreadScope() = default;
};

class IEndpointEnumerator {
public:
    virtual ~IEndpointEnumerator() = default;
    // Active capture endpoints in the back end's order.
    virtual EndpointResult listEndpoints(std::vector<EndpointDescription>& endpoints) = 0;
    // Empty when there is no default capture endpoint.
    virtual EndpointResult getDefaultEndpointId(std::wstring& id) = 0;
    virtual EndpointResult openEndpoint(const std::wstring& id, std::shared_ptr<IEndpoint>& endpoint) = 0;
    // Notices arrive on a thread of the back end. After unregister returns, no call is running
    // or will be made.
    virtual EndpointResult registerNotificationClient(std::shared_ptr<IEndpointNotificationClient> client) = 0;
    virtual EndpointResult unregisterNotificationClient(const std::shared_ptr<IEndpointNotificationClient>& client) = 0;
    // For a thread other than the one that made the enumerator, before it touches an endpoint
    // object; null when the back end needs nothing.
    virtual std::unique_ptr<EndpointThreadScope> enterThread() { return nullptr; }
};

using EndpointEnumeratorFactory = std::function<EndpointResult(std::unique_ptr<IEndpointEnumerator>& enumerator)>;

}  // namespace sorbel::audio
