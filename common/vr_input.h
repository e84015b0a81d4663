#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sorbel::steamvr {

enum class DashboardState : std::int32_t { Closed = 0, Open = 1, Unknown = 2 };

enum class VREventType : std::int32_t {
    DashboardOpened = 1,
    DashboardClosed = 2,
    ButtonPressed = 3,
    ButtonReleased = 4,
    Connected = 5,
    Disconnected = 6,
    Quit = 7,
};

struct VREvent {
    VREventType type = VREventType::Connected;
    std::int64_t timestamp = 0;  // monotonic milliseconds
};

// What a trigger does to the dashboard: opens it when it is closed (or its state is not known)
// and selects in it when it is open.
enum class DashboardAction { Open, Select };

inline DashboardAction dashboardActionFor(DashboardState state) {
    return state == DashboardState::Open ? DashboardAction::Select : DashboardAction::Open;
}

using VREventCallback = std::function<void(const VREvent event)>;

// The desktop program's connection to the VR runtime and its dashboard.
class IVRInput {
public:
    virtual ~IVRInput() = default;
    virtual bool initialize() = 0;
    virtual void shutdown() = 0;
    virtual bool isInitialized() const = 0;
    virtual bool isRuntimeAvailable() const = 0;
    virtual DashboardState getDashboardState() const = 0;
    virtual bool openDashboard() = 0;
    virtual bool sendDashboardSelect() = 0;
    virtual bool activateDashboard() = 0;
    virtual void pollEvents() = 0;
    virtual void setEventCallback(VREventCallback callback) = 0;
    virtual std::string getRuntimeName() const = 0;
    virtual std::string getLastError() const = 0;
};

}  // namespace sorbel::steamvr
