#pragma once

#include <functional>

namespace sorbel::app {
class Application;
}

namespace sorbel::app::shell {

struct WindowOptions {
    // "--minimized": start hidden, with only the tray icon.
    bool startHidden = false;
    // Run on the main thread once per loop iteration, before upkeep (the single-instance
    // server's waiting requests, for example).
    std::function<void()> eachIteration;
};

enum class WindowLoopResult {
    // The loop ran and ended; the controller is shut down and the window is gone.
    Ended,
    // No window system to open a window on; nothing was done, the controller untouched.
    NoDisplay,
    // A window or its OpenGL context could not be made; everything made was released.
    Failed,
};

// The program's visible life: opens the window "Sorbel", the Dear ImGui context and the tray
// icon, initialises the controller and starts its background connection, runs the loop until
// the controller's running flag is cleared, then shuts the controller down and tears the rest
// down. Closing or minimising the window hides it while a tray host can bring it back.
WindowLoopResult runWindowLoop(Application& app, const WindowOptions& options);

// Both safe from any thread and at any time, with or without a running loop.
// Shows the window and has it draw again (a second start, the tray's "Show").
void requestShow();
// Has a waiting hidden loop run its next iteration now (after a quit event).
void wakeLoop();

}  // namespace sorbel::app::shell
