#pragma once

#include <openvr/openvr_driver.h>

#include <atomic>
#include <memory>
#include <string>

#include "driver/process_launcher.h"

namespace sorbel::driver {

class HttpServer;
class VirtualController;

// The driver's provider: adds the virtual controller, serves the HTTP API and starts the
// desktop program on Init, and takes all of that down again on Cleanup.
class DeviceProvider final : public vr::IServerTrackedDeviceProvider {
public:
    DeviceProvider();
    ~DeviceProvider();
    DeviceProvider(const DeviceProvider&) = delete;
    DeviceProvider& operator=(const DeviceProvider&) = delete;

    vr::EVRInitError Init(vr::IVRDriverContext* pDriverContext) override;
    void Cleanup() override;
    const char* const* GetInterfaceVersions() override;
    void RunFrame() override;
    bool ShouldBlockStandbyMode() override;
    void EnterStandby() override;
    void LeaveStandby() override;

    std::string resolveAppPath();
    bool tryAutoLaunchApp();

private:
    vr::EVRInitError initialize(vr::IVRDriverContext* context);
    void cleanup();

    std::unique_ptr<VirtualController> controller_;
    std::unique_ptr<HttpServer> httpServer_;
    std::atomic<bool> initialized_{false};
    ProcessLauncher launcher_;
    bool appLaunched_ = false;
};

}  // namespace sorbel::driver
