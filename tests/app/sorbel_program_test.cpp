// The built sorbel program from the outside: options, one instance a user, signals.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "fixtures/pulse_server.h"
#include "support/runtime_dir.h"
#include "support/temp_dir.h"
#include "support/child_process.h"
#include "support/eventually.h"

namespace sorbel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::eventually;
using testing::PulseServer;
using testing::StandardInput;
using testing::TempDir;

// SORBEL_PROGRAM is the built program's path, given at build time.
const fs::path kSorbel = SORBEL_PROGRAM;

// A private sound server with one headset-like source, and private configuration, runtime
// and VR folders, so nothing of the user's is touched and no real runtime is reached.
class SorbelProgram : public ::testing::Test {
protected:
    // Each test gets its own PulseServer with one 48 kHz stereo s16le source and a runtime folder
    // under the temp folder. The environment points configuration, runtime folder and vrsim socket
    // into that temp folder.
    void SetUp() override {
        // A server that fails to start fails the test here instead of throwing out of SetUp.
        ASSERT_NO_THROW(pulse = std::make_unique<PulseServer>());
        ASSERT_NO_THROW(pulse->addSource({"beyond_mic", "Beyond Microphone", "s16le", 48000, 2}));
        fs::path runtimeDir;
        ASSERT_NO_THROW(runtimeDir = testing::makeRuntimeDir(dir.path()));
        environment = {{"XDG_CONFIG_HOME", (dir / "config").string()},
                       {"XDG_RUNTIME_DIR", runtimeDir.string()},
                       {"SORBEL_VRSIM_SOCKET", (dir / "no-vrsim.sock").string()}};
    }

    std::unique_ptr<ChildProcess> start(std::vector<std::string> args, const std::string& logName,
                                        StandardInput input = StandardInput::Inherit) {
        // The program's path becomes the first argument, ahead of the options.
        args.insert(args.begin(), kSorbel.string());
        return std::make_unique<ChildProcess>(args, dir / logName, environment, input);
    }
    // As a person at a terminal runs it.
    int runToEnd(std::vector<std::string> args, std::string& output) {
        // With a terminal, unknown options end the run. With StandardInput::Nothing the same
        // option is only logged, as the next test shows.
        auto child = start(std::move(args), "once.log", StandardInput::Terminal);
        // -1 stands for no exit within 30 s.
        const auto code = child->waitForExit(30s);
        output = child->log();
        // Removed so that each case of a loop writes a fresh once.log.
        fs::remove(dir / "once.log");
        return code.value_or(-1);
    }

    TempDir dir;
    std::map<std::string, std::string> environment;
    std::unique_ptr<PulseServer> pulse;
};

TEST_F(SorbelProgram, OptionsThatEndAtOnceAnswerWithTheirExitCodes) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string output;
    };
    // Help, version and device listing exit 0, while an unknown option or a stray argument exits
    // 2.
    const std::vector<Case> cases = {
        {{"--help"}, 0, "--minimized"},
        {{"--version"}, 0, "sorbel "},
        {{"--list-devices"}, 0, "Beyond Microphone\n  id: beyond_mic\n  rate: 48000 Hz, channels: 2, bits: 16, default: yes"},
        {{"--frobnicate"}, 2, "sorbel: unknown option '--frobnicate'"},
        {{"--minimized", "extra"}, 2, "unknown option 'extra'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::string output;
        EXPECT_EQ(runToEnd(c.args, output), c.code);
        EXPECT_NE(output.find(c.output), std::string::npos) << output;
    }
}

TEST_F(SorbelProgram, UnknownOptionWithoutATerminalIsLoggedAndTheProgramStarts) {
    // How the driver starts it, with whatever its settings' "appArgs" say.
    auto sorbel = start({"--minimized", "--frobnicate"}, "unknown.log", StandardInput::Nothing);
    ASSERT_TRUE(eventually([&] { return sorbel->log().find("Application initialized") != std::string::npos; }))
        << sorbel->log();
    EXPECT_NE(sorbel->log().find("[WARN] Ignoring unknown option '--frobnicate'"), std::string::npos) << sorbel->log();
    sorbel->signal(SIGTERM);
    EXPECT_EQ(sorbel->waitForExit(10s), 0) << sorbel->log();
}

