/*
 * Routes console control events to the QuitSignals callback through a global pointer that the
 * constructor sets and the destructor clears, with one mutex guarding it.
 */
#include "vrsim/quit_signals.h"

#include <windows.h>

#include <mutex>

namespace sorbel::vrsim {

namespace {

// The console calls its handlers on a thread of its own.
std::mutex g_mutex;
std::function<void(int)>* g_onQuit = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
    std::lock_guard lock(g_mutex);
    // With no QuitSignals alive, FALSE passes the event on to the next handler.
    if (g_onQuit == nullptr) return FALSE;
    (*g_onQuit)(static_cast<int>(event));
    return TRUE;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void(int)> onQuit) : onQuit_(std::move(onQuit)) {
    std::lock_guard lock(g_mutex);
    g_onQuit = &onQuit_;
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

QuitSignals::~QuitSignals() {
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    // The lock waits for a running callback to finish, so onQuit_ is not destroyed while it is in
    // use.
    std::lock_guard lock(g_mutex);
    g_onQuit = nullptr;
}

}  // namespace sorbel::vrsim
