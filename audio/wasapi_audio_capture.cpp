/*
 * Captures one selected endpoint on a worker thread, turning every packet into mono float samples
 * that go both to a callback and to a ring holding the last second for polling. selectDevice opens
 * an endpoint; start opens a stream on it and launches captureLoop, which waits on the stream's
 * event and drains packets until stopped or the device is lost. A loss, flagged by a removal
 * notice or a dead read, sends the worker into recover, which retries with growing pauses, first
 * for the same device and later any, then reports the device through the resumed callback.
 */
#include "audio/wasapi_audio_capture.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/logger.h"

namespace sorbel::audio {

using common::logError;
using common::logInfo;
using common::logWarn;

namespace {

constexpr std::chrono::milliseconds kStreamBufferDuration{1000};
constexpr std::chrono::milliseconds kPacketWaitTimeout{100};
constexpr std::chrono::milliseconds kFirstRetryPause{100};
constexpr std::chrono::milliseconds kLongestRetryPause{2000};
// How long a lost device is waited for before another one is taken.
constexpr std::chrono::seconds kSameDeviceGrace{10};

// The device name goes into the log as UTF-16 code units cut to their low seven bits.
std::string lowSevenBits(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t ch : text) {
        const auto code = static_cast<std::uint32_t>(ch);
        // Only where wchar_t is 32 bits can a code point exceed 0xFFFF; such a code point is first
        // split into its UTF-16 surrogate pair, and each unit is cut like any other.
        if (code > 0xFFFF && code <= 0x10FFFF) {
            const std::uint32_t v = code - 0x10000;
            out.push_back(static_cast<char>((0xD800 + (v >> 10)) & 0x7F));
            out.push_back(static_cast<char>((0xDC00 + (v & 0x3FF)) & 0x7F));
        } else {
            // For example 'é' (0xE9) is logged as 'i' (0x69).
            out.push_back(static_cast<char>(code & 0x7F));
        }
    }
    return out;
}

// isDefault is left to the caller; the format fields are all zero when the description could not
// read them.
AudioDeviceInfo toDeviceInfo(const EndpointDescription& d) {
    AudioDeviceInfo info;
    info.id = d.id;
    info.name = d.name;
    info.sampleRate = d.format.sampleRate;
    info.channels = d.format.channels;
    info.bitsPerSample = d.format.bitsPerSample;
    return info;
}

}  // namespace

WASAPIAudioCapture::WASAPIAudioCapture(const EndpointEnumeratorFactory& makeEnumerator, common::Clock clock)
    : clock_(clock ? std::move(clock) : common::steadyClock()) {
    std::unique_ptr<IEndpointEnumerator> enumerator;
    // A null factory yields success with no enumerator, which the check below logs as a failure;
    // without an enumerator every device call returns empty or false.
    const EndpointResult result = makeEnumerator ? makeEnumerator(enumerator) : kEndpointOk;
    if (result != kEndpointOk || !enumerator) {
        logError("Failed to create device enumerator: {}", result);
        return;
    }
    enumerator_ = std::move(enumerator);
    // The callback captures this, so the destructor unregisters the client before any member it
    // touches goes away.
    notificationClient_ =
        std::make_shared<DeviceNotificationClient>([this](const std::wstring& id) { onDeviceGone(id); });
    enumerator_->registerNotificationClient(notificationClient_);
}

WASAPIAudioCapture::~WASAPIAudioCapture() {
    // stop() joins the worker first, so nothing else is using the stream while it and the
    // enumerator are torn down.
    stop();
    if (enumerator_ && notificationClient_) enumerator_->unregisterNotificationClient(notificationClient_);
    notificationClient_.reset();
    releaseStream();
    currentDevice_.reset();
    enumerator_.reset();
    {
        std::lock_guard lock(callbackMutex_);
        callback_ = nullptr;
    }
    std::lock_guard lock(bufferMutex_);
    buffer_.clear();
}

std::vector<AudioDeviceInfo> WASAPIAudioCapture::enumerateDevices() {
    std::vector<AudioDeviceInfo> devices;
    if (!enumerator_) return devices;
    std::vector<EndpointDescription> endpoints;
    if (enumerator_->listEndpoints(endpoints) != kEndpointOk) return devices;
    std::wstring defaultId;
    if (enumerator_->getDefaultEndpointId(defaultId) != kEndpointOk) defaultId.clear();
    devices.reserve(endpoints.size());
    for (const auto& endpoint : endpoints) {
        AudioDeviceInfo info = toDeviceInfo(endpoint);
        info.isDefault = !defaultId.empty() && info.id == defaultId;
        devices.push_back(std::move(info));
    }
    return devices;
}

