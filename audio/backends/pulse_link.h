#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "audio/backends/pulse_connection.h"

namespace sorbel::audio {

// The enumerator's and its endpoints' way to the server. A connection that has failed (the
// sound server restarted or went away) is opened afresh on the next request, with the
// notification clients carried over, so listing and selecting work again without a restart.
class PulseLink {
public:
    PulseLink(PulseOptions options, std::shared_ptr<PulseConnection> connection);

    // The live connection, reopened first when the last one has failed. When it cannot be
    // reopened, the failed one: its requests then report the failure.
    std::shared_ptr<PulseConnection> get();

    EndpointResult addNotificationClient(std::shared_ptr<IEndpointNotificationClient> client);
    void removeNotificationClient(const std::shared_ptr<IEndpointNotificationClient>& client);

private:
    const PulseOptions options_;
    std::mutex mutex_;
    std::shared_ptr<PulseConnection> connection_;
    bool reconnectFailing_ = false;
    std::vector<std::shared_ptr<IEndpointNotificationClient>> clients_;
};

}  // namespace sorbel::audio
