#include "app/shell/headless_loop.h"

#include <chrono>
#include <thread>

#include "app/application.h"
#include "app/shell/loop_waker.h"
#include "common/logger.h"

namespace sorbel::app::shell {

namespace {

constexpr auto kPause = std::chrono::milliseconds(50);

}  // namespace

void runHeadless(Application& app, const LoopOptions& options) {
    app.initialize();
    app.startBackgroundConnection();
    while (app.running) {
        if (options.takeExitRequest && options.takeExitRequest()) app.requestExit();
        if (!app.running) break;
        // No window: the loop takes its hidden path for good.
        app.upkeep(true);
        if (options.takeShowRequest && options.takeShowRequest())
            common::logInfo("No window to show; still running in the background");
        if (!app.running) break;
        if (options.waker) {
            options.waker->sleepFor(kPause);
        } else {
            std::this_thread::sleep_for(kPause);
        }
    }
    app.shutdown();
}

}  // namespace sorbel::app::shell
