#include "steamvr/driver_client.h"

#include <httplib.h>

#include <memory>

#include "common/driver_protocol.h"
#include "common/logger.h"
#include "steamvr/listener_owner.h"

namespace sorbel::steamvr {

namespace {

constexpr time_t kProbeTimeoutSec = 1;
constexpr time_t kCommandTimeoutSec = 2;

// A fresh client per request: every request opens and closes its own connection.
std::unique_ptr<httplib::Client> makeClient(const std::string& host, int port, time_t timeoutSec) {
    auto client = std::make_unique<httplib::Client>(host, port);
    client->set_connection_timeout(timeoutSec, 0);
    client->set_read_timeout(timeoutSec, 0);
    client->set_keep_alive(false);
    return client;
}

}  // namespace

DriverClient::DriverClient(std::string host, int firstPort, int lastPort)
    : host_(std::move(host)), firstPort_(firstPort), lastPort_(lastPort) {
    common::logDebug("DriverClient created (host: {}, ports: {}-{})", host_, firstPort_, lastPort_);
}

DriverClient::~DriverClient() { disconnect(); }

bool DriverClient::connect() {
    if (connected_) return true;
    common::logInfo("Connecting to Sorbel driver...");
    for (int candidate = firstPort_; candidate <= lastPort_; ++candidate) {
        common::logDebug("Trying port {}...", candidate);
        auto client = makeClient(host_, candidate, kProbeTimeoutSec);
        auto result = client->Get(protocol::kHealthPath);
        if (result && result->status == 200) {
            // Any local user can answer on a port of the range before the driver takes it;
            // only a server of our own user gets our clicks.
            if (!loopbackListenerIsOurs(candidate)) {
                common::logWarn("Skipping port {}: its server does not belong to this user", candidate);
                continue;
            }
            port_ = candidate;
            connected_ = true;
            common::logInfo("Connected to Sorbel driver on port {}", port_);
            return true;
        }
    }
    lastError_ = "Could not connect to Sorbel driver on any port";
    common::logWarn(lastError_);
    return false;
}

void DriverClient::disconnect() {
    if (!connected_) return;
    common::logInfo("Disconnecting from Sorbel driver");
    connected_ = false;
    port_ = 0;
}

bool DriverClient::sendCommand(const std::string& path, const char* name) {
    auto client = makeClient(host_, port_, kCommandTimeoutSec);
    auto result = client->Post(path);
    if (result && result->status == 200) {
        common::logDebug("{} command successful", name);
        return true;
    }
    if (result) {
        lastError_ = "Server returned status " + std::to_string(result->status);
    } else {
        lastError_ = "HTTP request failed";
        connected_ = false;
    }
    common::logError("{} command failed: {}", name, lastError_);
    return false;
}

bool DriverClient::click(const std::string& button, int durationMs) {
    if (!connected_ && !connect()) return false;
    common::logDebug("Sending click command (button: {}, duration: {}ms)", button, durationMs);
    return sendCommand(std::string(protocol::kClickPath) + "?button=" + button + "&duration=" + std::to_string(durationMs), "Click");
}

bool DriverClient::press(const std::string& button) {
    if (!connected_ && !connect()) return false;
    common::logDebug("Sending press command (button: {})", button);
    return sendCommand(std::string(protocol::kPressPath) + "?button=" + button, "Press");
}

bool DriverClient::release(const std::string& button) {
    if (!connected_ && !connect()) return false;
    common::logDebug("Sending release command (button: {})", button);
    return sendCommand(std::string(protocol::kReleasePath) + "?button=" + button, "Release");
}

bool DriverClient::checkStatus() {
    if (!connected_ && !connect()) return false;
    auto client = makeClient(host_, port_, kCommandTimeoutSec);
    auto result = client->Get(protocol::kStatusPath);
    if (result && result->status == 200) return true;
    lastError_ = "Status check failed";
    connected_ = false;
    return false;
}

std::unique_ptr<IDriverClient> createDriverClient(const std::string& host, int firstPort, int lastPort) {
    return std::make_unique<DriverClient>(host, firstPort, lastPort);
}

}  // namespace sorbel::steamvr
