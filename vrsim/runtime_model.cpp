/*
 * Holds the runtime's visible state (headset, dashboard, standby, quit, selections) and turns each
 * change into events for listeners. Every mutating call goes through change(), which keeps the
 * delivery lock for the whole change. Under the state lock it edits the state, collects events and
 * copies the listener list. It then releases the state lock and calls each listener with each
 * event. add/removeListener take the delivery lock too, so they wait for any delivery in progress,
 * and requestQuit sets quitAnnounced_ only after delivery, which is what waitForQuit waits for.
 */
#include "vrsim/runtime_model.h"

#include <vector>

namespace sorbel::vrsim {

// Linear scan of the five paths with exact matching, so "/input/trigger/value" or a trailing slash
// gives nullopt.
std::optional<ButtonId> buttonForInputPath(std::string_view path) {
    static constexpr std::pair<std::string_view, ButtonId> kPaths[] = {
        {"/input/system/click", ButtonId::System},
        {"/input/application_menu/click", ButtonId::ApplicationMenu},
        {"/input/grip/click", ButtonId::Grip},
        {"/input/a/click", ButtonId::A},
        {"/input/trigger/click", ButtonId::Trigger},
    };
    for (const auto& [name, button] : kPaths) {
        if (name == path) {
            return button;
        }
    }
    return std::nullopt;
}

RuntimeModel::RuntimeModel(bool headsetPresent) {
    state_.headsetPresent = headsetPresent;
}

RuntimeModel::ListenerId RuntimeModel::addListener(Listener listener) {
    // Same lock order as change(), delivery then state, so neither can deadlock the other.
    std::lock_guard delivery(deliveryMutex_);
    std::lock_guard lock(stateMutex_);
    ListenerId id = nextListenerId_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void RuntimeModel::removeListener(ListenerId id) {
    std::lock_guard delivery(deliveryMutex_);
    std::lock_guard lock(stateMutex_);
    listeners_.erase(id);
}

template <typename Change>
void RuntimeModel::change(Change&& mutate) {
    std::lock_guard delivery(deliveryMutex_);
    std::vector<RuntimeEvent> events;
    std::vector<Listener> listeners;
    {
        std::lock_guard lock(stateMutex_);
        mutate(events);
        // A change that raised no event (a repeat press, or setting a value it already has)
        // delivers nothing.
        if (events.empty()) {
            return;
        }
        // The copy lets listeners run with the state lock released, so they may read or change the
        // model.
        for (const auto& [id, listener] : listeners_) {
            listeners.push_back(listener);
        }
    }
    // Each event reaches every listener before the next event is delivered.
    for (const auto& event : events) {
        for (const auto& listener : listeners) {
            listener(event);
        }
    }
}

// Caller holds stateMutex_; returning on no change keeps dashboardToggles counting real flips
// only.
void RuntimeModel::setDashboardLocked(bool visible, std::vector<RuntimeEvent>& events) {
    if (state_.dashboardVisible == visible) {
        return;
    }
    state_.dashboardVisible = visible;
    ++state_.dashboardToggles;
    events.push_back({visible ? RuntimeEventType::DashboardActivated : RuntimeEventType::DashboardDeactivated});
}

void RuntimeModel::buttonChanged(std::uint32_t deviceIndex, ButtonId button, bool pressed) {
    change([&](std::vector<RuntimeEvent>& events) {
        auto key = std::make_pair(deviceIndex, static_cast<std::uint32_t>(button));
        if (pressed) {
            // A second press of a button already held adds no event; a release of one not held
            // (below) is ignored too.
            if (!held_.insert(key).second) {
                return;
            }
            events.push_back({RuntimeEventType::ButtonPressed, deviceIndex, key.second});
            return;
        }
        if (held_.erase(key) == 0) {
            return;
        }
        events.push_back({RuntimeEventType::ButtonReleased, deviceIndex, key.second});
        // The toggle happens on release: with the dashboard hidden, pressing System on device 0
        // raises only ButtonPressed, and releasing it raises ButtonReleased, then
        // DashboardActivated, and dashboardToggles goes up by one.
        if (button == ButtonId::System) {
            setDashboardLocked(!state_.dashboardVisible, events);
        } else if (button == ButtonId::Trigger && state_.dashboardVisible) {
            // A selection only bumps the counter; no event is raised for it.
            ++state_.selections;
        }
    });
}

void RuntimeModel::showDashboard() {
    change([&](std::vector<RuntimeEvent>& events) { setDashboardLocked(true, events); });
}

void RuntimeModel::hideDashboard() {
    change([&](std::vector<RuntimeEvent>& events) { setDashboardLocked(false, events); });
}

bool RuntimeModel::isDashboardVisible() const {
    std::lock_guard lock(stateMutex_);
    return state_.dashboardVisible;
}

void RuntimeModel::setHeadsetPresent(bool present) {
    change([&](std::vector<RuntimeEvent>& events) {
        if (state_.headsetPresent == present) {
            return;
        }
        state_.headsetPresent = present;
        events.push_back({present ? RuntimeEventType::HeadsetReturned : RuntimeEventType::HeadsetRemoved});
    });
}

bool RuntimeModel::isHeadsetPresent() const {
    std::lock_guard lock(stateMutex_);
    return state_.headsetPresent;
}

void RuntimeModel::setStandby(bool standby) {
    change([&](std::vector<RuntimeEvent>& events) {
        if (state_.standby == standby) {
            return;
        }
        state_.standby = standby;
        events.push_back({standby ? RuntimeEventType::StandbyEntered : RuntimeEventType::StandbyLeft});
    });
}

bool RuntimeModel::isInStandby() const {
    std::lock_guard lock(stateMutex_);
    return state_.standby;
}

std::uint64_t RuntimeModel::selectionCount() const {
    std::lock_guard lock(stateMutex_);
    return state_.selections;
}

void RuntimeModel::requestQuit() {
    change([&](std::vector<RuntimeEvent>& events) {
        if (state_.quitRequested) {
            return;
        }
        state_.quitRequested = true;
        events.push_back({RuntimeEventType::Quit});
    });
    {
        std::lock_guard lock(stateMutex_);
        quitAnnounced_ = true;
    }
    quitCv_.notify_all();
}

bool RuntimeModel::quitRequested() const {
    std::lock_guard lock(stateMutex_);
    return state_.quitRequested;
}

void RuntimeModel::waitForQuit() const {
    std::unique_lock lock(stateMutex_);
    quitCv_.wait(lock, [this] { return quitAnnounced_; });
}

RuntimeSnapshot RuntimeModel::snapshot() const {
    std::lock_guard lock(stateMutex_);
    // Copied under the lock, so the fields are consistent with each other.
    return state_;
}

}  // namespace sorbel::vrsim
