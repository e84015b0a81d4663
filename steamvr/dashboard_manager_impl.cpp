/*
 * Implements the dashboard manager over one shared VR input. initialize hooks the input's events
 * into onEvent and tries a first connection. Commands reach the input only while connected. update
 * polls events, reports dashboard changes, notices a lost runtime and retries the link on a timer.
 * Lifecycle, commands and update take stateMutex_. Callbacks run under callbackMutex_, often with
 * stateMutex_ held as well, so a callback must not call methods that take either lock. Getters and
 * onEvent read atomics without locking.
 */
#include "steamvr/dashboard_manager_impl.h"

#include "common/logger.h"

namespace sorbel::steamvr {

DashboardManagerImpl::DashboardManagerImpl(common::Clock clock) : clock_(std::move(clock)) {}

// Shutdown first detaches the input's event callback, so no event can reach a callback after these
// are cleared.
DashboardManagerImpl::~DashboardManagerImpl() {
    shutdown();
    std::lock_guard lock(callbackMutex_);
    dashboardStateCallback_ = nullptr;
    connectionStateCallback_ = nullptr;
    quitCallback_ = nullptr;
}

// Runs the callback with callbackMutex_ held, and from connect, disconnect and update with
// stateMutex_ held as well; std::mutex is not recursive, so the callback must not call those or
// set a callback.
void DashboardManagerImpl::notifyConnection(ConnectionState state) {
    std::lock_guard lock(callbackMutex_);
    if (connectionStateCallback_) connectionStateCallback_(state);
}

void DashboardManagerImpl::notifyDashboard(DashboardState state) {
    std::lock_guard lock(callbackMutex_);
    if (dashboardStateCallback_) dashboardStateCallback_(state);
}

void DashboardManagerImpl::notifyQuit() {
    std::lock_guard lock(callbackMutex_);
    if (quitCallback_) quitCallback_();
}

// A second call returns true and ignores the new input and config. The result is true even when
// the first connection fails; only a null input gives false.
bool DashboardManagerImpl::initialize(std::shared_ptr<IVRInput> input, const DashboardConfig& config) {
    std::lock_guard lock(stateMutex_);
    if (initialized_) return true;
    if (!input) {
        common::logError("Cannot initialize dashboard manager: null VR input");
        return false;
    }
    input_ = input;
    config_ = config;
    // Hooked before the input starts, so events raised during its initialize already reach
    // onEvent; the result below then overwrites the state they set.
    input->setEventCallback([this](const VREvent event) { onEvent(event); });
    connectionState_ = ConnectionState::Connecting;
    if (input->initialize()) {
        connectionState_ = ConnectionState::Connected;
        common::logInfo("Dashboard manager connected to SteamVR");
    } else {
        connectionState_ = ConnectionState::Disconnected;
        common::logWarn("Dashboard manager initialized but not connected to SteamVR");
    }
    initialized_ = true;
    // Counts initialize as an attempt, so with an interval of 5000 ms update first retries at
    // least 5 s later.
    lastReconnectAttempt_ = clock_();
    common::logInfo("Dashboard manager initialized");
    return true;
}

void DashboardManagerImpl::shutdown() {
    std::lock_guard lock(stateMutex_);
    if (!initialized_) return;
    if (overlayExists_) dropOverlayLocked();
    // Taken out atomically, so readers without the lock see no input from here on, while a handle
    // they already hold keeps it alive.
    if (auto input = input_.exchange(nullptr)) {
        input->shutdown();
        // The input may outlive us in other hands: it must not call back into a manager that is gone.
        input->setEventCallback(nullptr);
    }
    connectionState_ = ConnectionState::Disconnected;
    initialized_ = false;
    // Cleared so a later initialize starts without a pending quit; shutdown raises no connection
    // callback.
    quitRequested_ = false;
    common::logInfo("Dashboard manager shut down");
}

bool DashboardManagerImpl::connect() {
    std::lock_guard lock(stateMutex_);
    auto input = input_.load();
    if (!initialized_ || !input) return false;
    if (connectionState_ == ConnectionState::Connected) return true;
    // A real attempt raises two notifications: Connecting, then Connected or Disconnected.
    connectionState_ = ConnectionState::Connecting;
    notifyConnection(ConnectionState::Connecting);
    if (input->initialize()) {
        connectionState_ = ConnectionState::Connected;
        notifyConnection(ConnectionState::Connected);
        common::logInfo("Connected to SteamVR");
        return true;
    }
    connectionState_ = ConnectionState::Disconnected;
    notifyConnection(ConnectionState::Disconnected);
    return false;
}

void DashboardManagerImpl::disconnect() {
    std::lock_guard lock(stateMutex_);
    auto input = input_.load();
    if (!initialized_ || !input) return;
    // The input is kept, so connect can start it again; with autoReconnect set, update treats this
    // like a lost link and may reconnect once the interval passes.
    input->shutdown();
    connectionState_ = ConnectionState::Disconnected;
    notifyConnection(ConnectionState::Disconnected);
    common::logInfo("Disconnected from SteamVR");
}

// Reads both atomics without a lock; the returned handle stays valid even if shutdown drops the
// input meanwhile.
std::shared_ptr<IVRInput> DashboardManagerImpl::connectedInput() const {
    auto input = input_.load();
    if (!input || connectionState_ != ConnectionState::Connected) return nullptr;
    return input;
}

DashboardState DashboardManagerImpl::getDashboardState() const {
    auto input = connectedInput();
    return input ? input->getDashboardState() : DashboardState::Unknown;
}

bool DashboardManagerImpl::toggleDashboard() {
    // Under the state lock, so a connect or disconnect cannot interleave with the command.
    std::lock_guard lock(stateMutex_);
    auto input = connectedInput();
    if (!input) return false;
    common::logDebug("Toggling dashboard");
    // Sent whatever the current state; openDashboard and closeDashboard send this same request but
    // return true without it when the dashboard already shows the wanted state.
    return input->openDashboard();
}

bool DashboardManagerImpl::openDashboard() {
    std::lock_guard lock(stateMutex_);
    auto input = connectedInput();
    if (!input) return false;
    if (input->getDashboardState() == DashboardState::Open) return true;
    common::logDebug("Opening dashboard");
    return input->openDashboard();
}

bool DashboardManagerImpl::closeDashboard() {
    std::lock_guard lock(stateMutex_);
    auto input = connectedInput();
    if (!input) return false;
    if (input->getDashboardState() == DashboardState::Closed) return true;
    common::logDebug("Closing dashboard");
    return input->openDashboard();  // the runtime offers no closing request
}

bool DashboardManagerImpl::activateDashboard() {
    // Not under the state lock: a select click waits for the driver, and the main loop's update
    // must not wait with it. The handle keeps the input alive and the input serialises its calls.
    auto input = connectedInput();
    return input && input->activateDashboard();
}

// Records the overlay without any runtime call; a second create returns true but keeps the first
// settings, and a new overlay starts hidden.
bool DashboardManagerImpl::createSettingsOverlay(const OverlaySettings& settings) {
    std::lock_guard lock(stateMutex_);
    if (!initialized_) {
        common::logError("Cannot create overlay: not initialized");
        return false;
    }
    if (overlayExists_) {
        common::logWarn("Settings overlay already exists");
        return true;
    }
    overlaySettings_ = settings;
    overlayExists_ = true;
    overlayVisible_ = 0;
    common::logInfo("Created settings overlay: {}", overlaySettings_.name);
    return true;
}

// Caller holds stateMutex_.
void DashboardManagerImpl::dropOverlayLocked() {
    overlayExists_ = false;
    overlayVisible_ = 0;
    common::logInfo("Destroyed settings overlay");
}

void DashboardManagerImpl::destroySettingsOverlay() {
    std::lock_guard lock(stateMutex_);
    if (overlayExists_) dropOverlayLocked();
}

bool DashboardManagerImpl::showSettingsOverlay() {
    std::lock_guard lock(stateMutex_);
    if (!overlayExists_) {
        common::logWarn("Cannot show overlay: no overlay exists");
        return false;
    }
    overlayVisible_ = 1;
    common::logDebug("Showing settings overlay");
    return true;
}

// Returns true even when no overlay exists, unlike showSettingsOverlay.
bool DashboardManagerImpl::hideSettingsOverlay() {
    std::lock_guard lock(stateMutex_);
    if (overlayExists_) {
        overlayVisible_ = 0;
        common::logDebug("Hiding settings overlay");
    }
    return true;
}

void DashboardManagerImpl::setDashboardStateCallback(DashboardStateCallback callback) {
    std::lock_guard lock(callbackMutex_);
    dashboardStateCallback_ = std::move(callback);
}

void DashboardManagerImpl::setConnectionStateCallback(ConnectionStateCallback callback) {
    std::lock_guard lock(callbackMutex_);
    connectionStateCallback_ = std::move(callback);
}

void DashboardManagerImpl::setQuitCallback(QuitCallback callback) {
    std::lock_guard lock(callbackMutex_);
    quitCallback_ = std::move(callback);
}

// Runs on whatever thread raises the event, possibly inside an input call made under stateMutex_,
// so it takes no state lock and writes only atomics.
void DashboardManagerImpl::onEvent(const VREvent& event) {
    switch (event.type) {
    case VREventType::DashboardOpened:
        common::logDebug("Dashboard opened event");
        // Recorded here too so update's poll does not report it again: last Closed, an Open event
        // notifies Open once and the poll then finds Open equal.
        lastDashboardState_ = DashboardState::Open;
        notifyDashboard(DashboardState::Open);
        break;
    case VREventType::DashboardClosed:
        common::logDebug("Dashboard closed event");
        lastDashboardState_ = DashboardState::Closed;
        notifyDashboard(DashboardState::Closed);
        break;
    case VREventType::Connected:
        common::logInfo("SteamVR connected event");
        connectionState_ = ConnectionState::Connected;
        notifyConnection(ConnectionState::Connected);
        break;
    case VREventType::Disconnected:
        common::logInfo("SteamVR disconnected event");
        connectionState_ = ConnectionState::Disconnected;
        notifyConnection(ConnectionState::Disconnected);
        break;
    case VREventType::Quit:
        common::logInfo("SteamVR quit event - application should exit");
        quitRequested_ = true;
        notifyQuit();
        break;
    case VREventType::ButtonPressed:
    case VREventType::ButtonReleased: break;
    }
}

// One pass of the main loop: poll and report while connected, then try a timed reconnection if the
// link is down.
void DashboardManagerImpl::update() {
    // Under the state lock, so a connect or disconnect on another thread cannot interleave.
    std::lock_guard lock(stateMutex_);
    if (!initialized_) return;
    auto input = input_.load();
    if (input && connectionState_ == ConnectionState::Connected) {
        // Events raised while polling reach onEvent on this thread with stateMutex_ still held.
        input->pollEvents();
        const DashboardState state = getDashboardState();
        // Unknown leaves the last state unchanged and raises nothing.
        if (state != lastDashboardState_ && state != DashboardState::Unknown) {
            lastDashboardState_ = state;
            notifyDashboard(state);
        }
        if (!input->isRuntimeAvailable()) {
            common::logWarn("SteamVR connection lost");
            connectionState_ = ConnectionState::Disconnected;
            notifyConnection(ConnectionState::Disconnected);
            // A pending quit also stops every later reconnection attempt below.
            if (config_.quitOnConnectionLost) quitRequested_ = true;
        }
    }
    // Reconnection runs only with autoReconnect on, the link Disconnected (not Connecting or
    // Reconnecting) and no quit pending.
    if (!config_.autoReconnect || connectionState_ != ConnectionState::Disconnected || quitRequested_) return;
    const auto now = clock_();
    const auto sinceLast = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastReconnectAttempt_).count();
    if (sinceLast < config_.reconnectIntervalMs) return;
    // The timestamp moves even when the runtime is absent, so probing repeats once per interval:
    // with 5000 ms and a last attempt at t=0, a call at 4.9 s returns and one at 5.0 s probes.
    lastReconnectAttempt_ = now;
    if (!input || !input->isRuntimeAvailable()) return;
    common::logInfo("SteamVR detected - attempting reconnection");
    connectionState_ = ConnectionState::Reconnecting;
    notifyConnection(ConnectionState::Reconnecting);
    if (input->initialize()) {
        connectionState_ = ConnectionState::Connected;
        notifyConnection(ConnectionState::Connected);
        common::logInfo("Reconnected to SteamVR");
    } else {
        connectionState_ = ConnectionState::Disconnected;
        notifyConnection(ConnectionState::Disconnected);
    }
}

std::unique_ptr<IDashboardManager> createDashboardManager() { return std::make_unique<DashboardManagerImpl>(); }

}  // namespace sorbel::steamvr
