#include "audio/backends/pulse_endpoint.h"

#include <utility>

#include "audio/backends/pulse_capture_stream.h"
#include "common/logger.h"

namespace sorbel::audio {

PulseEndpoint::PulseEndpoint(std::shared_ptr<PulseConnection> connection, std::wstring id, std::string sourceName)
    : connection_(std::move(connection)), id_(std::move(id)), sourceName_(std::move(sourceName)) {}

EndpointDescription PulseEndpoint::describe() {
    EndpointDescription d;
    d.id = id_;
    PulseSource source;
    if (connection_->findSource(sourceName_, source) == kEndpointOk) {
        d.name = common::toWide(source.description);
        d.format = toMixFormat(source.sampleSpec);
    }
    return d;
}

EndpointResult PulseEndpoint::activate(std::unique_ptr<ICaptureStream>& stream) {
    {
        PulseConnection::Lock lock(*connection_);
        if (!connection_->ready()) return connection_->lastError();
    }
    stream = std::make_unique<PulseCaptureStream>(connection_, sourceName_);
    return kEndpointOk;
}

}  // namespace sorbel::audio
