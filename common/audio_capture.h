#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sorbel::audio {

struct AudioDeviceInfo {
    std::wstring id;
    std::wstring name;
    std::uint32_t sampleRate = 0;
    std::uint16_t channels = 0;
    std::uint16_t bitsPerSample = 0;
    bool isDefault = false;
};

using AudioCallback = std::function<void(const float* samples, std::size_t count)>;
using DeviceLostCallback = std::function<void(const std::wstring& deviceId)>;
using DeviceResumedCallback = std::function<void(const AudioDeviceInfo& device)>;

// Lists capture devices, selects one and delivers mono float blocks from a capture thread.
class IAudioCapture {
public:
    virtual ~IAudioCapture() = default;
    virtual std::vector<AudioDeviceInfo> enumerateDevices() = 0;
    virtual bool selectDeviceByName(const std::wstring& pattern) = 0;
    virtual bool selectDevice(const std::wstring& deviceId) = 0;
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool isCapturing() const = 0;
    virtual bool getBufferedSamples(std::vector<float>& samples) = 0;
    virtual AudioDeviceInfo getCurrentDevice() const = 0;
    virtual void setAudioCallback(AudioCallback callback) = 0;
    virtual int getSampleRate() const = 0;
    virtual int getChannels() const = 0;
    // True while capture is lost and the device is being looked for again.
    virtual bool isRecovering() const { return false; }
    // The configured device, which the start-up choice takes when no "Beyond" device is there;
    // a lost device that stays away is replaced by that choice.
    virtual void setConfiguredDevice(const std::wstring& /*deviceId*/) {}
    // Called on the capture thread, before the first block, each time capture resumes after a
    // loss, with the device it resumed on (which may be another one, at another rate).
    virtual void setDeviceResumedCallback(DeviceResumedCallback /*callback*/) {}
};


}  // namespace sorbel::audio
