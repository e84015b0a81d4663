#pragma once

#include <functional>
#include <thread>

namespace sorbel::app {

// Turns SIGTERM and SIGINT into a call on a thread of its own, where ordinary code may run
// (a signal handler could not take locks). Construct before any other thread starts: the
// signals are blocked in the constructing thread and every thread started after it.
// On Windows the console's control events stand in: Ctrl+C and Ctrl+Break come as SIGINT, the
// console closing, log-off and shut-down as SIGTERM, on the thread the system calls in on.
// For the last three the system ends the process once the call returns, so the call is held
// until this watcher is destroyed: by then the program has shut down and saved its state.
class SignalWatcher {
public:
    explicit SignalWatcher(std::function<void(int signal)> onSignal);
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

private:
    std::function<void(int)> onSignal_;
#ifdef _WIN32
    void* finished_ = nullptr;
    friend struct ConsoleEvents;
#else
    int wakeFd_[2] = {-1, -1};
    int signalFd_ = -1;
    std::thread thread_;
#endif
};

}  // namespace sorbel::app
