/*
 * Describes and activates one PulseAudio source through the link, which first reopens a failed
 * connection; the source is looked up by name on each call.
 */
#include "audio/backends/pulse_endpoint.h"

#include <utility>

#include "audio/backends/pulse_capture_stream.h"
#include "common/logger.h"

namespace sorbel::audio {

PulseEndpoint::PulseEndpoint(std::shared_ptr<PulseLink> link, std::wstring id, std::string sourceName)
    : link_(std::move(link)), id_(std::move(id)), sourceName_(std::move(sourceName)) {}

EndpointDescription PulseEndpoint::describe() {
    EndpointDescription d;
    d.id = id_;
    PulseSource source;
    // When the lookup fails, the description keeps only the id.
    if (link_->get()->findSource(sourceName_, source) == kEndpointOk) {
        d.name = common::toWide(source.description);
        d.format = toMixFormat(source.sampleSpec);
    }
    return d;
}

EndpointResult PulseEndpoint::activate(std::unique_ptr<ICaptureStream>& stream) {
    const std::shared_ptr<PulseConnection> connection = link_->get();
    {
        PulseConnection::Lock lock(*connection);
        if (!connection->ready()) return connection->lastError();
    }
    stream = std::make_unique<PulseCaptureStream>(connection, sourceName_);
    return kEndpointOk;
}

}  // namespace sorbel::audio
