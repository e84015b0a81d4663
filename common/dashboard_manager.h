/*
 * Declares the interface through which the desktop side watches its runtime connection, together
 * with the connection states, reconnect settings and settings-overlay options it uses. An
 * implementation gets an IVRInput and a DashboardConfig in initialize, is then driven by repeated
 * update calls and ends with shutdown. Dashboard changes, connection changes and quit requests are
 * reported through the registered callbacks and can also be polled.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/vr_input.h"

namespace sorbel::steamvr {

// The underlying values are fixed as 32-bit integers from 0 to 3, so a state keeps the same number
// wherever it is stored or passed.
enum class ConnectionState : std::int32_t { Disconnected = 0, Connecting = 1, Connected = 2, Reconnecting = 3 };

struct DashboardConfig {
    // Milliseconds between reconnect attempts; 5000 gives one attempt every 5 s.
    std::int64_t reconnectIntervalMs = 5000;
    bool autoReconnect = true;
    bool quitOnConnectionLost = false;
};

struct OverlaySettings {
    std::string name = "Sorbel";
    std::string key = "sorbel.overlay";
    float widthInMeters = 1.0f;
    float distanceInMeters = 1.5f;
    bool visibleOnDashboard = true;
    bool followHead = true;
};

using DashboardStateCallback = std::function<void(DashboardState state)>;
using ConnectionStateCallback = std::function<void(ConnectionState state)>;
using QuitCallback = std::function<void()>;

// Watches the runtime connection: dashboard and connection state, quit requests, reconnection.
class IDashboardManager {
public:
    virtual ~IDashboardManager() = default;
    // The input is a shared_ptr, so the caller and the manager can both keep the same input.
    virtual bool initialize(std::shared_ptr<IVRInput> input, const DashboardConfig& config) = 0;
    virtual void shutdown() = 0;
    virtual bool isInitialized() const = 0;
    virtual ConnectionState getConnectionState() const = 0;
    virtual bool isConnected() const = 0;
    virtual bool connect() = 0;
    virtual void disconnect() = 0;
    virtual DashboardState getDashboardState() const = 0;
    virtual bool toggleDashboard() = 0;
    virtual bool openDashboard() = 0;
    virtual bool closeDashboard() = 0;
    virtual bool activateDashboard() = 0;
    virtual bool createSettingsOverlay(const OverlaySettings& settings) = 0;
    virtual void destroySettingsOverlay() = 0;
    virtual bool hasSettingsOverlay() const = 0;
    virtual bool isSettingsOverlayVisible() const = 0;
    virtual bool showSettingsOverlay() = 0;
    virtual bool hideSettingsOverlay() = 0;
    virtual void setDashboardStateCallback(DashboardStateCallback callback) = 0;
    virtual void setConnectionStateCallback(ConnectionStateCallback callback) = 0;
    virtual void setQuitCallback(QuitCallback callback) = 0;
    // Called once per frame by its users; the runtime benchmark measures one call as a frame's
    // upkeep.
    virtual void update() = 0;
    virtual bool isQuitRequested() const = 0;
};

}  // namespace sorbel::steamvr
