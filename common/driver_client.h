/*
 * Abstract client for the driver's control API: calls to connect and disconnect, button calls that
 * each report success as a bool, and accessors for the port and the last error's text.
 */
#pragma once

#include <memory>
#include <string>

namespace sorbel::steamvr {

// Client of the driver's loopback HTTP control API.
class IDriverClient {
public:
    virtual ~IDriverClient() = default;
    virtual bool connect() = 0;
    virtual void disconnect() = 0;
    virtual bool isConnected() const = 0;
    virtual bool click(const std::string& button, int durationMs) = 0;
    virtual bool press(const std::string& button) = 0;
    virtual bool release(const std::string& button) = 0;
    virtual bool checkStatus() = 0;
    virtual int getPort() const = 0;
    virtual std::string getLastError() const = 0;
};

}  // namespace sorbel::steamvr
