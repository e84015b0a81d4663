#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace sorbel::testing {

// What a child reads: nothing (/dev/null, as a program started by another program), the test's
// own standard input, or a terminal in whose foreground it runs in a session of its own (as a
// person typed the command).
enum class StandardInput { Nothing, Inherit, Terminal };

// This process's environment with `overrides` applied: an empty value removes the variable.
inline std::vector<std::string> environmentWith(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (overrides.count(text.substr(0, text.find('='))) == 0) environment.push_back(text);
    }
    for (const auto& [name, value] : overrides) {
        if (!value.empty()) environment.push_back(name + "=" + value);
    }
    return environment;
}

// Starts `args` (the program looked up in PATH) with exactly `environment`, standard output and
// error appended to `log`. It dies with the test process, also when the test crashes, so no
// program outlives a failed test. `passAsFd3`, unless -1, becomes the program's descriptor 3;
// `terminal` is the terminal's path for StandardInput::Terminal. Returns the pid; the caller
// reaps it.
inline pid_t spawnTiedToTest(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                             const std::filesystem::path& log, int passAsFd3 = -1,
                             StandardInput input = StandardInput::Nothing, const std::string& terminal = "") {
    std::vector<std::string> argsCopy = args;
    std::vector<std::string> environmentCopy = environment;
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (auto& a : argsCopy) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environmentCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string logPath = log.string();
    const char* inputPath = input == StandardInput::Terminal ? terminal.c_str() : "/dev/null";

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // A terminal opened by a session leader becomes its controlling terminal.
        if (input == StandardInput::Terminal && ::setsid() < 0) ::_exit(127);
        const int in = input == StandardInput::Inherit ? STDIN_FILENO : ::open(inputPath, O_RDWR);
        const int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in < 0 || out < 0) ::_exit(127);
        if (passAsFd3 >= 0 && ::dup2(passAsFd3, 3) < 0) ::_exit(127);
        if (in != STDIN_FILENO) ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execvpe(argv[0], argv.data(), envp.data());
        const char message[] = "cannot start the program\n";
        [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
        ::_exit(127);
    }
    return pid;
}

}  // namespace sorbel::testing
