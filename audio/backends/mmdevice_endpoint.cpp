/*
 * Describes and opens Core Audio capture devices for the endpoint layer. describeDevice reads a
 * device's friendly name from its property store and its mix format from a short-lived audio
 * client, and it falls back to empty values instead of failing. MMDeviceEndpoint holds one device
 * and gives each activate call a new IAudioClient, wrapped in an MMDeviceCaptureStream.
 */
#include "audio/backends/mmdevice_endpoint.h"

// The property keys are defined here, once for the program.
#include <initguid.h>

#include <audioclient.h>
#include <functiondiscoverykeys_devpkey.h>
#include <propidl.h>

#include <utility>

#include "audio/backends/mmdevice_capture_stream.h"
#include "audio/backends/mmdevice_format.h"

namespace sorbel::audio {

namespace {

std::wstring friendlyNameOf(IMMDevice& device) {
    ComRef<IPropertyStore> store;
    // A store that cannot be opened gives an empty name rather than an error.
    if (FAILED(device.OpenPropertyStore(STGM_READ, store.put()))) return {};
    PROPVARIANT value;
    PropVariantInit(&value);
    std::wstring name;
    if (SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &value)) && value.vt == VT_LPWSTR && value.pwszVal)
        name = value.pwszVal;
    // Frees what GetValue allocated, after the string has been copied out.
    PropVariantClear(&value);
    return name;
}

MixFormat sharedMixFormatOf(IMMDevice& device) {
    ComRef<IAudioClient> client;
    // The client exists only to read the format and is released on return; any failure yields a
    // default MixFormat.
    if (FAILED(device.Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.putVoid()))) return {};
    CoTaskMem<WAVEFORMATEX> format;
    if (FAILED(client->GetMixFormat(format.put())) || !format.get()) return {};
    return mixFormatOf(*format.get());
}

}  // namespace

EndpointDescription describeDevice(IMMDevice& device, std::wstring id) {
    EndpointDescription description;
    description.id = std::move(id);
    description.name = friendlyNameOf(device);
    description.format = sharedMixFormatOf(device);
    return description;
}

MMDeviceEndpoint::MMDeviceEndpoint(ComRef<IMMDevice> device, std::wstring id)
    : device_(std::move(device)), id_(std::move(id)) {}

EndpointDescription MMDeviceEndpoint::describe() { return describeDevice(*device_.get(), id_); }

EndpointResult MMDeviceEndpoint::activate(std::unique_ptr<ICaptureStream>& stream) {
    ComRef<IAudioClient> client;
    const HRESULT hr = device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.putVoid());
    if (FAILED(hr)) return toEndpointResult(hr);
    // Each call activates a client of its own, which the new stream takes over.
    stream = std::make_unique<MMDeviceCaptureStream>(std::move(client));
    return kEndpointOk;
}

}  // namespace sorbel::audio
