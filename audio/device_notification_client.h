#pragma once

#include "audio/endpoint.h"
#include "common/audio_capture.h"

namespace sorbel::audio {

// Turns the endpoint layer's notices into the capture engine's device-gone callback: a removal,
// or a change to disabled or unplugged. A device that is merely not present is left alone.
class DeviceNotificationClient : public IEndpointNotificationClient {
public:
    explicit DeviceNotificationClient(DeviceLostCallback onDeviceGone);
    void onDeviceStateChanged(const std::wstring& id, EndpointState state) override;
    void onDeviceRemoved(const std::wstring& id) override;

private:
    DeviceLostCallback onDeviceGone_;
};

}  // namespace sorbel::audio
