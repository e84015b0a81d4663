#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace sorbel::testing {

// What a child reads: the test's own standard input, nothing (/dev/null, as a program started
// by another program), or a terminal of its own in whose foreground it runs (as a person typed
// the command).
enum class StandardInput { Inherit, Nothing, Terminal };

// A program run by the test with the test's environment plus `overrides`, its standard output
// and error going to `logPath`. Killed on destruction when it is still running.
class ChildProcess {
public:
    ChildProcess(std::vector<std::string> args, std::filesystem::path logPath,
                 std::map<std::string, std::string> overrides = {}, StandardInput input = StandardInput::Inherit)
        : logPath_(std::move(logPath)) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('='));
            if (overrides.count(name) == 0) environment.push_back(text);
        }
        for (const auto& [name, value] : overrides) environment.push_back(name + "=" + value);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        short flags = POSIX_SPAWN_SETSIGMASK;
        if (input == StandardInput::Nothing) {
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        } else if (input == StandardInput::Terminal) {
            // A session of its own whose controlling terminal is the new one: opened by the
            // session leader, it makes the child the terminal's foreground job.
            terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0)
                throw std::runtime_error(std::string("cannot open a terminal: ") + std::strerror(errno));
            terminalName_ = ::ptsname(terminal_);
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, terminalName_.c_str(), O_RDWR, 0);
            flags |= POSIX_SPAWN_SETSID;
        }
        posix_spawnattr_setflags(&attributes, flags);
        const int error = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (error != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(error));
        }
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (pidfd_ >= 0) ::close(pidfd_);
        if (terminal_ >= 0) ::close(terminal_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }
    void signal(int number) const {
        if (pid_ > 0) ::kill(pid_, number);
    }

    // The exit code (128 + signal when killed by one), or nothing when it is still running
    // after the timeout.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
        if (pid_ <= 0) return exitCode_;
        pollfd p{pidfd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
        pid_ = -1;
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exitCode_;
    }

    std::string log() const {
        std::ifstream in(logPath_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::filesystem::path logPath_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int terminal_ = -1;
    std::string terminalName_;
    std::optional<int> exitCode_;
};

// Runs a program to its end; its exit code, with its output in `output`.
inline int runToEnd(const std::vector<std::string>& args, const std::filesystem::path& logPath, std::string& output,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    std::filesystem::remove(logPath);
    ChildProcess child(args, logPath);
    const auto code = child.waitForExit(timeout);
    output = child.log();
    return code.value_or(-1);
}

}  // namespace sorbel::testing
