#include "common/quit_signals.h"

#include <windows.h>

#include <csignal>
#include <mutex>

namespace sorbel::common {

struct QuitSignals::State {
    std::function<void(int)> onQuit;
    HANDLE finished = nullptr;
};

namespace {

// The console handler is process-wide; it reaches the one watcher through here.
std::mutex g_mutex;
QuitSignals::State* g_state = nullptr;

BOOL WINAPI onControl(DWORD type) {
    const bool ending = type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
    HANDLE finished = nullptr;
    {
        std::lock_guard lock(g_mutex);
        if (!g_state) return FALSE;
        if (g_state->onQuit) g_state->onQuit(ending ? SIGTERM : SIGINT);
        finished = g_state->finished;
    }
    // Returning lets the system end the process; the system itself gives up on us after
    // a few seconds, so this wait is only as long as shutting down takes.
    if (ending && finished) WaitForSingleObject(finished, INFINITE);
    return TRUE;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void(int)> onQuit) : state_(std::make_unique<State>()) {
    state_->onQuit = std::move(onQuit);
    state_->finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::lock_guard lock(g_mutex);
    g_state = state_.get();
    SetConsoleCtrlHandler(onControl, TRUE);
}

QuitSignals::~QuitSignals() {
    {
        std::lock_guard lock(g_mutex);
        g_state = nullptr;
    }
    SetConsoleCtrlHandler(onControl, FALSE);
    // The handle stays open: a handler still waiting on it returns now and the process ends.
    if (state_->finished) SetEvent(state_->finished);
}

const char* quitSignalName(int signal) { return signal == SIGINT ? "Ctrl+C" : "the console's close"; }

}  // namespace sorbel::common
