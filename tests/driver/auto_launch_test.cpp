// The driver, hosted by vrsim, starting and ending the desktop program (a stand-in here).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "driver/app_report.h"
#include "fixtures/vrsim_process.h"

namespace sorbel::driver {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::sorbel::testing::AppReports;
using ::sorbel::testing::VrsimOptions;
using ::sorbel::testing::VrsimProcess;
using ::testing::HasSubstr;
using ::testing::Not;

// Path of the reporting program, fixed at build time by SORBEL_FAKE_APP; withApp hands it to vrsim
// under a name, and the launched program then reports its own path as driverFolder()/apps/<name>.
const fs::path kApp = SORBEL_FAKE_APP;

// Checks that the texts appear in the log in this order.
void expectInOrder(const std::string& log, std::initializer_list<std::string> texts) {
    // Each search starts where the previous text ended, so a repeated text must occur again later
    // in the log; a failing ASSERT here returns only from this helper, and the calling test
    // carries on.
    std::size_t from = 0;
    for (const auto& text : texts) {
        std::size_t at = log.find(text, from);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << text << "\n" << log;
        from = at + text.size();
    }
}

// Puts the driver's settings under the driver_sorbel section; apps maps names to programs for
// vrsim, by default kApp as "sorbel", and an empty map gives the driver nothing to launch.
VrsimOptions withApp(json driverSettings, std::map<std::string, fs::path> apps = {{"sorbel", kApp}}) {
    VrsimOptions options;
    options.settings = {{"driver_sorbel", std::move(driverSettings)}};
    options.apps = std::move(apps);
    return options;
}

TEST(AutoLaunch, DefaultProgramStartsWithItsWordsAndEndsOnTheCloseRequest) {
    AppReports reports;
    // A file that only a shell running the $(touch ...) in the arguments would create; the test
    // checks that it never appears.
    const std::string marker = (reports.dir() / "PWNED").string();
    // The arguments mix quotes, a command substitution and a pipe. The expected args show the
    // quotes grouping words and then being dropped, while ;, $( ) and | stay literal and are split
    // only at spaces. --report and its path do not appear among the reported args.
    const std::string args = "--report " + reports.address() + " --minimized \"two words\" 'a;b' $(touch " + marker +
                             ") |cat";
    VrsimProcess vrsim(withApp({{"appArgs", args}}));  // autoLaunchApp unset: launch
    // Blocks until the launched program connects and reports, up to 30 s, so getting past here
    // shows the launch happened.
    json report = reports.next();

    // argv0 is compared with the canonical path, and the working directory must be that program's
    // own folder.
    const fs::path expected = fs::canonical(vrsim.driverFolder() / "apps" / "sorbel");
    EXPECT_EQ(report["argv0"], expected.string());
    EXPECT_EQ(report["args"], json::array({"--minimized", "two words", "a;b", "$(touch", marker + ")", "|cat"}));
    EXPECT_EQ(fs::path(report["cwd"].get<std::string>()), expected.parent_path());
    EXPECT_FALSE(fs::exists(marker));
    // The log must show the default path chosen, the command line with the args exactly as
    // configured, and the launch, all before the driver says it is initialised.
    expectInOrder(vrsim.log(), {"Default Sorbel app path: " + expected.string(),
                                "Launching Sorbel application: " + expected.string() + " " + args,
                                "ProcessLauncher: Successfully launched process",
                                "Sorbel application launched successfully", "Sorbel driver initialized successfully"});

    // Quitting vrsim runs the driver's cleanup: SIGTERM, a graceful end, then the HTTP server
    // stopping, in that order.
    ASSERT_EQ(vrsim.quit(), 0) << vrsim.log();
    expectInOrder(vrsim.log(), {"Sorbel driver cleaning up...", "Terminating Sorbel application...",
                                "ProcessLauncher: Sent SIGTERM to process, waiting for graceful termination",
                                "ProcessLauncher: Process terminated gracefully",
                                "Sorbel application terminated successfully", "Stopping HttpServer..."});
    // The pid comes from the program's report and is not this test's child, which is why
    // waitForProcessEnd watches it through a pidfd.
    EXPECT_TRUE(sorbel::testing::waitForProcessEnd(report["pid"].get<pid_t>(), std::chrono::seconds(5)));
}

TEST(AutoLaunch, RelativeAppPathIsTakenFromTheDriverFolder) {
    AppReports reports;
    // vrsim runs in the fixture's folder, where this relative path leads nowhere.
    VrsimProcess vrsim(withApp({{"appPath", "../../apps/other"}, {"appArgs", "--report " + reports.address()}},
                               {{"other", kApp}}));
    json report = reports.next();
    // The relative appPath must resolve to driverFolder()/apps/other, and because appPath was
    // given, no default path is looked up.
    EXPECT_EQ(report["argv0"], fs::canonical(vrsim.driverFolder() / "apps" / "other").string());
    EXPECT_THAT(vrsim.log(), Not(HasSubstr("Default Sorbel app path")));
}

TEST(AutoLaunch, ProgramIgnoringTheCloseRequestIsEndedByForceAtCleanup) {
    AppReports reports;
    // --ignore-term makes the program outlast SIGTERM, so cleanup must fall back to a forced end
    // and still report success before the HTTP server stops.
    VrsimProcess vrsim(withApp({{"autoLaunchApp", true}, {"appArgs", "--report " + reports.address() + " --ignore-term"}}));
    json report = reports.next();
    ASSERT_EQ(vrsim.quit(), 0) << vrsim.log();
    expectInOrder(vrsim.log(), {"ProcessLauncher: Sent SIGTERM to process, waiting for graceful termination",
                                "ProcessLauncher: Process did not terminate gracefully, forcing termination",
                                "ProcessLauncher: Process forcefully terminated",
                                "Sorbel application terminated successfully", "HttpServer stopped"});
    EXPECT_TRUE(sorbel::testing::waitForProcessEnd(report["pid"].get<pid_t>(), std::chrono::seconds(5)));
}

TEST(AutoLaunch, ProgramThatAlreadyEndedIsNotStoppedAgain) {
    AppReports reports;
    // --exit-now ends the program right after its report.
    VrsimProcess vrsim(withApp({{"appArgs", "--report " + reports.address() + " --exit-now"}}));
    json report = reports.next();
    // Waits for that end before quitting, so that cleanup finds the program already gone and sends
    // no SIGTERM.
    ASSERT_TRUE(sorbel::testing::waitForProcessEnd(report["pid"].get<pid_t>(), std::chrono::seconds(10)));
    ASSERT_EQ(vrsim.quit(), 0) << vrsim.log();
    expectInOrder(vrsim.log(), {"Terminating Sorbel application...", "Sorbel application already terminated",
                                "Stopping HttpServer..."});
    EXPECT_THAT(vrsim.log(), Not(HasSubstr("ProcessLauncher: Sent SIGTERM")));
}

TEST(AutoLaunch, MissingProgramOrLaunchSwitchedOffLeaveTheDriverRunning) {
    struct Case {
        json settings;
        std::vector<std::string> expected;
        std::vector<std::string> absent;
    };
    // Both cases name a path that does not exist and install no apps. With auto-launch unset, the
    // launch is tried, fails and is logged as a warning. With it switched off, no launch is tried.
    // In both cases the driver still initialises.
    const Case cases[] = {
        {{{"appPath", "/nonexistent/sorbel"}},
         {"Sorbel application not found at: /nonexistent/sorbel", "Warning: Failed to auto-launch Sorbel application",
          "Sorbel driver initialized successfully"},
         {"Launching Sorbel application"}},
        {{{"autoLaunchApp", false}, {"appPath", "/nonexistent/sorbel"}},
         {"Auto-launch is disabled in settings", "Sorbel driver initialized successfully"},
         {"Launching Sorbel application", "Warning: Failed to auto-launch", "not found"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings.dump());
        VrsimProcess vrsim(withApp(c.settings, {}));
        // Asked while vrsim is still running: the failed or skipped launch must leave the driver
        // in the running state.
        EXPECT_EQ(vrsim.command("state")["drivers"][0]["state"], "running");
        ASSERT_EQ(vrsim.quit(), 0);
        const std::string log = vrsim.log();
        // Unlike expectInOrder, the next search starts at the match itself, and a missing text
        // leaves the position where it was, so every missing line is reported, not just the first.
        std::size_t from = 0;
        for (const auto& text : c.expected) {
            std::size_t at = log.find(text, from);
            EXPECT_NE(at, std::string::npos) << text << "\n" << log;
            if (at != std::string::npos) from = at;
        }
        for (const auto& text : c.absent) {
            EXPECT_THAT(log, Not(HasSubstr(text)));
        }
        // Nothing was launched, so cleanup must not try to end a program.
        EXPECT_THAT(log, Not(HasSubstr("Terminating Sorbel application")));
    }
}

}  // namespace
}  // namespace sorbel::driver
