#include "driver/process_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "driver/command_line.h"
#include "driver/driver_log.h"

extern char** environ;

namespace sorbel::driver {
namespace {

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    (void)pid;
    return -1;
}

void logLaunchError(int code) {
    char buffer[256];
    std::snprintf(buffer, sizeof(buffer), "ProcessLauncher: Failed to launch process. Error code: %lu\n",
                  static_cast<unsigned long>(code));
    driverLog("%s", buffer);
}

}  // namespace

struct ProcessLauncher::State {
    pid_t pid = -1;
    int pidfd = -1;  // lets a wait with a timeout block instead of polling
    bool reaped = false;

    // Reaps the process when it has ended; true when it has.
    bool reapIfEnded();
    // Whether it has ended, leaving it unreaped so its group id stays ours to signal.
    bool hasEnded();
    bool signalGroup(int signal);
    bool waitForExit(int timeoutMs);
};

ProcessLauncher::ProcessLauncher() = default;

ProcessLauncher::~ProcessLauncher() {
    close();
}

bool ProcessLauncher::hasProcess() const {
    return state_ != nullptr;
}

unsigned long ProcessLauncher::pid() const {
    return state_ ? static_cast<unsigned long>(state_->pid) : 0;
}

ProcessLauncher::ProcessLauncher(ProcessLauncher&& other) noexcept = default;

ProcessLauncher& ProcessLauncher::operator=(ProcessLauncher&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

ProcessLauncher ProcessLauncher::launch(const std::string& programPath, const std::string& arguments,
                                        const std::string& workingDirectory) {
    namespace fs = std::filesystem;
    ProcessLauncher result;

    auto words = splitArguments(arguments);
    if (!words) {
        driverLog("ProcessLauncher: Unterminated quote in arguments: %s\n", arguments.c_str());
        logLaunchError(EINVAL);
        return result;
    }

    std::string directory = workingDirectory;
    if (directory.empty()) {
        directory = fs::path(programPath).parent_path().string();
    }
    // The child changes directory before it executes, so a relative program path is fixed
    // against ours first.
    std::error_code ec;
    std::string program = programPath;
    if (!directory.empty() && fs::path(programPath).is_relative()) {
        program = fs::absolute(programPath, ec).string();
    }

    std::vector<char*> argv;
    argv.push_back(program.data());
    for (auto& word : *words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (!directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    }
    // The host's sockets (our HTTP port among them) must not outlive it in the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A host may block or ignore signals; the program starts with the defaults, in its own
    // process group so a terminal's Ctrl-C for the host does not reach it directly.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // An ignored SIGPIPE stays ignored: the program must outlive a closed log pipe.
    sigdelset(&all, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        logLaunchError(error);
        return result;
    }
    result.state_ = std::make_unique<State>();
    result.state_->pid = pid;
    result.state_->pidfd = openPidfd(pid);
    driverLog("ProcessLauncher: Successfully launched process\n");
    return result;
}

bool ProcessLauncher::State::reapIfEnded() {
    if (pid <= 0 || reaped) {
        return true;
    }
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) {
        reaped = true;  // the pid is no longer ours to signal
    }
    return reaped;
}

bool ProcessLauncher::State::hasEnded() {
    if (pid <= 0 || reaped) {
        return true;
    }
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno == ECHILD) {
            reaped = true;  // reaped behind our back (a host ignoring SIGCHLD)
        }
        return reaped;
    }
    return info.si_pid == pid;
}

bool ProcessLauncher::isRunning() {
    return hasProcess() && !state_->reapIfEnded();
}

bool ProcessLauncher::State::waitForExit(int timeoutMs) {
    if (hasEnded()) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return hasEnded();
        }
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            int r = poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno != EINTR) {
                return hasEnded();
            }
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
        if (hasEnded()) {
            return true;
        }
    }
}

bool ProcessLauncher::State::signalGroup(int signal) {
    if (pid <= 0 || reaped) {
        return false;
    }
    bool sent = kill(-pid, signal) == 0;
    int error = errno;
    // A program that moved itself to another group is still signalled itself.
    if (getpgid(pid) != pid) {
        sent = kill(pid, signal) == 0 || sent;
        error = errno;
    }
    errno = error;
    return sent;
}

bool ProcessLauncher::terminate(int timeoutMs) {
    if (!hasProcess()) {
        return true;
    }
    State& process = *state_;
    if (!process.hasEnded() && process.signalGroup(SIGTERM)) {
        driverLog("ProcessLauncher: Sent SIGTERM to process, waiting for graceful termination\n");
    }
    if (process.waitForExit(timeoutMs)) {
        driverLog("ProcessLauncher: Process terminated gracefully\n");
    } else {
        driverLog("ProcessLauncher: Process did not terminate gracefully, forcing termination\n");
        if (!process.signalGroup(SIGKILL)) {
            char buffer[256];
            std::snprintf(buffer, sizeof(buffer), "ProcessLauncher: Failed to terminate process. Error code: %lu\n",
                          static_cast<unsigned long>(errno));
            driverLog("%s", buffer);
            return false;
        }
        process.waitForExit(1000);
        driverLog("ProcessLauncher: Process forcefully terminated\n");
    }
    // What the program started and left behind in its group ends with it. Sent before the
    // program is reaped: until then its pid, the group's id, cannot be taken by another.
    process.signalGroup(SIGKILL);
    close();
    return true;
}

void ProcessLauncher::close() {
    if (!state_) {
        return;
    }
    state_->reapIfEnded();
    if (state_->pidfd >= 0) {
        ::close(state_->pidfd);
    }
    state_.reset();
}

}  // namespace sorbel::driver
