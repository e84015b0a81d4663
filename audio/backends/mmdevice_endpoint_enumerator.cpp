/*
 * Lists, opens and watches Core Audio capture endpoints. The factory enters COM on the calling
 * thread and creates the IMMDeviceEnumerator. The enumerator object keeps that apartment, lists
 * the active capture devices by identifier and opens a device from its identifier. For each
 * endpoint-layer notification client it registers an MMDeviceNotificationClient adapter. An
 * adapter is detached when it is unregistered or when the enumerator is destroyed, so its client
 * hears nothing after that, even if the platform still holds the adapter.
 */
#include "audio/backends/mmdevice_endpoint_enumerator.h"

#include <algorithm>

#include "audio/backends/mmdevice_endpoint.h"

namespace sorbel::audio {

namespace {

// The identifier of one device; empty when it cannot be read.
std::wstring idOf(IMMDevice& device) {
    // GetId's string is COM memory, copied into the returned wstring before CoTaskMem frees it.
    CoTaskMem<WCHAR> id;
    if (FAILED(device.GetId(id.put())) || !id.get()) return {};
    return id.get();
}

}  // namespace

MMDeviceEndpointEnumerator::MMDeviceEndpointEnumerator(std::unique_ptr<ComApartment> apartment,
                                                       ComRef<IMMDeviceEnumerator> enumerator)
    : apartment_(std::move(apartment)), enumerator_(std::move(enumerator)) {}

MMDeviceEndpointEnumerator::~MMDeviceEndpointEnumerator() {
    // Each adapter is detached after it is unregistered, so a notice the platform still delivers
    // finds no target; the enumerator is released here, before apartment_ ends COM.
    for (auto& client : notificationClients_) {
        enumerator_->UnregisterEndpointNotificationCallback(client.get());
        client->detach();
    }
    notificationClients_.clear();
    enumerator_.reset();
}

EndpointResult MMDeviceEndpointEnumerator::listEndpoints(std::vector<EndpointDescription>& endpoints) {
    ComRef<IMMDeviceCollection> collection;
    HRESULT hr = enumerator_->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, collection.put());
    if (FAILED(hr)) return toEndpointResult(hr);
    UINT count = 0;
    hr = collection->GetCount(&count);
    if (FAILED(hr)) return toEndpointResult(hr);
    // The output is cleared only after the list and its count were read, so a failure leaves the
    // caller's list as it was.
    endpoints.clear();
    endpoints.reserve(count);
    for (UINT i = 0; i < count; ++i) {
        // A device that went away since the list was taken is left out.
        ComRef<IMMDevice> device;
        if (FAILED(collection->Item(i, device.put())) || !device) continue;
        std::wstring id = idOf(*device.get());
        // A device with no readable identifier could not be opened again, so it is skipped.
        if (id.empty()) continue;
        endpoints.push_back(describeDevice(*device.get(), std::move(id)));
    }
    return kEndpointOk;
}

EndpointResult MMDeviceEndpointEnumerator::getDefaultEndpointId(std::wstring& id) {
    id.clear();
    ComRef<IMMDevice> device;
    // Asks for the default capture device of the console role.
    const HRESULT hr = enumerator_->GetDefaultAudioEndpoint(eCapture, eConsole, device.put());
    // No capture device at all: no default, which is not a failure.
    if (hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) return kEndpointOk;
    if (FAILED(hr)) return toEndpointResult(hr);
    // The identifier can still come back empty when it cannot be read.
    id = idOf(*device.get());
    return kEndpointOk;
}

EndpointResult MMDeviceEndpointEnumerator::openEndpoint(const std::wstring& id, std::shared_ptr<IEndpoint>& endpoint) {
    ComRef<IMMDevice> device;
    // Any identifier is looked up, not only one that listEndpoints returned; an unknown one fails
    // with the platform's result.
    const HRESULT hr = enumerator_->GetDevice(id.c_str(), device.put());
    if (FAILED(hr)) return toEndpointResult(hr);
    endpoint = std::make_shared<MMDeviceEndpoint>(std::move(device), id);
    return kEndpointOk;
}

EndpointResult MMDeviceEndpointEnumerator::registerNotificationClient(std::shared_ptr<IEndpointNotificationClient> client) {
    // adopt takes over the count of one the adapter is made with; registration may add a reference
    // of the platform's own.
    auto adapter = ComRef<MMDeviceNotificationClient>::adopt(new MMDeviceNotificationClient(std::move(client)));
    const HRESULT hr = enumerator_->RegisterEndpointNotificationCallback(adapter.get());
    if (FAILED(hr)) {
        // Detached before the adapter's reference is dropped on return.
        adapter->detach();
        return toEndpointResult(hr);
    }
    // Registering the same client twice makes two adapters; each unregister removes the first one
    // that passes to it.
    notificationClients_.push_back(std::move(adapter));
    return kEndpointOk;
}

EndpointResult MMDeviceEndpointEnumerator::unregisterNotificationClient(
    const std::shared_ptr<IEndpointNotificationClient>& client) {
    const auto found = std::find_if(notificationClients_.begin(), notificationClients_.end(),
                                    [&](const auto& adapter) { return adapter->passesTo(client.get()); });
    // A client that was never registered gives E_INVALIDARG.
    if (found == notificationClients_.end()) return toEndpointResult(E_INVALIDARG);
    const HRESULT hr = enumerator_->UnregisterEndpointNotificationCallback(found->get());
    // Whatever the platform said, nothing more reaches the client once this returns.
    (*found)->detach();
    notificationClients_.erase(found);
    return toEndpointResult(hr);
}

std::unique_ptr<EndpointThreadScope> MMDeviceEndpointEnumerator::enterThread() {
    // Each call enters COM anew for the calling thread; usability is not checked here, and
    // destroying the scope on that thread ends it.
    return std::make_unique<ComApartment>();
}

EndpointEnumeratorFactory makeMMDeviceEnumeratorFactory() {
    return [](std::unique_ptr<IEndpointEnumerator>& enumerator) -> EndpointResult {
        auto apartment = std::make_unique<ComApartment>();
        // A thread already in a single-threaded apartment passes; any other failure returns its
        // HRESULT, and the apartment undoes only what it entered.
        if (!apartment->usable()) return toEndpointResult(apartment->result());
        ComRef<IMMDeviceEnumerator> devices;
        const HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                            __uuidof(IMMDeviceEnumerator), devices.putVoid());
        // On failure the apartment is destroyed on return, which leaves COM as it was on this
        // thread.
        if (FAILED(hr)) return toEndpointResult(hr);
        enumerator = std::make_unique<MMDeviceEndpointEnumerator>(std::move(apartment), std::move(devices));
        return kEndpointOk;
    };
}

}  // namespace sorbel::audio
