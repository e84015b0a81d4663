#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture_event.h"
#include "audio/device_notification_client.h"
#include "audio/endpoint.h"
#include "audio/sample_format.h"
#include "audio/sample_ring.h"
#include "common/audio_capture.h"
#include "common/clock.h"

namespace sorbel::audio {

// Captures one input device through the endpoint layer (Windows Core Audio or PulseAudio in the
// program, a scripted back end in tests) and delivers each packet as a block of mono float samples.
class WASAPIAudioCapture : public IAudioCapture {
public:
    // The clock times how long a lost device has been away.
    explicit WASAPIAudioCapture(const EndpointEnumeratorFactory& makeEnumerator,
                                common::Clock clock = common::steadyClock());
    ~WASAPIAudioCapture() override;
    WASAPIAudioCapture(const WASAPIAudioCapture&) = delete;
    WASAPIAudioCapture& operator=(const WASAPIAudioCapture&) = delete;

    std::vector<AudioDeviceInfo> enumerateDevices() override;
    bool selectDeviceByName(const std::wstring& pattern) override;
    bool selectDevice(const std::wstring& deviceId) override;
    bool start() override;
    void stop() override;
    bool isCapturing() const override;
    bool getBufferedSamples(std::vector<float>& samples) override;
    AudioDeviceInfo getCurrentDevice() const override;
    void setAudioCallback(AudioCallback callback) override;
    int getSampleRate() const override;
    int getChannels() const override;
    // True while a lost device is being looked for again.
    bool isRecovering() const override;
    void setConfiguredDevice(const std::wstring& deviceId) override;
    void setDeviceResumedCallback(DeviceResumedCallback callback) override;

private:
    // Opens, initialises and starts a stream on device; quiet during recovery, where every
    // failed attempt would otherwise log again.
    bool openStream(IEndpoint& device, bool quiet);
    // Makes DEVICE the current one and returns its name for the log.
    std::string adoptDevice(std::shared_ptr<IEndpoint> device);
    // Runs on the capture thread after a loss: retries with a growing pause until the lost
    // device (or, after a while, another one by the start-up choice: "Beyond", else the
    // configured device, else the first) captures again. False once stop() asks the thread to end.
    bool recover();
    bool tryResume(const AudioDeviceInfo& lost, bool anyDevice);
    void onDeviceGone(const std::wstring& deviceId);
    void captureLoop();
    void drainPackets();
    // False on any failure; an invalidated stream also marks the device lost.
    bool readSucceeded(EndpointResult result);
    void releaseStream();

    std::unique_ptr<IEndpointEnumerator> enumerator_;
    std::shared_ptr<IEndpoint> currentDevice_;
    std::unique_ptr<ICaptureStream> stream_;
    std::shared_ptr<DeviceNotificationClient> notificationClient_;
    // The notice thread compares identifiers while the owner may be selecting.
    mutable std::mutex deviceMutex_;
    AudioDeviceInfo currentInfo_;
    std::wstring configuredDevice_;
    common::Clock clock_;
    std::shared_ptr<CaptureEvent> captureEvent_;
    std::thread captureThread_;
    std::atomic<bool> capturing_{false};
    std::atomic<bool> deviceLost_{false};
    std::atomic<bool> recovering_{false};
    // Guards captureEvent_ (swapped by the capture thread while recovering) and wakes the
    // recovery pause when stop() is called.
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    SampleRing buffer_;
    std::mutex bufferMutex_;
    // The block handed to the callback; only the capture thread touches it, and it keeps its
    // storage from packet to packet.
    std::vector<float> block_;
    AudioCallback callback_;
    DeviceResumedCallback resumedCallback_;
    std::mutex callbackMutex_;
    std::atomic<std::uint32_t> streamSampleRate_{0};
    std::atomic<std::uint16_t> outputChannels_{0};
    std::uint16_t deviceChannels_ = 0;
    SampleFormat sampleFormat_ = SampleFormat::Unsupported;
};

}  // namespace sorbel::audio
