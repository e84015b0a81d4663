#pragma once

#include <functional>
#include <thread>

namespace sorbel::app {

// Turns SIGTERM and SIGINT into a call on a thread of its own, where ordinary code may run
// (a signal handler could not take locks). Construct before any other thread starts: the
// signals are blocked in the constructing thread and every thread started after it.
class SignalWatcher {
public:
    explicit SignalWatcher(std::function<void(int signal)> onSignal);
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

private:
    std::function<void(int)> onSignal_;
    int wakeFd_[2] = {-1, -1};
    int signalFd_ = -1;
    std::thread thread_;
};

}  // namespace sorbel::app