bool WASAPIAudioCapture::selectDeviceByName(const std::wstring& pattern) {
    for (const auto& device : enumerateDevices()) {
        // An empty pattern takes the first listed device; only the first match is tried, and its
        // failure is returned without trying later matches.
        if (pattern.empty() || device.name.find(pattern) != std::wstring::npos) return selectDevice(device.id);
    }
    logWarn("No device found matching pattern");
    return false;
}

bool WASAPIAudioCapture::selectDevice(const std::wstring& deviceId) {
    if (!enumerator_) return false;
    // Capture stops before the open, so a failed open leaves the old device selected but not
    // capturing.
    stop();
    std::shared_ptr<IEndpoint> device;
    const EndpointResult result = enumerator_->openEndpoint(deviceId, device);
    if (result != kEndpointOk || !device) {
        logError("Failed to get device: {}", result);
        return false;
    }
    releaseStream();
    logInfo("Selected audio device: {}", adoptDevice(std::move(device)));
    return true;
}

std::string WASAPIAudioCapture::adoptDevice(std::shared_ptr<IEndpoint> device) {
    currentDevice_ = std::move(device);
    AudioDeviceInfo info = toDeviceInfo(currentDevice_->describe());
    info.isDefault = false;
    std::string name = lowSevenBits(info.name);
    {
        std::lock_guard lock(deviceMutex_);
        currentInfo_ = std::move(info);
    }
    // Adopting a device clears any loss, which is what lets start() run again after a stop during
    // recovery.
    deviceLost_ = false;
    return name;
}

void WASAPIAudioCapture::onDeviceGone(const std::wstring& deviceId) {
    {
        std::lock_guard lock(deviceMutex_);
        // Runs on a back end thread; notices for other devices, or while none is selected, are
        // ignored.
        if (currentInfo_.id.empty() || currentInfo_.id != deviceId) return;
    }
    // The worker sees this within one packet wait (100 ms) and leaves its wait loop for recover().
    deviceLost_ = true;
    logWarn("Audio device disconnected");
}

bool WASAPIAudioCapture::start() {
    if (capturing_) return true;
    if (!currentDevice_) {
        logError("No device selected");
        return false;
    }
    // A known loss is not retried here; the device has to be selected again.
    if (deviceLost_) {
        logError("Device has been disconnected");
        return false;
    }
    // The stream is opened on the calling thread before the worker exists, so a failure is
    // returned directly.
    if (!openStream(*currentDevice_, false)) return false;
    capturing_ = true;
    deviceLost_ = false;
    captureThread_ = std::thread([this] { captureLoop(); });
    logInfo("Audio capture started (output: mono float32)");
    return true;
}

bool WASAPIAudioCapture::openStream(IEndpoint& device, bool quiet) {
    // Every failure drops the partly set-up stream, so on return stream_ is either null or
    // started.
    const auto fail = [&](const char* what, EndpointResult result) {
        releaseStream();
        if (!quiet) logError(what, result);
        return false;
    };
    releaseStream();
    std::unique_ptr<ICaptureStream> stream;
    EndpointResult result = device.activate(stream);
    if (result != kEndpointOk || !stream) return fail("Failed to activate audio client: {}", result);
    stream_ = std::move(stream);
    MixFormat format;
    result = stream_->getMixFormat(format);
    if (result != kEndpointOk) return fail("Failed to get mix format: {}", result);
    // streamSampleRate_ also becomes the ring limit in drainPackets, one second of mono samples.
    streamSampleRate_ = format.sampleRate;
    deviceChannels_ = format.channels;
    outputChannels_ = 1;
    sampleFormat_ = classifySampleFormat(format);
    if (!quiet)
        logInfo("Audio format: {} Hz, {} channels, {} bits", format.sampleRate, format.channels,
                format.bitsPerSample);
    if (sampleFormat_ == SampleFormat::Unsupported) {
        releaseStream();
        if (!quiet) logError("Unsupported audio format");
        return false;
    }
    result = stream_->initialize(format, kStreamBufferDuration);
    if (result != kEndpointOk) return fail("Failed to initialize audio client: {}", result);
    auto event = std::make_shared<CaptureEvent>();
    if (!event->valid()) {
        releaseStream();
        if (!quiet) logError("Failed to create capture event");
        return false;
    }
    {
        std::lock_guard lock(wakeMutex_);
        // Published before the stream receives it, so a concurrent stop() can set it to wake the
        // worker.
        captureEvent_ = event;
    }
    result = stream_->setEventHandle(event);
    if (result != kEndpointOk) return fail("Failed to set event handle: {}", result);
    // openCaptureClient comes after setEventHandle, as the stream interface requires.
    result = stream_->openCaptureClient();
    if (result != kEndpointOk) return fail("Failed to get capture client: {}", result);
    result = stream_->start();
    if (result != kEndpointOk) return fail("Failed to start audio client: {}", result);
    return true;
}

