#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/driver_client.h"

namespace sorbel::steamvr {

// Client of the driver's control API, on cpp-httplib. Holds no connection between requests:
// "connected" is the belief that the driver answers on `port`. A connect probes every port of
// ours at once, so a port that accepts and never answers costs no more than the driver's answer.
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

    // How long a connect waits, once a port answered, for lower ports still silent: the lowest
    // port that answers is preferred, as long as it answers at once.
    static constexpr std::chrono::milliseconds kLowerPortGrace{200};

private:
    struct ProbeRound;
    struct ProbeThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    bool sendCommand(const std::string& path, const char* name);
    // Joins the probes of earlier connects that have ended (all: waits for every one).
    void reapProbes(bool all);

    std::string host_;
    int firstPort_;
    int lastPort_;
    int port_ = 0;
    std::atomic<bool> connected_{false};
    std::string lastError_;
    // A connect returns without waiting out its silent ports; their probes end by their own
    // time-out and are joined here.
    std::vector<ProbeThread> probes_;
};

std::unique_ptr<IDriverClient> createDriverClient(const std::string& host, int firstPort, int lastPort);

}  // namespace sorbel::steamvr
