#pragma once

#include <functional>

namespace sorbel::app {
class LoopWaker;
}

namespace sorbel::app::shell {

// What the program's loops are given besides the controller, whichever loop runs.
struct LoopOptions {
    // "--minimized": start hidden, with only the tray icon (the window loop).
    bool startHidden = false;
    // Hidden, a loop pauses on it; a wake (quit event, signal, show request) cuts the pause
    // short. Without one the loop sleeps out its pauses.
    LoopWaker* waker = nullptr;
    // Polled once per iteration on the main thread: true when another thread asked for the
    // window since the last poll (a second start).
    std::function<bool()> takeShowRequest;
    // Polled once per iteration on the main thread: true when the program was asked to end
    // (a signal). The loop then ends as the tray's "Exit" does.
    std::function<bool()> takeExitRequest;
};

}  // namespace sorbel::app::shell
