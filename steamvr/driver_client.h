#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "common/driver_client.h"

namespace sorbel::steamvr {

// Client of the driver's control API, on cpp-httplib. Holds no connection between requests:
// "connected" is the belief that the driver answers on `port`.
class DriverClient : public IDriverClient {
public:
    DriverClient(std::string host, int firstPort, int lastPort);
    ~DriverClient() override;
    DriverClient(const DriverClient&) = delete;
    DriverClient& operator=(const DriverClient&) = delete;

    bool connect() override;
    void disconnect() override;
    bool isConnected() const override { return connected_; }
    bool click(const std::string& button, int durationMs) override;
    bool press(const std::string& button) override;
    bool release(const std::string& button) override;
    bool checkStatus() override;
    int getPort() const override { return port_; }
    std::string getLastError() const override { return lastError_; }

private:
    bool sendCommand(const std::string& path, const char* name);

    std::string host_;
    int firstPort_;
    int lastPort_;
    int port_ = 0;
    std::atomic<bool> connected_{false};
    std::string lastError_;
};

std::unique_ptr<IDriverClient> createDriverClient(const std::string& host, int firstPort, int lastPort);

}  // namespace sorbel::steamvr
