#pragma once

#include <memory>
#include <string>

#include "audio/backends/pulse_link.h"
#include "audio/endpoint.h"

namespace sorbel::audio {

// One PulseAudio source, looked up by name whenever it is described or activated, on the
// link's live connection.
class PulseEndpoint : public IEndpoint {
public:
    PulseEndpoint(std::shared_ptr<PulseLink> link, std::wstring id, std::string sourceName);

    const std::wstring& id() const override { return id_; }
    EndpointDescription describe() override;
    EndpointResult activate(std::unique_ptr<ICaptureStream>& stream) override;

private:
    std::shared_ptr<PulseLink> link_;
    std::wstring id_;
    std::string sourceName_;
};

}  // namespace sorbel::audio
