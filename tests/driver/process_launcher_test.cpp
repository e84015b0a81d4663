/*
 * Launches the test program kApp through ProcessLauncher on POSIX and checks four things: how
 * arguments reach it, which signal settings it starts with, how it is ended, and which descriptors
 * it inherits. The program reports what it saw as JSON, which reports.next() reads, and
 * host.takeLines() collects the launcher's log lines. terminate(timeoutMs) sends SIGTERM, waits up
 * to the timeout, and only then ends the process by force; the log lines show which path was
 * taken. Each test ends by calling terminate, so the launched program does not outlive it.
 */
#include "driver/process_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "driver/launcher_fixture.h"

namespace sorbel::driver {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;

TEST_F(LauncherTest, ArgumentsArriveAsWordsAndAreNeverInterpreted) {
    // If any shell ran the $(...) or backtick words, touch would create this file, so its absence
    // afterwards shows that no shell ever saw the arguments.
    const std::string marker = (reports.dir() / "PWNED").string();
    ProcessLauncher launcher = ProcessLauncher::launch(
        kApp, args("--minimized \"two words\" 'it'\\''s' a;b |c $(touch " + marker + ") `touch " + marker + "` * $HOME"), "");
    ASSERT_TRUE(launcher.hasProcess());
    auto report = reports.next();
    // Only the quoting is undone. The characters ; | $( ` * and $HOME arrive literally, and
    // "$(touch marker)" is split at its space into two separate words.
    EXPECT_EQ(report["args"], nlohmann::json::array({"--minimized", "two words", "it's", "a;b", "|c", "$(touch",
                                                     marker + ")", "`touch", marker + "`", "*", "$HOME"}));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(launcher.isRunning());

    // The program obeys SIGTERM, so the graceful path is taken well within 10 s, and the three log
    // lines below follow in that order.
    EXPECT_TRUE(launcher.terminate(10000));
    EXPECT_FALSE(launcher.hasProcess());
    EXPECT_THAT(host.takeLines(),
                ElementsAre("ProcessLauncher: Successfully launched process\n",
                            "ProcessLauncher: Sent SIGTERM to process, waiting for graceful termination\n",
                            "ProcessLauncher: Process terminated gracefully\n"));
    // The pid comes from the program's own report, so this checks that the process really ended,
    // not only that the launcher dropped it.
    EXPECT_TRUE(sorbel::testing::waitForProcessEnd(report["pid"].get<pid_t>(), std::chrono::seconds(1)));
}

TEST_F(LauncherTest, AnIgnoredSigpipeStaysIgnoredWhileOtherSignalsStartAtTheirDefaults) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction pipeBefore {};
    struct sigaction termBefore {};
    // Both signals are set to be ignored in the test process before the launch, and the old
    // settings are kept for restoring. The report shows that the child keeps ignoring SIGPIPE but
    // gets SIGTERM back at its default.
    sigaction(SIGPIPE, &ignore, &pipeBefore);
    sigaction(SIGTERM, &ignore, &termBefore);
    ProcessLauncher launcher = ProcessLauncher::launch(kApp, args(""), reports.dir().string());
    // The old settings are restored right after the launch, so that later tests do not run with
    // SIGTERM ignored.
    sigaction(SIGPIPE, &pipeBefore, nullptr);
    sigaction(SIGTERM, &termBefore, nullptr);
    ASSERT_TRUE(launcher.hasProcess());
    auto report = reports.next();
    EXPECT_TRUE(report["sigpipeIgnored"].get<bool>());
    EXPECT_FALSE(report["sigtermIgnored"].get<bool>());
    EXPECT_TRUE(launcher.terminate(10000));
}

TEST_F(LauncherTest, ProgramIgnoringTheCloseRequestIsEndedByForce) {
    ProcessLauncher launcher = ProcessLauncher::launch(kApp, args("--ignore-term"), reports.dir().string());
    auto report = reports.next();
    host.takeLines();
    // With --ignore-term the 200 ms wait runs out and the launcher falls back to force, which
    // still counts as a successful terminate.
    EXPECT_TRUE(launcher.terminate(200));
    EXPECT_THAT(host.takeLines(),
                ElementsAre("ProcessLauncher: Sent SIGTERM to process, waiting for graceful termination\n",
                            "ProcessLauncher: Process did not terminate gracefully, forcing termination\n",
                            "ProcessLauncher: Process forcefully terminated\n"));
    EXPECT_FALSE(launcher.hasProcess());
    // kill with signal 0 only probes for the pid; -1 means the program no longer exists.
    EXPECT_EQ(kill(report["pid"].get<pid_t>(), 0), -1);
}

TEST_F(LauncherTest, WhatTheProgramStartedEndsWithIt) {
    struct Case {
        const char* args;
        int timeoutMs;
        const char* outcome;
    };
    // The child that the program spawns must end too: when it ignores SIGTERM, and also when the
    // program itself has to be forced. The outcome line depends only on how the direct program
    // reacted.
    const Case cases[] = {
        {"--spawn-child", 10000, "ProcessLauncher: Process terminated gracefully\n"},
        {"--spawn-child --child-ignores-term", 10000, "ProcessLauncher: Process terminated gracefully\n"},
        {"--ignore-term --spawn-child --child-ignores-term", 200, "ProcessLauncher: Process forcefully terminated\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        ProcessLauncher launcher = ProcessLauncher::launch(kApp, args(c.args), "");
        auto report = reports.next();
        const pid_t child = report["child"].get<pid_t>();
        ASSERT_GT(child, 0);
        host.takeLines();
        EXPECT_TRUE(launcher.terminate(c.timeoutMs));
        EXPECT_THAT(host.takeLines(), Contains(c.outcome));
        const bool childEnded = sorbel::testing::waitForProcessEnd(child, std::chrono::seconds(5));
        EXPECT_TRUE(childEnded);
        if (!childEnded) kill(child, SIGKILL);  // no stray process after a failure
        EXPECT_TRUE(sorbel::testing::waitForProcessEnd(report["pid"].get<pid_t>(), std::chrono::seconds(1)));
    }
}

// A pipe and a socket are opened without close-on-exec just before the launch. The program's
// reported descriptor list may still hold only 0, 1 and 2.
TEST_F(LauncherTest, ProgramInheritsNoDescriptorBeyondTheStandardThree) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);  // inheritable on purpose
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    ProcessLauncher launcher = ProcessLauncher::launch(kApp, args(""), "");
    auto report = reports.next();
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    close(sock);
    for (int fd : report["fds"]) {
        EXPECT_LE(fd, 2) << report["fds"];
    }
    EXPECT_TRUE(launcher.terminate(10000));
}

}  // namespace
}  // namespace sorbel::driver
