#pragma once

#include <mutex>

#include "common/dashboard_manager.h"
#include "common/driver_client.h"
#include "common/driver_protocol.h"
#include "common/vr_input.h"

namespace sorbel::app {

// What a detected noise does: through the dashboard manager when it is connected, else a click
// of the driver's button ("system" opens the dashboard, the select button selects in it), else
// through the VR input directly. Runs on the controller's action thread.
class TriggerAction {
public:
    static constexpr int kClickMs = protocol::kDefaultClickMs;

    // Any route may be missing. The driver client's calls are serialised by `driverMutex`, which
    // a connection attempt holds for its whole probe: a trigger takes the next route instead of
    // waiting for it.
    struct Routes {
        steamvr::IDashboardManager* dashboardManager = nullptr;
        steamvr::IDriverClient* driverClient = nullptr;
        std::mutex* driverMutex = nullptr;
        steamvr::IVRInput* vrInput = nullptr;
    };

    explicit TriggerAction(Routes routes) : routes_(routes) {}

    void fire() const;

private:
    bool throughDriver() const;
    steamvr::DashboardState dashboardState() const;

    Routes routes_;
};

}  // namespace sorbel::app
