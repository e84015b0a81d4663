#pragma once

#include "app/shell/loop_options.h"

namespace sorbel::app {
class Application;
}

namespace sorbel::app::shell {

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
// A show request shows the window and draws again.
WindowLoopResult runWindowLoop(Application& app, const LoopOptions& options);

}  // namespace sorbel::app::shell