void WASAPIAudioCapture::stop() {
    if (!capturing_) return;
    {
        std::lock_guard lock(wakeMutex_);
        // Cleared under wakeMutex_ so recover()'s wait cannot test the flag and then miss the
        // notify below; setting the event ends a packet wait at once instead of after its 100 ms
        // timeout.
        capturing_ = false;
        if (captureEvent_) captureEvent_->set();
    }
    wake_.notify_all();
    // The worker is joined before the stream is stopped, since it reads from stream_.
    if (captureThread_.joinable()) captureThread_.join();
    if (stream_) stream_->stop();
    releaseStream();
    // Stopping during recovery leaves the device marked lost, so start() refuses until a device is
    // selected again.
    if (recovering_.exchange(false)) deviceLost_ = true;
    logInfo("Audio capture stopped");
}

void WASAPIAudioCapture::releaseStream() {
    stream_.reset();
    std::lock_guard lock(wakeMutex_);
    captureEvent_.reset();
}

// False while a loss is pending or being recovered, even though the worker thread still runs.
bool WASAPIAudioCapture::isCapturing() const { return capturing_ && !deviceLost_; }

bool WASAPIAudioCapture::isRecovering() const { return recovering_; }

void WASAPIAudioCapture::captureLoop() {
    // Whatever this thread does with the back end's objects (also a search after a loss) happens
    // inside this scope.
    const auto threadScope = enumerator_->enterThread();
    while (capturing_) {
        std::shared_ptr<CaptureEvent> event;
        {
            std::lock_guard lock(wakeMutex_);
            // Fetched afresh each round, since recovery replaces the event with the new stream's.
            event = captureEvent_;
        }
        while (event && capturing_ && !deviceLost_) {
            // A timed-out wait only rechecks the flags; the second check skips a drain when stop
            // or a loss arrived during the wait.
            if (event->wait(kPacketWaitTimeout) && capturing_ && !deviceLost_) drainPackets();
        }
        // recover() returns false only once stop() has cleared capturing_, which ends the thread.
        if (!capturing_ || !recover()) return;
    }
}

bool WASAPIAudioCapture::recover() {
    const AudioDeviceInfo lost = getCurrentDevice();
    // The loss was told by whoever noticed it; the search itself stays quiet until it succeeds.
    recovering_ = true;
    if (stream_) stream_->stop();
    releaseStream();
    const auto lostAt = clock_();
    // Pauses double from 100 ms: 100, 200, 400, 800, 1600, then 2000 ms for every later try; each
    // try comes after its pause.
    std::chrono::milliseconds pause = kFirstRetryPause;
    while (true) {
        {
            std::unique_lock lock(wakeMutex_);
            // Sleeping on the condition variable lets stop() end the pause at once; the lock is
            // released before the attempt.
            if (wake_.wait_for(lock, pause, [this] { return !capturing_.load(); })) return false;
        }
        // After 10 s without the old device, any device may be taken.
        const bool anyDevice = clock_() - lostAt >= kSameDeviceGrace;
        if (tryResume(lost, anyDevice)) return true;
        pause = std::min(pause * 2, kLongestRetryPause);
    }
}

