#pragma once

#include <memory>

#include "audio/backends/pulse_link.h"
#include "audio/endpoint.h"

namespace sorbel::audio {

// Capture endpoints of a PulseAudio (or PipeWire-pulse) server: every source that is not the
// monitor of a sink, identified by the source's name. Removals come from the server's
// subscription events on the connection's main loop thread.
class PulseEndpointEnumerator : public IEndpointEnumerator {
public:
    explicit PulseEndpointEnumerator(std::shared_ptr<PulseLink> link);

    EndpointResult listEndpoints(std::vector<EndpointDescription>& endpoints) override;
    EndpointResult getDefaultEndpointId(std::wstring& id) override;
    EndpointResult openEndpoint(const std::wstring& id, std::shared_ptr<IEndpoint>& endpoint) override;
    EndpointResult registerNotificationClient(std::shared_ptr<IEndpointNotificationClient> client) override;
    EndpointResult unregisterNotificationClient(const std::shared_ptr<IEndpointNotificationClient>& client) override;

private:
    std::shared_ptr<PulseLink> link_;
};

// Connects to the server when called; the result is the connection's PulseAudio error code.
EndpointEnumeratorFactory makePulseEnumeratorFactory(PulseOptions options = {});

}  // namespace sorbel::audio
