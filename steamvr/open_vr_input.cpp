/*
 * Runs the OpenVR runtime as a background application. initialize obtains the system and overlay
 * interfaces under the state lock and raises Connected; shutdown releases them and raises
 * Disconnected. activateDashboard opens a closed dashboard, or selects in an open one; a select is
 * sent as a button click through a driver client that is created on first use, with the state lock
 * released for the network wait and the clickMutex_ held instead. Events from polling and from the
 * input's own actions all pass through raise, which stamps them with the injected clock. The locks
 * are always taken in the order click, state, event.
 */
#include "steamvr/open_vr_input.h"

#include <openvr/openvr.h>

#include "common/logger.h"
#include "steamvr/driver_client.h"

namespace sorbel::steamvr {

OpenVRInput::OpenVRInput(common::Clock clock, int driverFirstPort, int driverLastPort)
    : clock_(std::move(clock)), driverFirstPort_(driverFirstPort), driverLastPort_(driverLastPort) {
    common::logDebug("Created OpenVR input handler");
}

OpenVRInput::~OpenVRInput() {
    // shutdown takes the state lock itself, and does nothing when the input was never initialized.
    shutdown();
    driverClient_.reset();
}

bool OpenVRInput::initialize() {
    std::lock_guard lock(stateMutex_);
    if (initialized_) return true;
    common::logInfo("Initializing OpenVR input");
    if (!vr::VR_IsRuntimeInstalled()) {
        lastError_ = "OpenVR runtime is not installed";
        common::logError(lastError_);
        return false;
    }
    // A missing headset is only a warning: initialization goes on, and lastError_ keeps this text
    // even when initialize then returns true.
    if (!vr::VR_IsHmdPresent()) {
        lastError_ = "No HMD detected";
        common::logWarn(lastError_);
    }
    vr::EVRInitError error = vr::VRInitError_None;
    system_ = vr::VR_Init(&error, vr::VRApplication_Background);
    if (error != vr::VRInitError_None) {
        lastError_ = std::string("Failed to initialize OpenVR: ") + vr::VR_GetVRInitErrorAsEnglishDescription(error);
        common::logError(lastError_);
        // After a failed VR_Init the returned handle cannot be used, so it is cleared so that
        // every later method sees the input as uninitialized.
        system_ = nullptr;
        return false;
    }
    overlay_ = static_cast<vr::IVROverlay*>(vr::VR_GetGenericInterface(vr::IVROverlay_Version, &error));
    if (!overlay_) {
        lastError_ = "Failed to get IVROverlay interface";
        common::logError(lastError_);
        // VR_Init succeeded at this point, so the runtime is shut down again before the failure is
        // reported.
        vr::VR_Shutdown();
        system_ = nullptr;
        return false;
    }
    initialized_ = true;
    common::logInfo("OpenVR initialized successfully");
    // Raised while the state lock is held, so the callback runs under both the state lock and the
    // event lock and must not call back into a method that takes the state lock.
    raise(VREventType::Connected);
    return true;
}

void OpenVRInput::shutdown() {
    std::lock_guard lock(stateMutex_);
    if (!initialized_) return;
    common::logInfo("Shutting down OpenVR input");
    // The handles are cleared before VR_Shutdown, which releases what they point to.
    system_ = nullptr;
    overlay_ = nullptr;
    vr::VR_Shutdown();
    initialized_ = false;
    raise(VREventType::Disconnected);
}

bool OpenVRInput::isRuntimeAvailable() const {
    // Takes no lock and needs no initialize, because it only asks the client library about the
    // installation and the headset.
    return vr::VR_IsRuntimeInstalled() && vr::VR_IsHmdPresent();
}

std::string OpenVRInput::getLastError() const {
    std::lock_guard lock(stateMutex_);
    return lastError_;
}

DashboardState OpenVRInput::getDashboardState() const {
    std::lock_guard lock(stateMutex_);
    return dashboardStateLocked();
}

DashboardState OpenVRInput::dashboardStateLocked() const {
    if (!initialized_ || !overlay_) return DashboardState::Unknown;
    return overlay_->IsDashboardVisible() ? DashboardState::Open : DashboardState::Closed;
}

bool OpenVRInput::openDashboard() {
    std::lock_guard lock(stateMutex_);
    return openDashboardLocked();
}

bool OpenVRInput::openDashboardLocked() {
    if (!initialized_ || !overlay_) {
        lastError_ = "Not initialized";
        common::logWarn("Cannot send HMD button event: not initialized");
        return false;
    }
    common::logInfo("Opening SteamVR dashboard");
    overlay_->ShowDashboard("");
    raise(VREventType::DashboardOpened);
    return true;
}

bool OpenVRInput::sendDashboardSelect() {
    std::unique_lock lock(stateMutex_);
    // The lock is passed along so that the callee can release it before the network wait.
    return sendDashboardSelectUnlocking(lock);
}

void OpenVRInput::setLastError(const std::string& error) {
    std::lock_guard lock(stateMutex_);
    lastError_ = error;
}

bool OpenVRInput::sendDashboardSelectUnlocking(std::unique_lock<std::mutex>& lock) {
    if (!initialized_ || !system_) {
        lastError_ = "Not initialized";
        common::logWarn("Cannot send dashboard select: not initialized");
        return false;
    }
    // From here on the runtime handles are no longer read, so polling and state queries can
    // proceed while the driver is waited on; initialized_ may change during that time.
    lock.unlock();
    common::logInfo("Sending HMD button press for dashboard selection via driver");
    std::lock_guard click(clickMutex_);
    // Created on first use and then kept, so later selects reuse the port it found.
    if (!driverClient_) driverClient_ = createDriverClient(protocol::kHost, driverFirstPort_, driverLastPort_);
    if (!driverClient_->isConnected() && !driverClient_->connect()) {
        const std::string error = "Failed to connect to Sorbel driver: " + driverClient_->getLastError();
        // Goes through setLastError because the state lock was released above; the click lock is
        // still held, which matches the lock order.
        setLastError(error);
        common::logWarn(error);
        common::logWarn("Make sure the Sorbel driver is installed and SteamVR is running");
        return false;
    }
    if (!driverClient_->click(kSelectButton, kSelectClickMs)) {
        const std::string error = "Failed to send click command: " + driverClient_->getLastError();
        setLastError(error);
        common::logError(error);
        return false;
    }
    // Both events are raised only after the driver acknowledged the click, and while only the
    // click lock is held.
    raise(VREventType::ButtonPressed);
    raise(VREventType::ButtonReleased);
    common::logInfo("Dashboard select sent successfully via driver");
    return true;
}

bool OpenVRInput::activateDashboard() {
    std::unique_lock lock(stateMutex_);
    if (!initialized_) {
        lastError_ = "Not initialized";
        return false;
    }
    if (dashboardActionFor(dashboardStateLocked()) == DashboardAction::Select) {
        common::logDebug("Dashboard open - sending select");
        // The select path receives the lock and releases it before the network wait; the open path
        // keeps the lock until this method returns.
        return sendDashboardSelectUnlocking(lock);
    }
    common::logDebug("Dashboard closed - opening");
    return openDashboardLocked();
}

void OpenVRInput::pollEvents() {
    std::lock_guard lock(stateMutex_);
    if (!initialized_ || !system_) return;
    vr::VREvent_t event{};
    // Drains every queued event on each call; events of any other type are dropped.
    while (system_->PollNextEvent(&event, sizeof event)) {
        switch (event.eventType) {
        case vr::VREvent_ButtonPress: raise(VREventType::ButtonPressed); break;
        case vr::VREvent_ButtonUnpress: raise(VREventType::ButtonReleased); break;
        case vr::VREvent_DashboardActivated:
            common::logDebug("Dashboard activated");
            raise(VREventType::DashboardOpened);
            break;
        case vr::VREvent_DashboardDeactivated:
            common::logDebug("Dashboard deactivated");
            raise(VREventType::DashboardClosed);
            break;
        case vr::VREvent_Quit:
            common::logInfo("SteamVR quit event received");
            raise(VREventType::Quit);
            break;
        default: break;
        }
    }
}

void OpenVRInput::setEventCallback(VREventCallback callback) {
    std::lock_guard lock(eventMutex_);
    eventCallback_ = std::move(callback);
}

void OpenVRInput::raise(VREventType type) {
    std::lock_guard lock(eventMutex_);
    if (!eventCallback_) return;
    // Integer division truncates to whole milliseconds: 1'234'567'890 ns becomes 1234 ms. The
    // epoch is whatever the injected clock uses.
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_().time_since_epoch()).count();
    eventCallback_(VREvent{type, nanos / 1'000'000});
}

// Uses the default steady clock and the protocol's port range.
std::unique_ptr<IVRInput> createVRInput() { return std::make_unique<OpenVRInput>(); }

}  // namespace sorbel::steamvr
