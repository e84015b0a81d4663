/*
 * Lists, names and opens capture endpoints through a PulseLink, so each call runs on a connection
 * that has been reopened if the last one failed. Sources that monitor a sink are skipped when
 * listing and refused when opened. An endpoint's id is its source name, widened, and is narrowed
 * back to find the source.
 */
#include "audio/backends/pulse_endpoint_enumerator.h"

#include <utility>

#include "audio/backends/pulse_endpoint.h"
#include "common/logger.h"

namespace sorbel::audio {

PulseEndpointEnumerator::PulseEndpointEnumerator(std::shared_ptr<PulseLink> link) : link_(std::move(link)) {}

EndpointResult PulseEndpointEnumerator::listEndpoints(std::vector<EndpointDescription>& endpoints) {
    std::vector<PulseSource> sources;
    const EndpointResult result = link_->get()->listSources(sources);
    if (result != kEndpointOk) return result;
    // The caller's list is cleared only after a successful query, so a failed call leaves it as it
    // was.
    endpoints.clear();
    for (const auto& s : sources) {
        if (s.monitor) continue;
        endpoints.push_back({common::toWide(s.name), common::toWide(s.description), toMixFormat(s.sampleSpec)});
    }
    return kEndpointOk;
}

EndpointResult PulseEndpointEnumerator::getDefaultEndpointId(std::wstring& id) {
    std::string name;
    const EndpointResult result = link_->get()->defaultSourceName(name);
    if (result != kEndpointOk) return result;
    id = common::toWide(name);
    return kEndpointOk;
}

EndpointResult PulseEndpointEnumerator::openEndpoint(const std::wstring& id, std::shared_ptr<IEndpoint>& endpoint) {
    PulseSource source;
    const EndpointResult result = link_->get()->findSource(common::toNarrow(id), source);
    if (result != kEndpointOk) return result;
    // A monitor asked for by name is refused as though it did not exist.
    if (source.monitor) return PA_ERR_NOENTITY;
    endpoint = std::make_shared<PulseEndpoint>(link_, id, source.name);
    return kEndpointOk;
}

EndpointResult PulseEndpointEnumerator::registerNotificationClient(
    std::shared_ptr<IEndpointNotificationClient> client) {
    return link_->addNotificationClient(std::move(client));
}

EndpointResult PulseEndpointEnumerator::unregisterNotificationClient(
    const std::shared_ptr<IEndpointNotificationClient>& client) {
    link_->removeNotificationClient(client);
    return kEndpointOk;
}

EndpointEnumeratorFactory makePulseEnumeratorFactory(PulseOptions options) {
    // The options are copied into the factory. Each call opens its own connection, and the link
    // keeps the options to reopen that connection later.
    return [options = std::move(options)](std::unique_ptr<IEndpointEnumerator>& enumerator) -> EndpointResult {
        std::shared_ptr<PulseConnection> connection;
        const EndpointResult result = PulseConnection::open(options, connection);
        if (result != kEndpointOk) return result;
        enumerator = std::make_unique<PulseEndpointEnumerator>(std::make_shared<PulseLink>(options, std::move(connection)));
        return kEndpointOk;
    };
}

}  // namespace sorbel::audio
