#include "audio/backends/pulse_link.h"

#include <pulse/error.h>

#include <algorithm>

#include "common/logger.h"

namespace sorbel::audio {

PulseLink::PulseLink(PulseOptions options, std::shared_ptr<PulseConnection> connection)
    : options_(std::move(options)), connection_(std::move(connection)) {}

std::shared_ptr<PulseConnection> PulseLink::get() {
    std::lock_guard lock(mutex_);
    bool ready = false;
    if (connection_) {
        PulseConnection::Lock loopLock(*connection_);
        ready = connection_->ready();
    }
    if (ready) return connection_;
    // A capture looking for its device asks again and again while the server is away: the
    // loss and the failure are told once until a connection works again.
    if (!reconnectFailing_) common::logWarn("PulseAudio connection lost; reconnecting");
    std::shared_ptr<PulseConnection> fresh;
    const EndpointResult result = PulseConnection::open(options_, fresh);
    if (result != kEndpointOk || !fresh) {
        if (!reconnectFailing_) {
            // The result is the sound server's own error number: its text says what happened.
            const char* text = pa_strerror(result);
            common::logError("Could not reconnect to PulseAudio: {}", text ? text : "unknown error");
        }
        reconnectFailing_ = true;
        return connection_;
    }
    reconnectFailing_ = false;
    for (const auto& client : clients_) fresh->addNotificationClient(client);
    connection_ = std::move(fresh);
    common::logInfo("Reconnected to PulseAudio");
    return connection_;
}

EndpointResult PulseLink::addNotificationClient(std::shared_ptr<IEndpointNotificationClient> client) {
    std::lock_guard lock(mutex_);
    clients_.push_back(client);
    return connection_ ? connection_->addNotificationClient(std::move(client)) : kEndpointOk;
}

void PulseLink::removeNotificationClient(const std::shared_ptr<IEndpointNotificationClient>& client) {
    std::lock_guard lock(mutex_);
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
    if (connection_) connection_->removeNotificationClient(client);
}

}  // namespace sorbel::audio