TEST_F(SorbelProgram, SecondStartAsksTheFirstToShowAndExits) {
    auto first = start({"--minimized"}, "first.log");
    ASSERT_TRUE(eventually([&] { return first->log().find("Application initialized") != std::string::npos; }))
        << first->log();
    std::string output;
    // The second start, with no options, as a person runs it from a terminal.
    EXPECT_EQ(runToEnd({}, output), 0);
    EXPECT_NE(output.find("Sorbel is already running"), std::string::npos) << output;
    // The second start must hand over and end without initializing the application.
    EXPECT_EQ(output.find("Application initialized"), std::string::npos) << output;
    EXPECT_TRUE(eventually([&] { return first->log().find("asked this instance to show") != std::string::npos; }))
        << first->log();
    first->signal(SIGTERM);
    EXPECT_EQ(first->waitForExit(10s), 0);

    // The lock goes with the process: the next start is the first again.
    auto next = start({"--minimized"}, "next.log");
    EXPECT_TRUE(eventually([&] { return next->log().find("Application initialized") != std::string::npos; }))
        << next->log();
}

// Signals the process ignores, from the kernel's own account of it.
std::uint64_t ignoredSignals(pid_t pid) {
    // /proc/<pid>/status has a SigIgn line: a hex mask in which bit n-1 stands for signal n. 0 is
    // returned when the line is not found.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigIgn:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    return 0;
}

TEST_F(SorbelProgram, AClosedLogPipeCannotEndIt) {
    auto program = start({"--minimized"}, "pipe.log");
    ASSERT_TRUE(eventually([&] { return program->log().find("Application initialized") != std::string::npos; }))
        << program->log();
    // Bit SIGPIPE-1 set means SIGPIPE is ignored, so writing to a closed log pipe cannot kill the
    // process.
    EXPECT_NE(ignoredSignals(program->pid()) & (std::uint64_t{1} << (SIGPIPE - 1)), 0u);
    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(10s), 0);
}

TEST_F(SorbelProgram, TerminationSignalsEndTheProgramAsExitDoesAndSaveItsSettings) {
    // Each signal starts from no configuration folder, so a config.json afterwards can only come
    // from this run's save.
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        fs::remove_all(dir / "config");
        auto sorbel = start({"--minimized"}, "signal.log");
        // Waits for capture, not just initialization, so the program is fully running when the
        // signal arrives.
        ASSERT_TRUE(eventually([&] { return sorbel->log().find("Audio capture started") != std::string::npos; }))
            << sorbel->log();
        sorbel->signal(signal);
        EXPECT_EQ(sorbel->waitForExit(10s), 0) << sorbel->log();
        EXPECT_TRUE(fs::exists(dir / "config" / "Sorbel" / "config.json")) << sorbel->log();
        EXPECT_NE(sorbel->log().find("Application shut down"), std::string::npos);
        fs::remove(dir / "signal.log");
    }
}

// A crash right after a save must find the new settings whole: their bytes are on disk before
// the file takes the old one's place. Read from the system calls of the real program's exit.
TEST_F(SorbelProgram, SavedSettingsAreOnDiskBeforeTheyTakeTheOldFilesPlace) {
    // system gives 0 only when the shell finds strace.
    ASSERT_EQ(std::system("command -v strace >/dev/null"), 0) << "strace is needed to watch the save";
    // LeakSanitizer cannot make its check in a process that is being traced.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanBefore = asan ? asan : "";
    // detect_leaks=0 is set in this process only around start(), and the earlier value is put back
    // right after.
    setenv("ASAN_OPTIONS", (asanBefore + ":detect_leaks=0").c_str(), 1);
    auto sorbel = start({"--minimized"}, "sync.log");
    if (asan) setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
    else unsetenv("ASAN_OPTIONS");
    ASSERT_TRUE(eventually([&] { return sorbel->log().find("Audio capture started") != std::string::npos; }))
        << sorbel->log();
    const fs::path trace = dir / "sync.trace";
    // -f follows all threads, -y prints each file descriptor's path (e.g. <.../config.json.tmp>),
    // -e keeps only sync and rename calls, and -p attaches to the running program.
    ChildProcess strace({"strace", "-f", "-y", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2", "-o",
                         trace.string(), "-p", std::to_string(sorbel->pid())},
                        dir / "strace.log");
    // Waits for strace to attach, so that the save on SIGTERM is traced.
    ASSERT_TRUE(eventually([&] { return strace.log().find("attached") != std::string::npos; })) << strace.log();
    sorbel->signal(SIGTERM);
    EXPECT_EQ(sorbel->waitForExit(10s), 0) << sorbel->log();
    EXPECT_EQ(strace.waitForExit(10s), 0) << strace.log();

    std::ifstream in(trace);
    std::string line;
    bool synced = false;
    bool renamed = false;
    while (std::getline(in, line)) {
        // A descriptor path ending in "config.json.tmp>" inside an fsync or fdatasync call;
        // "sync(" matches both.
        if (line.find("config.json.tmp>") != std::string::npos && line.find("sync(") != std::string::npos) synced = true;
        // The first rename that names the temporary file must come after its sync; the scan stops
        // there.
        if (line.find("rename") != std::string::npos && line.find("config.json.tmp") != std::string::npos) {
            renamed = true;
            EXPECT_TRUE(synced) << "renamed before its bytes were synced: " << line;
            break;
        }
    }
    EXPECT_TRUE(renamed) << sorbel->log();
}

