#include "app/shell/headless_loop.h"

#include <chrono>
#include <thread>

#include "app/application.h"
#include "app/shell/loop_waker.h"
#include "app/shell/upkeep_schedule.h"
#include "app/shell/window_metrics.h"
#include "common/logger.h"

namespace sorbel::app::shell {

void runHeadless(Application& app, const LoopOptions& options) {
    app.initialize();
    app.startBackgroundConnection();
    UpkeepSchedule schedule(std::chrono::steady_clock::now());
    while (app.running()) {
        if (options.takeExitRequest && options.takeExitRequest()) app.requestExit();
        if (!app.running()) break;
        // No window: the loop takes its hidden path for good.
        if (const int passed = schedule.take(std::chrono::steady_clock::now(), kHiddenPause); passed > 0)
            app.upkeep(true, passed);
        if (options.takeShowRequest && options.takeShowRequest())
            common::logInfo("No window to show; still running in the background");
        if (!app.running()) break;
        // Asleep until upkeep has work: a poll of the runtime's events while it is connected,
        // else the next reconnection check.
        const auto due = schedule.dueAfter(app.iterationsUntilUpkeep(true), kHiddenPause);
        const auto pause = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
        if (pause.count() <= 0) continue;
        if (options.waker) {
            options.waker->sleepFor(pause);
        } else {
            std::this_thread::sleep_for(pause);
        }
    }
    app.shutdown();
}

}  // namespace sorbel::app::shell
