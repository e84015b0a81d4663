/*
 * Does the work each window loop shares after handling its events. UpkeepSchedule turns elapsed
 * time into a count of periods for the controller's upkeep, and FramePacer decides whether the
 * current view revision needs a frame. wakeBy then returns the earlier of the next upkeep and the
 * next frame. A shell calls run each turn, then waits until wakeBy's deadline.
 */
#include "app/shell/window_loop_turn.h"

#include <algorithm>

#include "app/application.h"
#include "app/shell/window_metrics.h"

namespace sorbel::app::shell {

WindowLoopTurn::WindowLoopTurn(Application& app, FramePacer& pacer, std::chrono::nanoseconds framePeriod)
    : app_(app), framePeriod_(framePeriod), pacer_(pacer), upkeep_(std::chrono::steady_clock::now()) {}

// At 60 Hz a visible tick is about 16.7 ms; a hidden tick is 50 ms.
std::chrono::nanoseconds WindowLoopTurn::tick(bool hidden) const {
    // Iterations are counted at the pace the loop would run: a frame visible, a pause hidden.
    return hidden ? std::chrono::nanoseconds(kHiddenPause) : framePeriod_;
}

bool WindowLoopTurn::run(bool hidden, const std::function<void()>& draw) {
    // Hidden for 160 ms, take returns 3 and the schedule moves on 150 ms, keeping 10 ms toward the
    // next period.
    if (const int passed = upkeep_.take(std::chrono::steady_clock::now(), tick(hidden)); passed > 0)
        app_.upkeep(hidden, passed);
    if (!app_.running()) return false;
    if (!hidden) {
        const std::uint64_t revision = app_.viewRevision();
        const auto now = std::chrono::steady_clock::now();
        if (pacer_.due(now, revision)) {
            draw();
            pacer_.drawn(now, revision);
        }
    }
    return true;
}

WindowLoopTurn::TimePoint WindowLoopTurn::wakeBy(bool hidden) {
    auto deadline = upkeep_.dueAfter(app_.iterationsUntilUpkeep(hidden), tick(hidden));
    if (!hidden) {
        std::uint64_t revision = app_.viewRevision();
        // Nothing new to draw: the next change wakes the loop.
        if (revision == pacer_.drawnRevision()) revision = app_.wakeOnViewChange();
        // With no frame pending, the deadline is the next upkeep alone.
        if (const auto frame = pacer_.nextFrame(revision)) deadline = std::min(deadline, *frame);
    }
    return deadline;
}

}  // namespace sorbel::app::shell
