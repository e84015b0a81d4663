#pragma once

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <string>

namespace sorbel::driver {

// Starts the desktop program and ends it again. Owns its process; movable, not copyable.
// Dropping a launcher does not end the process.
//
// POSIX: posix_spawn with the arguments split into words (never through a shell) into a
// process group of its own, SIGTERM to that group as the close request, SIGKILL to it as the
// forced end, so what the program started ends with it.
// Windows: CreateProcessW with the same words, each quoted the way the program's run-time splits
// its command line again, and the runtime's standard output and error (where it has them) as the
// program's, the only handles it inherits; WM_CLOSE to the program's visible top-level windows as
// the close request, TerminateProcess as the forced end.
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

    bool hasProcess() const;
    bool isRunning();
    // Close request, wait up to timeoutMs, then forced end; false only when that failed.
    bool terminate(int timeoutMs);
    void close();

#ifdef _WIN32
    unsigned long pid() const;

private:
    void* process_ = nullptr;  // HANDLE
    void* thread_ = nullptr;   // HANDLE
#else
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
#endif
};

}  // namespace sorbel::driver
