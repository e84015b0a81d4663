#pragma once

#include <windows.h>

#include <mmdeviceapi.h>

#include <string>

#include "audio/backends/mmdevice_com.h"
#include "audio/endpoint.h"

namespace sorbel::audio {

// What one MMDevice tells about itself: its identifier, its friendly name (only when the property
// holds a wide string) and the mix format of a temporary audio client.
EndpointDescription describeDevice(IMMDevice& device, std::wstring id);

// One capture endpoint. It must be released before the enumerator it came from, whose COM
// apartment it lives in.
class MMDeviceEndpoint : public IEndpoint {
public:
    MMDeviceEndpoint(ComRef<IMMDevice> device, std::wstring id);

    const std::wstring& id() const override { return id_; }
    EndpointDescription describe() override;
    EndpointResult activate(std::unique_ptr<ICaptureStream>& stream) override;

private:
    ComRef<IMMDevice> device_;
    std::wstring id_;
};

}  // namespace sorbel::audio