bool WASAPIAudioCapture::tryResume(const AudioDeviceInfo& lost, bool anyDevice) {
    if (!enumerator_) return false;
    std::vector<EndpointDescription> endpoints;
    if (enumerator_->listEndpoints(endpoints) != kEndpointOk) return false;
    const auto find = [&](auto&& matches) -> const EndpointDescription* {
        for (const auto& e : endpoints)
            if (matches(e)) return &e;
        return nullptr;
    };
    // Same id first, then the same name, so an endpoint listed again under another id still counts
    // as the lost one.
    const EndpointDescription* pick = find([&](const auto& e) { return e.id == lost.id; });
    if (!pick && !lost.name.empty()) pick = find([&](const auto& e) { return e.name == lost.name; });
    if (!pick && anyDevice) {
        // The start-up choice: a "Beyond" device, else the configured one, else the first.
        pick = find([](const auto& e) { return e.name.find(L"Beyond") != std::wstring::npos; });
        std::wstring configured;
        {
            std::lock_guard lock(deviceMutex_);
            configured = configuredDevice_;
        }
        if (!pick && !configured.empty()) pick = find([&](const auto& e) { return e.id == configured; });
        if (!pick && !endpoints.empty()) pick = &endpoints.front();
    }
    if (!pick) return false;
    std::shared_ptr<IEndpoint> device;
    if (enumerator_->openEndpoint(pick->id, device) != kEndpointOk || !device) return false;
    if (!openStream(*device, true)) return false;
    const std::string name = adoptDevice(std::move(device));
    // Cleared only after the new stream runs and the device is adopted, which also clears
    // deviceLost_ so the worker's wait loop resumes.
    recovering_ = false;
    logInfo("Audio capture resumed on {}", name);
    AudioDeviceInfo resumed = getCurrentDevice();
    // The rate the stream was opened at, which also sizes the ring, replaces the one from the
    // listing.
    resumed.sampleRate = streamSampleRate_;
    if (resumed.id != lost.id)
        logWarn("{} did not come back; capture goes on with {} at {} Hz", lowSevenBits(lost.name), name,
                resumed.sampleRate);
    // Whoever judges the blocks learns of the device (and its rate) before the first of them.
    std::lock_guard lock(callbackMutex_);
    // Runs on the worker thread with callbackMutex_ held, so it must not call setAudioCallback or
    // setDeviceResumedCallback.
    if (resumedCallback_) resumedCallback_(resumed);
    return true;
}

void WASAPIAudioCapture::setConfiguredDevice(const std::wstring& deviceId) {
    std::lock_guard lock(deviceMutex_);
    // Read only by the recovery fallback once the grace period has passed.
    configuredDevice_ = deviceId;
}

void WASAPIAudioCapture::setDeviceResumedCallback(DeviceResumedCallback callback) {
    std::lock_guard lock(callbackMutex_);
    resumedCallback_ = std::move(callback);
}

// A dead stream can show up at the size query as well as at the read; both mean the device is gone.
bool WASAPIAudioCapture::readSucceeded(EndpointResult result) {
    // A loss already told (by the removal notice) is not told again.
    if (result == kEndpointDeviceInvalidated && !deviceLost_.exchange(true)) logWarn("Audio device invalidated during capture");
    return result == kEndpointOk;
}

void WASAPIAudioCapture::drainPackets() {
    std::uint32_t frames = 0;
    if (!readSucceeded(stream_->getNextPacketSize(frames))) return;
    // The ring keeps one second of mono samples at the stream rate, 48000 at 48 kHz; a new rate
    // after recovery resizes it, keeping the newest.
    const std::uint32_t limit = streamSampleRate_;
    while (frames != 0) {
        CapturePacket packet;
        if (!readSucceeded(stream_->getPacket(packet))) return;
        block_.resize(packet.frames);
        // A silent packet becomes zeros without reading its data, which may be null.
        if (packet.silent)
            std::fill(block_.begin(), block_.end(), 0.0f);
        else
            convertToMono(packet.data, packet.frames, deviceChannels_, sampleFormat_, block_.data());
        {
            std::lock_guard lock(bufferMutex_);
            // Ring first, then callback; each lock is held only for its own step.
            buffer_.append(block_.data(), block_.size(), limit);
        }
        {
            std::lock_guard lock(callbackMutex_);
            // The callback sees block_, valid only during the call; the next packet resizes and
            // overwrites it.
            if (callback_) callback_(block_.data(), block_.size());
        }
        // Released once both consumers have the block; the next size query then shows whether more
        // packets wait.
        stream_->releasePacket(packet.frames);
        if (!readSucceeded(stream_->getNextPacketSize(frames))) return;
    }
}

bool WASAPIAudioCapture::getBufferedSamples(std::vector<float>& samples) {
    std::lock_guard lock(bufferMutex_);
    // Empties the ring into samples; false when nothing is held, leaving samples untouched.
    return buffer_.drain(samples);
}

AudioDeviceInfo WASAPIAudioCapture::getCurrentDevice() const {
    std::lock_guard lock(deviceMutex_);
    return currentInfo_;
}

void WASAPIAudioCapture::setAudioCallback(AudioCallback callback) {
    std::lock_guard lock(callbackMutex_);
    callback_ = std::move(callback);
}

int WASAPIAudioCapture::getSampleRate() const { return static_cast<int>(streamSampleRate_.load()); }

// Always 1 once a stream has opened, since output is mono.
int WASAPIAudioCapture::getChannels() const { return outputChannels_.load(); }

}  // namespace sorbel::audio
