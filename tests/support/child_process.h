#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/read_file.h"
#include "support/tied_child.h"

namespace sorbel::testing {

// A program run by the test (looked up in PATH) with the test's environment plus `overrides`
// (an empty value removes the variable), its standard output and error going to `logPath`.
// Asked to end (SIGTERM, then SIGKILL) on destruction when it still runs; it dies with the test
// process too.
class ChildProcess {
public:
    ChildProcess(std::vector<std::string> args, std::filesystem::path logPath,
                 std::map<std::string, std::string> overrides = {}, StandardInput input = StandardInput::Nothing)
        : logPath_(std::move(logPath)) {
        const std::vector<std::string> environment = environmentWith(overrides);
        std::string terminalName;
        if (input == StandardInput::Terminal) {
            terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0)
                throw std::runtime_error(std::string("cannot open a terminal: ") + std::strerror(errno));
            terminalName = ::ptsname(terminal_);
        }
        pid_ = spawnTiedToTest(args, environment, logPath_, -1, input, terminalName);
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    }
    ~ChildProcess() {
        if (running()) {
            ::kill(pid_, SIGTERM);
            if (!waitForExit(std::chrono::seconds(10))) {
                ::kill(pid_, SIGKILL);
                waitForExit(std::chrono::seconds(10));
            }
        }
        if (pidfd_ >= 0) ::close(pidfd_);
        if (terminal_ >= 0) ::close(terminal_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running() { return !waitForExit(std::chrono::milliseconds(0)).has_value(); }
    void signal(int number) const {
        if (!exitCode_) ::kill(pid_, number);
    }

    // The exit code (128 + signal when killed by one), or nothing when it is still running
    // after the timeout.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
        if (exitCode_) return exitCode_;
        pollfd p{pidfd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exitCode_;
    }

    std::string log() const { return readFile(logPath_); }

private:
    std::filesystem::path logPath_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int terminal_ = -1;
    std::optional<int> exitCode_;
};

// Runs a program to its end; its exit code (-1 when it did not end in time), with its output
// in `output`.
inline int runToEnd(const std::vector<std::string>& args, const std::filesystem::path& logPath, std::string& output,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60),
                    const std::map<std::string, std::string>& overrides = {}) {
    std::filesystem::remove(logPath);
    ChildProcess child(args, logPath, overrides, StandardInput::Nothing);
    const auto code = child.waitForExit(timeout);
    output = child.log();
    return code.value_or(-1);
}

}  // namespace sorbel::testing
