#pragma once
// Turns the platform's stop requests (SIGINT and SIGTERM; on Windows Ctrl+C, Ctrl+Break and the
// console closing) into one call, on a thread of its own.

#include <functional>
#include <thread>

namespace sorbel::vrsim {

class QuitSignals {
public:
    // Call before any other thread starts: on Linux the signals stay blocked in every thread.
    explicit QuitSignals(std::function<void(int signal)> onQuit);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

private:
    std::function<void(int)> onQuit_;
    std::thread thread_;
};

}  // namespace sorbel::vrsim
