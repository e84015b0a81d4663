#pragma once

#include <functional>
#include <memory>

namespace sorbel::common {

// Turns the platform's stop requests into one call, on a thread where ordinary code may run (a
// signal handler could not take locks): SIGTERM and SIGINT. Construct before any other thread
// starts: the signals are blocked in the constructing thread and every thread started after it.
// SIGPIPE is ignored as well: a write to a pipe or socket whose reader went away must fail, not
// end the program.
// On Windows the console's control events stand in: Ctrl+C and Ctrl+Break come as SIGINT, the
// console closing, log-off and shut-down as SIGTERM, on the thread the system calls in on.
// For the last three the system ends the process once the call returns, so the call is held
// until this object is destroyed: by then the program has shut down and saved its state.
class QuitSignals {
public:
    explicit QuitSignals(std::function<void(int signal)> onQuit);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// How the user would name the request that came as `signal`: "SIGINT" or "SIGTERM", on Windows
// "Ctrl+C" or "the console's close".
const char* quitSignalName(int signal);

}  // namespace sorbel::common
