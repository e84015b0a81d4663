/*
 * Declares the dashboard manager: one VR input shared with its owner, state in atomics for
 * lock-free getters and the event handler, and two mutexes, one for lifecycle and commands and one
 * for callbacks. Call initialize before commands and update; shutdown or the destructor detaches
 * from the input.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "common/clock.h"
#include "common/dashboard_manager.h"

namespace sorbel::steamvr {

// Watches one VR runtime input: link and dashboard state, quit requests, loss and timed
// reconnection, and the bookkeeping of one settings overlay.
class DashboardManagerImpl : public IDashboardManager {
public:
    explicit DashboardManagerImpl(common::Clock clock = common::steadyClock());
    ~DashboardManagerImpl() override;
    // Deleted because the input's event callback captures this; with the user-declared destructor
    // no move is generated either.
    DashboardManagerImpl(const DashboardManagerImpl&) = delete;
    DashboardManagerImpl& operator=(const DashboardManagerImpl&) = delete;

    bool initialize(std::shared_ptr<IVRInput> input, const DashboardConfig& config) override;
    void shutdown() override;
    bool isInitialized() const override { return initialized_; }
    ConnectionState getConnectionState() const override { return connectionState_; }
    bool isConnected() const override { return connectionState_ == ConnectionState::Connected; }
    bool connect() override;
    void disconnect() override;
    DashboardState getDashboardState() const override;
    bool toggleDashboard() override;
    bool openDashboard() override;
    bool closeDashboard() override;
    bool activateDashboard() override;
    bool createSettingsOverlay(const OverlaySettings& settings) override;
    void destroySettingsOverlay() override;
    bool hasSettingsOverlay() const override { return overlayExists_; }
    bool isSettingsOverlayVisible() const override { return overlayVisible_ != 0; }
    bool showSettingsOverlay() override;
    bool hideSettingsOverlay() override;
    void setDashboardStateCallback(DashboardStateCallback callback) override;
    void setConnectionStateCallback(ConnectionStateCallback callback) override;
    void setQuitCallback(QuitCallback callback) override;
    void update() override;
    bool isQuitRequested() const override { return quitRequested_; }

private:
    // Installed as the input's event callback by initialize and removed by shutdown.
    void onEvent(const VREvent& event);
    void notifyConnection(ConnectionState state);
    void notifyDashboard(DashboardState state);
    void notifyQuit();
    void dropOverlayLocked();
    // The input while connected, else empty.
    std::shared_ptr<IVRInput> connectedInput() const;

    // Written under the state lock; read without it, and written by the event handler that
    // input operations raise on other threads, hence atomic.
    std::atomic<bool> initialized_{false};
    // Atomic so shutdown's exchange and lock-free readers never race over the handle.
    std::atomic<std::shared_ptr<IVRInput>> input_;
    // Defaults until initialize copies the caller's; read only by update, under stateMutex_.
    DashboardConfig config_{5000, true, true};
    std::atomic<ConnectionState> connectionState_{ConnectionState::Disconnected};
    std::atomic<bool> quitRequested_{false};
    std::atomic<bool> overlayExists_{false};
    OverlaySettings overlaySettings_;
    // 0 hidden, 1 shown.
    std::atomic<int> overlayVisible_{0};
    // The state last passed to the dashboard callback, shared by onEvent and update to suppress
    // repeats.
    std::atomic<DashboardState> lastDashboardState_{DashboardState::Unknown};
    // Plain field: only initialize and update touch it, both under stateMutex_.
    std::chrono::steady_clock::time_point lastReconnectAttempt_{};
    // Guarded by callbackMutex_, which is also held while each one runs.
    DashboardStateCallback dashboardStateCallback_;
    ConnectionStateCallback connectionStateCallback_;
    QuitCallback quitCallback_;
    mutable std::mutex stateMutex_;
    // Taken by the notify calls, often while stateMutex_ is held; no method here takes stateMutex_
    // while holding it.
    std::mutex callbackMutex_;
    common::Clock clock_;
};

std::unique_ptr<IDashboardManager> createDashboardManager();

}  // namespace sorbel::steamvr
