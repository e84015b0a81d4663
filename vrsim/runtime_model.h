#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace sorbel::vrsim {

// Button ids as the runtime numbers them in its button events.
enum class ButtonId : std::uint32_t {
    System = 0,
    ApplicationMenu = 1,
    Grip = 2,
    A = 7,
    Trigger = 33,
};

enum class RuntimeEventType {
    ButtonPressed,
    ButtonReleased,
    DashboardActivated,
    DashboardDeactivated,
    HeadsetRemoved,
    HeadsetReturned,
    StandbyEntered,
    StandbyLeft,
    Quit,
};

// The button a boolean input path stands for ("/input/system/click" is the system button).
std::optional<ButtonId> buttonForInputPath(std::string_view path);

struct RuntimeEvent {
    RuntimeEventType type;
    std::uint32_t deviceIndex = 0xFFFFFFFFu;  // the device of a button event
    std::uint32_t button = 0;                 // a ButtonId value for button events
};

struct RuntimeSnapshot {
    bool headsetPresent = true;
    bool dashboardVisible = false;
    bool standby = false;
    bool quitRequested = false;
    std::uint64_t selections = 0;
    std::uint64_t dashboardToggles = 0;
};

// What the stand-in runtime shows to programs: headset, dashboard, standby, quit.
// Shared by the driver host (button changes arrive from any driver thread), the control
// interface and the client API.
//
// Listeners are called on the thread that made the change, one change at a time and in
// the order of the changes, never with the state lock held; a listener may call back into
// the model. A listener must not block on another thread (queue the event instead), as
// every other change waits for it.
class RuntimeModel {
public:
    using Listener = std::function<void(const RuntimeEvent&)>;
    using ListenerId = std::uint64_t;

    explicit RuntimeModel(bool headsetPresent = true);
    RuntimeModel(const RuntimeModel&) = delete;
    RuntimeModel& operator=(const RuntimeModel&) = delete;

    ListenerId addListener(Listener listener);
    // Once this returns the listener is not running and is never called again.
    void removeListener(ListenerId id);

    // A boolean input of a device changed. A system-button click (press, then release) of
    // any device toggles the dashboard; a trigger click while it is visible is a selection.
    void buttonChanged(std::uint32_t deviceIndex, ButtonId button, bool pressed);

    void showDashboard();
    void hideDashboard();
    bool isDashboardVisible() const;

    void setHeadsetPresent(bool present);
    bool isHeadsetPresent() const;

    void setStandby(bool standby);
    bool isInStandby() const;

    std::uint64_t selectionCount() const;

    // Raises the quit event once; later calls do nothing.
    void requestQuit();
    bool quitRequested() const;
    // Returns once the quit event has been delivered to every listener.
    void waitForQuit() const;

    RuntimeSnapshot snapshot() const;

private:
    template <typename Change>
    void change(Change&& mutate);
    void setDashboardLocked(bool visible, std::vector<RuntimeEvent>& events);

    // Taken before the state lock; recursive so that listeners may change the model.
    mutable std::recursive_mutex deliveryMutex_;
    mutable std::mutex stateMutex_;
    mutable std::condition_variable quitCv_;
    RuntimeSnapshot state_;
    std::set<std::pair<std::uint32_t, std::uint32_t>> held_;  // (device, button) pressed
    bool quitAnnounced_ = false;  // the quit event has reached every listener
    std::map<ListenerId, Listener> listeners_;
    ListenerId nextListenerId_ = 1;
};

}  // namespace sorbel::vrsim