// Without a runtime folder the lock goes to sorbel-UID in the temp folder, where anyone may
// have made that folder first; one instance must still run.
TEST_F(SorbelProgram, AForeignLockFolderInTheTempFolderStillLetsOnlyOneInstanceRun) {
    const fs::path temp = dir / "tmp";
    // The folder the program would use for its lock, made ahead of it with all permissions inside
    // a private TMPDIR.
    const fs::path planted = temp / ("sorbel-" + std::to_string(::getuid()));
    fs::create_directories(planted);
    fs::permissions(planted, fs::perms::all, fs::perm_options::replace);  // anyone may write there
    environment["XDG_RUNTIME_DIR"] = "";  // removed
    // Sends the program's temp folder into the test folder, where the planted folder is.
    environment["TMPDIR"] = temp.string();

    auto first = start({"--minimized"}, "first.log");
    ASSERT_TRUE(eventually([&] { return first->log().find("Audio capture started") != std::string::npos; }))
        << first->log();
    auto second = start({"--minimized"}, "second.log");
    // The second start finds the first, reports it and exits 0.
    EXPECT_EQ(second->waitForExit(30s), 0) << second->log();
    EXPECT_NE(second->log().find("Sorbel is already running"), std::string::npos) << second->log();
    // The planted folder stays empty: neither start put a lock or socket in it.
    EXPECT_TRUE(fs::is_empty(planted));
    first->signal(SIGTERM);
    EXPECT_EQ(first->waitForExit(10s), 0) << first->log();
}

TEST_F(SorbelProgram, WithoutARegisteredRuntimeItSaysSoAndKeepsListening) {
    // The client library beside the program finds no path registry.
    environment["VR_PATHREG_OVERRIDE"] = (dir / "no-registry.vrpath").string();
    auto sorbel = start({"--minimized"}, "no-runtime.log");
    ASSERT_TRUE(eventually([&] {
        const auto log = sorbel->log();
        return log.find("Audio capture started") != std::string::npos &&
               log.find("OpenVR runtime is not installed") != std::string::npos;
    })) << sorbel->log();
    // It keeps running after reporting the missing runtime.
    EXPECT_TRUE(sorbel->running()) << sorbel->log();
    sorbel->signal(SIGTERM);
    EXPECT_EQ(sorbel->waitForExit(10s), 0) << sorbel->log();
}

TEST_F(SorbelProgram, ConfigurationFolderThatCannotBeMadeIsReportedAndTheProgramStillEndsCleanly) {
    // A file where the configuration folder's parent should be.
    { std::ofstream(dir / "blocked") << "x"; }
    // The configuration folder would have to be made below a plain file, so making it fails.
    environment["XDG_CONFIG_HOME"] = (dir / "blocked").string();
    auto sorbel = start({"--minimized"}, "blocked.log");
    ASSERT_TRUE(eventually([&] { return sorbel->log().find("Application initialized") != std::string::npos; }))
        << sorbel->log();
    sorbel->signal(SIGTERM);
    EXPECT_EQ(sorbel->waitForExit(10s), 0) << sorbel->log();
    // The failed save is logged at ERROR level, yet the exit status is still 0.
    EXPECT_NE(sorbel->log().find("[ERROR] Could not save the configuration"), std::string::npos) << sorbel->log();
    EXPECT_NE(sorbel->log().find("Application shut down"), std::string::npos);
}

}  // namespace
}  // namespace sorbel::app
