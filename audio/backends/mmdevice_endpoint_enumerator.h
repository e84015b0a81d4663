#pragma once

#include <windows.h>

#include <mmdeviceapi.h>

#include <memory>
#include <utility>
#include <vector>

#include "audio/backends/mmdevice_com.h"
#include "audio/backends/mmdevice_notification_client.h"
#include "audio/endpoint.h"

namespace sorbel::audio {

// The active capture endpoints of Windows Core Audio (IMMDeviceEnumerator), identified by their
// endpoint identifier strings; removals and state changes come from IMMNotificationClient on a
// thread of the platform. It holds COM for the thread that made it and must be destroyed there,
// after every endpoint and stream it handed out.
class MMDeviceEndpointEnumerator : public IEndpointEnumerator {
public:
    MMDeviceEndpointEnumerator(std::unique_ptr<ComApartment> apartment, ComRef<IMMDeviceEnumerator> enumerator);
    ~MMDeviceEndpointEnumerator() override;
    MMDeviceEndpointEnumerator(const MMDeviceEndpointEnumerator&) = delete;
    MMDeviceEndpointEnumerator& operator=(const MMDeviceEndpointEnumerator&) = delete;

    EndpointResult listEndpoints(std::vector<EndpointDescription>& endpoints) override;
    EndpointResult getDefaultEndpointId(std::wstring& id) override;
    EndpointResult openEndpoint(const std::wstring& id, std::shared_ptr<IEndpoint>& endpoint) override;
    EndpointResult registerNotificationClient(std::shared_ptr<IEndpointNotificationClient> client) override;
    EndpointResult unregisterNotificationClient(const std::shared_ptr<IEndpointNotificationClient>& client) override;
    // COM for the capture thread.
    std::unique_ptr<EndpointThreadScope> enterThread() override;

private:
    // Declared first so that COM ends after everything below is released.
    std::unique_ptr<ComApartment> apartment_;
    ComRef<IMMDeviceEnumerator> enumerator_;
    std::vector<ComRef<MMDeviceNotificationClient>> notificationClients_;
};

// Enters COM on the calling thread and makes the enumerator; the result is the failing HRESULT.
EndpointEnumeratorFactory makeMMDeviceEnumeratorFactory();

}  // namespace sorbel::audio
