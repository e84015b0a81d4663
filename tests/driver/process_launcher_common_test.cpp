// What the launcher does alike on every platform, with each platform's own figures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "driver/driver_paths.h"
#include "driver/launcher_fixture.h"

namespace sorbel::driver {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The launched program ended by itself within a while (on Windows, with exit code 0).
::testing::AssertionResult endsByItself(const ProcessLauncher& launcher, const nlohmann::json& report) {
#ifdef _WIN32
    (void)report;
    ::sorbel::testing::ProcessWatch watch(launcher.pid());
    // The watch may fail to open the process, which is reported apart from a wrong exit code.
    if (!watch.valid()) return ::testing::AssertionFailure() << "cannot watch the process";
    // Waits up to 10 s. The failure message shows -1 to mean the process is still running.
    const long code = watch.exitCode(std::chrono::seconds(10));
    if (code == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "exit code " << code << " (-1: still running)";
#else
    (void)launcher;
    // The pid comes from the fake app's own report, not from the launcher.
    if (::sorbel::testing::waitForProcessEnd(report["pid"].get<pid_t>(), std::chrono::seconds(10)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "still running";
#endif
}

// With an empty folder, the program runs in the folder that holds it. Both sides are made
// canonical, so different spellings of one folder compare equal. terminate ends each run before
// the next case.
TEST_F(LauncherTest, ProgramRunsInTheGivenFolderElseInItsOwn) {
    const struct {
        const char* name;
        std::string given;
        fs::path expected;
    } cases[] = {
        {"no folder given", "", fs::path(kApp).parent_path()},
        {"a folder given", reports.dir().string(), reports.dir()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessLauncher launcher = ProcessLauncher::launch(kApp, args(""), c.given);
        ASSERT_TRUE(launcher.hasProcess());
        const auto report = reports.next();
        EXPECT_EQ(fs::canonical(pathFromUtf8(report["cwd"].get<std::string>())), fs::canonical(c.expected));
        EXPECT_TRUE(launcher.terminate(100));
    }
}

TEST_F(LauncherTest, MissingProgramBrokenArgumentsOrAQuotedPathLaunchNothing) {
    struct Case {
        std::string program;
        std::string arguments;
        std::string line;
        bool alone;  // the only line logged
    };
    // The logged error code is the platform's own, so each platform has its own expected lines.
    const std::string failed = "ProcessLauncher: Failed to launch process. Error code: ";
#ifdef _WIN32
    const Case cases[] = {
        {(reports.dir() / "no-such-program.exe").string(), "", failed + "2\n", false},
        {kApp, "\"open", failed + "87\n", false},
        {kApp + "\" --report 1", "", failed + "123\n", false},
    };
#else
    const Case cases[] = {
        {(reports.dir() / "no-such-program").string(), "", failed + "2\n", true},
        {kApp, "\"open", failed + "22\n", false},
    };
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " " + c.arguments);
        ProcessLauncher launcher = ProcessLauncher::launch(c.program, c.arguments, "");
        // With nothing launched, the launcher reports no process and not running, and terminate
        // still returns true.
        EXPECT_FALSE(launcher.hasProcess());
        EXPECT_FALSE(launcher.isRunning());
        EXPECT_TRUE(launcher.terminate(100));
        // A missing program on POSIX logs this line and nothing else. The other cases may log more
        // lines around it.
        if (c.alone) {
            EXPECT_THAT(host.takeLines(), ElementsAre(c.line));
        } else {
            EXPECT_THAT(host.takeLines(), Contains(c.line));
        }
    }
}

TEST_F(LauncherTest, ProgramThatEndedIsNotRunningAndMovesKeepOneOwner) {
    // The fake app is asked to exit at once, and its report is awaited before checking that it has
    // ended.
    ProcessLauncher launcher = ProcessLauncher::launch(kApp, args("--exit-now"), "");
    ASSERT_TRUE(launcher.hasProcess());
    const auto report = reports.next();
    ASSERT_TRUE(endsByItself(launcher, report));
    // The move leaves the source without a process, so only one launcher owns it. close then drops
    // the handle without ending anything.
    ProcessLauncher moved = std::move(launcher);
    EXPECT_FALSE(launcher.hasProcess());
    EXPECT_TRUE(moved.hasProcess());
    EXPECT_FALSE(moved.isRunning());
    moved.close();
    EXPECT_FALSE(moved.hasProcess());
    // Letting go sends no close request.
    EXPECT_THAT(host.takeLines(), Not(Contains(HasSubstr("ProcessLauncher: Sent "))));
}

}  // namespace
}  // namespace sorbel::driver
