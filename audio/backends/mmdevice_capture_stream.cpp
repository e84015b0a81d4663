/*
 * Wraps one Core Audio IAudioClient as the endpoint layer's capture stream and turns every HRESULT
 * into an EndpointResult. The platform needs initialize before setEventHandle and
 * openCaptureClient, and start after them. The WAVEFORMATEX read by getMixFormat is kept until
 * initialize, so the client is set up with exactly the format that was described. started_ records
 * whether the destructor still has to stop the client.
 */
#include "audio/backends/mmdevice_capture_stream.h"

#include <utility>

#include "audio/backends/mmdevice_format.h"

namespace sorbel::audio {

// A dead stream reaches the engine as the platform said it, and the engine knows it by that value.
static_assert(AUDCLNT_E_DEVICE_INVALIDATED == kEndpointDeviceInvalidated);

MMDeviceCaptureStream::MMDeviceCaptureStream(ComRef<IAudioClient> client) : client_(std::move(client)) {}

// Stops only a stream whose start succeeded, then releases the capture service before the client
// it came from.
MMDeviceCaptureStream::~MMDeviceCaptureStream() {
    if (started_ && client_) client_->Stop();
    capture_.reset();
    client_.reset();
}

// The format stays in mixFormat_ for initialize; a call that succeeds yet returns no format is
// reported as E_POINTER.
EndpointResult MMDeviceCaptureStream::getMixFormat(MixFormat& format) {
    const HRESULT hr = client_->GetMixFormat(mixFormat_.put());
    if (FAILED(hr) || !mixFormat_.get()) return toEndpointResult(FAILED(hr) ? hr : E_POINTER);
    format = mixFormatOf(*mixFormat_.get());
    return kEndpointOk;
}

EndpointResult MMDeviceCaptureStream::initialize(const MixFormat&, std::chrono::milliseconds bufferDuration) {
    // Without an earlier getMixFormat the format is fetched here, and a failure to fetch ends
    // initialize with that result.
    if (!mixFormat_.get()) {
        MixFormat ignored;
        if (const EndpointResult result = getMixFormat(ignored); result != kEndpointOk) return result;
    }
    // REFERENCE_TIME counts 100 ns units.
    const REFERENCE_TIME duration = static_cast<REFERENCE_TIME>(bufferDuration.count()) * 10000;
    // A 20 ms buffer gives 20 × 10000 = 200000 units. The event-callback flag sends buffer-ready
    // signals to the handle that setEventHandle passes afterwards.
    const HRESULT hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, duration, 0,
                                           mixFormat_.get(), nullptr);
    // Freed whether or not Initialize succeeded, so a later initialize fetches the format again.
    mixFormat_.reset();
    return toEndpointResult(hr);
}

EndpointResult MMDeviceCaptureStream::setEventHandle(std::shared_ptr<CaptureEvent> event) {
    // The event is kept only once the platform has accepted its handle, so it lives as long as the
    // client may signal it.
    if (!event || !event->nativeHandle()) return toEndpointResult(E_INVALIDARG);
    const HRESULT hr = client_->SetEventHandle(static_cast<HANDLE>(event->nativeHandle()));
    if (SUCCEEDED(hr)) event_ = std::move(event);
    return toEndpointResult(hr);
}

EndpointResult MMDeviceCaptureStream::openCaptureClient() {
    return toEndpointResult(client_->GetService(__uuidof(IAudioCaptureClient), capture_.putVoid()));
}

EndpointResult MMDeviceCaptureStream::start() {
    const HRESULT hr = client_->Start();
    if (SUCCEEDED(hr)) started_ = true;
    return toEndpointResult(hr);
}

EndpointResult MMDeviceCaptureStream::stop() {
    const HRESULT hr = client_->Stop();
    // Cleared even when Stop fails, so the destructor does not stop the client a second time.
    started_ = false;
    return toEndpointResult(hr);
}

EndpointResult MMDeviceCaptureStream::getNextPacketSize(std::uint32_t& frames) {
    if (!capture_) return toEndpointResult(AUDCLNT_E_NOT_INITIALIZED);
    UINT32 next = 0;
    const HRESULT hr = capture_->GetNextPacketSize(&next);
    if (SUCCEEDED(hr)) frames = next;
    return toEndpointResult(hr);
}

EndpointResult MMDeviceCaptureStream::getPacket(CapturePacket& packet) {
    if (!capture_) return toEndpointResult(AUDCLNT_E_NOT_INITIALIZED);
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    // The data pointer stays valid until releasePacket.
    const HRESULT hr = capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
    if (FAILED(hr)) return toEndpointResult(hr);
    packet.data = data;
    packet.frames = frames;
    packet.silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
    return kEndpointOk;
}

EndpointResult MMDeviceCaptureStream::releasePacket(std::uint32_t frames) {
    if (!capture_) return toEndpointResult(AUDCLNT_E_NOT_INITIALIZED);
    return toEndpointResult(capture_->ReleaseBuffer(frames));
}

}  // namespace sorbel::audio
