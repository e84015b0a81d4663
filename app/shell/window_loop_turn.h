#pragma once

#include <chrono>
#include <functional>

#include "app/shell/frame_pacer.h"
#include "app/shell/upkeep_schedule.h"

namespace sorbel::app {
class Application;
}

namespace sorbel::app::shell {

// What every window shell's loop does on each turn once its events are handled: the controller's
// upkeep at the pace the loop would run (a frame shown, a pause hidden), a frame when one is due,
// and when to wake next. The shell keeps the events, the drawing and the wait.
class WindowLoopTurn {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // The pacer is the shell's: its window's input and exposure reach it between turns.
    WindowLoopTurn(Application& app, FramePacer& pacer, std::chrono::nanoseconds framePeriod);

    // Runs the upkeep that is due, then draws when the window is shown and a frame is due.
    // False once the controller stopped running.
    bool run(bool hidden, const std::function<void()>& draw);
    // When the loop must wake at the latest: the next upkeep, or the next frame the controller's
    // view calls for (a change after the last frame drawn wakes the loop itself).
    TimePoint wakeBy(bool hidden);

private:
    std::chrono::nanoseconds tick(bool hidden) const;

    Application& app_;
    std::chrono::nanoseconds framePeriod_;
    FramePacer& pacer_;
    UpkeepSchedule upkeep_;
};

}  // namespace sorbel::app::shell
