#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "common/clock.h"
#include "common/driver_protocol.h"
#include "common/driver_client.h"
#include "common/vr_input.h"

namespace vr {
class IVRSystem;
class IVROverlay;
}  // namespace vr

namespace sorbel::steamvr {

// Connection to the VR runtime as a background application, on the runtime client library
// (openvr/openvr.h over libopenvr_api.so, which loads the registered runtime: the real one or vrsim).
class OpenVRInput : public IVRInput {
public:
    // Name of the driver button that selects in an open dashboard.
    static constexpr const char* kSelectButton = protocol::kSelectButton;
    static constexpr int kSelectClickMs = protocol::kDefaultClickMs;

    // The driver's control ports, probed by the select click's own driver client.
    static constexpr int kDriverFirstPort = protocol::kFirstPort;
    static constexpr int kDriverLastPort = protocol::kLastPort;

    explicit OpenVRInput(common::Clock clock = common::steadyClock(), int driverFirstPort = kDriverFirstPort,
                         int driverLastPort = kDriverLastPort);
    ~OpenVRInput() override;
    OpenVRInput(const OpenVRInput&) = delete;
    OpenVRInput& operator=(const OpenVRInput&) = delete;

    bool initialize() override;
    void shutdown() override;
    bool isInitialized() const override { return initialized_; }
    bool isRuntimeAvailable() const override;
    DashboardState getDashboardState() const override;
    bool openDashboard() override;
    bool sendDashboardSelect() override;
    bool activateDashboard() override;
    void pollEvents() override;
    void setEventCallback(VREventCallback callback) override;
    std::string getRuntimeName() const override { return "OpenVR (SteamVR)"; }
    std::string getLastError() const override;

private:
    void raise(VREventType type);
    // Callers hold the state lock.
    DashboardState dashboardStateLocked() const;
    bool openDashboardLocked();
    // Called with the state lock held in `lock`; lets it go for the click, which waits for the
    // driver, so that polling and state queries never wait for the network.
    bool sendDashboardSelectUnlocking(std::unique_lock<std::mutex>& lock);
    void setLastError(const std::string& error);

    std::atomic<bool> initialized_{false};
    vr::IVRSystem* system_ = nullptr;
    vr::IVROverlay* overlay_ = nullptr;
    std::string lastError_;
    VREventCallback eventCallback_;
    std::mutex eventMutex_;
    std::unique_ptr<IDriverClient> driverClient_;
    common::Clock clock_;
    int driverFirstPort_;
    int driverLastPort_;
    // Guards the runtime handles and the last error: the trigger action, event polling and
    // (re)connection reach one input from different threads. Taken before the event lock.
    mutable std::mutex stateMutex_;
    // Guards the private driver client through a whole select click; taken before the state
    // lock, never while holding it.
    std::mutex clickMutex_;
};

std::unique_ptr<IVRInput> createVRInput();

}  // namespace sorbel::steamvr
