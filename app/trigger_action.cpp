#include "app/trigger_action.h"

#include "common/logger.h"

namespace sorbel::app {

using steamvr::DashboardAction;

void TriggerAction::fire() const {
    if (routes_.dashboardManager && routes_.dashboardManager->isConnected()) {
        common::logInfo("Trigger: activating the dashboard");
        routes_.dashboardManager->activateDashboard();
        return;
    }
    if (throughDriver()) return;
    // The input serialises its own calls; nothing here may skip it while the main loop polls.
    steamvr::IVRInput* input = routes_.vrInput;
    if (!input || !input->isInitialized()) return;
    switch (steamvr::dashboardActionFor(input->getDashboardState())) {
    case DashboardAction::Open:
        common::logInfo("Trigger: opening the dashboard");
        input->openDashboard();
        break;
    case DashboardAction::Select:
        common::logInfo("Trigger: selecting in the dashboard");
        input->sendDashboardSelect();
        break;
    }
}

bool TriggerAction::throughDriver() const {
    steamvr::IDriverClient* driver = routes_.driverClient;
    if (!driver) return false;
    std::unique_lock<std::mutex> lock;
    if (routes_.driverMutex) {
        lock = std::unique_lock(*routes_.driverMutex, std::try_to_lock);
        // An attempt under way means the driver is not connected yet.
        if (!lock.owns_lock()) return false;
    }
    if (!driver->isConnected()) return false;
    const char* button = protocol::kSystemButton;
    switch (steamvr::dashboardActionFor(dashboardState())) {
    case DashboardAction::Open:
        common::logInfo("Trigger: clicking \"{}\" to open the dashboard", button);
        break;
    case DashboardAction::Select:
        button = protocol::kSelectButton;
        common::logInfo("Trigger: clicking \"{}\" to select in the dashboard", button);
        break;
    }
    driver->click(button, kClickMs);
    return true;
}

// The runtime's own answer when the input has one, else the dashboard manager's last word.
steamvr::DashboardState TriggerAction::dashboardState() const {
    if (routes_.vrInput && routes_.vrInput->isInitialized()) return routes_.vrInput->getDashboardState();
    if (routes_.dashboardManager) return routes_.dashboardManager->getDashboardState();
    return steamvr::DashboardState::Closed;
}

}  // namespace sorbel::app
