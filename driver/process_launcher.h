#pragma once

#include <memory>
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
    ProcessLauncher();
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

    // The started process's id; 0 without one.
    unsigned long pid() const;

    // The platform's hold on the started process; none without one.
    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace sorbel::driver
