#pragma once

#include <windows.h>

#include <mmdeviceapi.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "audio/endpoint.h"

namespace sorbel::audio {

// DEVICE_STATE_* as the endpoint layer names them; nothing for a value Windows may add later.
std::optional<EndpointState> endpointStateOf(DWORD state);

// The COM side of a notification client: the enumerator registers this with the platform, and
// it passes removals and state changes on to the endpoint layer's client. Made with a count of
// one, which its creator owns; Release at zero deletes it.
class MMDeviceNotificationClient final : public IMMNotificationClient {
public:
    explicit MMDeviceNotificationClient(std::shared_ptr<IEndpointNotificationClient> target);
    MMDeviceNotificationClient(const MMDeviceNotificationClient&) = delete;
    MMDeviceNotificationClient& operator=(const MMDeviceNotificationClient&) = delete;

    // Once this returns, no notice is being passed on and none will be: the platform may still
    // hold a reference and call in after it is unregistered.
    void detach();
    bool passesTo(const IEndpointNotificationClient* target) const;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override;
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR id) override;
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override;
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override;
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override;

private:
    ~MMDeviceNotificationClient() = default;

    std::atomic<ULONG> references_{1};
    // Held while a notice is passed on, so detach waits for it.
    mutable std::mutex mutex_;
    std::shared_ptr<IEndpointNotificationClient> target_;
};

}  // namespace sorbel::audio
