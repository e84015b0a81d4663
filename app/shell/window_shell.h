#pragma once

#include <functional>

namespace sorbel::app {
class Application;
class LoopWaker;
}

namespace sorbel::app::shell {

struct WindowOptions {
    // "--minimized": start hidden, with only the tray icon.
    bool startHidden = false;
    // Hidden, the loop pauses on it; a wake (quit event, signal, show request) cuts the pause
    // short. Without one the loop sleeps out its pauses.
    LoopWaker* waker = nullptr;
    // Polled once per iteration on the main thread: true when another thread asked for the
    // window since the last poll (a second start). The window then shows and draws again.
    std::function<bool()> takeShowRequest;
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

}  // namespace sorbel::app::shell
