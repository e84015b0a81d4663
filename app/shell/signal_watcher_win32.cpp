#include "app/shell/signal_watcher.h"

#include <windows.h>

#include <csignal>
#include <mutex>

namespace sorbel::app {

// The console handler is process-wide; it reaches the one watcher through here.
struct ConsoleEvents {
    static std::mutex mutex;
    static SignalWatcher* watcher;

    static BOOL WINAPI onControl(DWORD type) {
        const bool ending = type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
        HANDLE finished = nullptr;
        {
            std::lock_guard lock(mutex);
            if (!watcher) return FALSE;
            if (watcher->onSignal_) watcher->onSignal_(ending ? SIGTERM : SIGINT);
            finished = watcher->finished_;
        }
        // Returning lets the system end the process; the system itself gives up on us after
        // a few seconds, so this wait is only as long as shutting down takes.
        if (ending && finished) WaitForSingleObject(finished, INFINITE);
        return TRUE;
    }
};

std::mutex ConsoleEvents::mutex;
SignalWatcher* ConsoleEvents::watcher = nullptr;

SignalWatcher::SignalWatcher(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
    finished_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::lock_guard lock(ConsoleEvents::mutex);
    ConsoleEvents::watcher = this;
    SetConsoleCtrlHandler(ConsoleEvents::onControl, TRUE);
}

SignalWatcher::~SignalWatcher() {
    {
        std::lock_guard lock(ConsoleEvents::mutex);
        ConsoleEvents::watcher = nullptr;
    }
    SetConsoleCtrlHandler(ConsoleEvents::onControl, FALSE);
    // The handle stays open: a handler still waiting on it returns now and the process ends.
    if (finished_) SetEvent(finished_);
}

}  // namespace sorbel::app
