#pragma once

#include <sys/types.h>

#include <string>

namespace sorbel::driver {

// Starts the desktop program and ends it again, on POSIX process control: posix_spawn with
// the arguments split into words (never through a shell) into a process group of its own,
// SIGTERM to that group as the close request, SIGKILL to it as the forced end, so what the
// program started ends with it. Owns its process (a pid and a pidfd); movable, not copyable.
// Dropping a launcher does not end the process.
class ProcessLauncher {
public:
    ProcessLauncher() = default;
    ~ProcessLauncher();
    ProcessLauncher(ProcessLauncher&& other) noexcept;
    ProcessLauncher& operator=(ProcessLauncher&& other) noexcept;
    ProcessLauncher(const ProcessLauncher&) = delete;
    ProcessLauncher& operator=(const ProcessLauncher&) = delete;

    // An empty working directory selects the program's folder (none for a bare name).
    static ProcessLauncher launch(const std::string& programPath, const std::string& arguments,
                                  const std::string& workingDirectory);

    bool hasProcess() const { return pid_ > 0; }
    bool isRunning();
    // Close request, wait up to timeoutMs, then forced end; false only when that failed.
    bool terminate(int timeoutMs);
    void close();
    pid_t pid() const { return pid_; }

private:
    // Reaps the process when it has ended; true when it has.
    bool reapIfEnded();
    // Whether it has ended, leaving it unreaped so its group id stays ours to signal.
    bool hasEnded();
    bool signalGroup(int signal);
    bool waitForExit(int timeoutMs);

    pid_t pid_ = -1;
    int pidfd_ = -1;  // lets a wait with a timeout block instead of polling
    bool reaped_ = false;
};

}  // namespace sorbel::driver
