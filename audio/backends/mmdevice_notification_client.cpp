/*
 * Adapts IMMNotificationClient to the endpoint layer's notification client. The platform calls the
 * On methods on a thread of its own. Removals and known state changes go on to the target under
 * mutex_, while additions, default changes and property changes are acknowledged and dropped.
 * detach clears the target under the same mutex, and the reference count lets the platform keep
 * the object alive after that.
 */
#include "audio/backends/mmdevice_notification_client.h"

#include <string>
#include <utility>

namespace sorbel::audio {

std::optional<EndpointState> endpointStateOf(DWORD state) {
    switch (state) {
    case DEVICE_STATE_ACTIVE: return EndpointState::Active;
    case DEVICE_STATE_DISABLED: return EndpointState::Disabled;
    case DEVICE_STATE_NOTPRESENT: return EndpointState::NotPresent;
    case DEVICE_STATE_UNPLUGGED: return EndpointState::Unplugged;
    // Unknown values give nothing, so the notice is skipped.
    default: return std::nullopt;
    }
}

MMDeviceNotificationClient::MMDeviceNotificationClient(std::shared_ptr<IEndpointNotificationClient> target)
    : target_(std::move(target)) {}

void MMDeviceNotificationClient::detach() {
    std::lock_guard lock(mutex_);
    target_.reset();
}

bool MMDeviceNotificationClient::passesTo(const IEndpointNotificationClient* target) const {
    std::lock_guard lock(mutex_);
    return target_.get() == target;
}

HRESULT STDMETHODCALLTYPE MMDeviceNotificationClient::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IMMNotificationClient))) {
        *object = static_cast<IMMNotificationClient*>(this);
        // Both IIDs get the IMMNotificationClient pointer, and each successful query adds a
        // reference that the caller must release.
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE MMDeviceNotificationClient::AddRef() { return ++references_; }

ULONG STDMETHODCALLTYPE MMDeviceNotificationClient::Release() {
    const ULONG left = --references_;
    // The destructor is private, so reaching zero here is the only way the object ends.
    if (left == 0) delete this;
    return left;
}

HRESULT STDMETHODCALLTYPE MMDeviceNotificationClient::OnDeviceStateChanged(LPCWSTR id, DWORD state) {
    const auto mapped = endpointStateOf(state);
    // A null id or an unknown state is acknowledged without locking or reaching the target.
    if (!id || !mapped) return S_OK;
    std::lock_guard lock(mutex_);
    // The target runs with mutex_ held, so it must not detach this adapter from inside a notice.
    if (target_) target_->onDeviceStateChanged(id, *mapped);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE MMDeviceNotificationClient::OnDeviceAdded(LPCWSTR) { return S_OK; }

HRESULT STDMETHODCALLTYPE MMDeviceNotificationClient::OnDeviceRemoved(LPCWSTR id) {
    if (!id) return S_OK;
    std::lock_guard lock(mutex_);
    if (target_) target_->onDeviceRemoved(id);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE MMDeviceNotificationClient::OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) { return S_OK; }

HRESULT STDMETHODCALLTYPE MMDeviceNotificationClient::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) { return S_OK; }

}  // namespace sorbel::audio
