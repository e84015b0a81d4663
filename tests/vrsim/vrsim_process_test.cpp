// vrsim as a program: options, control commands, the dashboard model and misbehaving drivers,
// with a small test driver (no fixed ports involved).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <fstream>

#include "fixtures/vrsim_process.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

// The current environment, passed unchanged to each spawned vrsim.
extern char** environ;

namespace sorbel::vrsim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::sorbel::testing::VrsimOptions;
using ::sorbel::testing::VrsimProcess;
using ::sorbel::testing::readFile;
using ::testing::HasSubstr;

// The outcome of one run of the vrsim program to its end.
struct RunResult {
    int exitCode;
    std::string output;  // standard output and error together
};

// Runs vrsim with ARGS to completion and returns its exit code and everything it wrote; a failed
// spawn gives exit code -1 and no output.
RunResult run(std::vector<std::string> args) {
    // argv[0] is the program's full path, which posix_spawn also uses as the file to run.
    args.insert(args.begin(), VrsimProcess::vrsimProgram().string());
    std::vector<char*> argv;
    // The pointers point into the strings of args, which outlive the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child. The dup2 copies onto 1 and 2 are new
    // descriptors without that flag, so only they survive exec.
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t pid;
    int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed, or the read below would never see end of file.
    close(out[1]);
    RunResult result{-1, ""};
    if (error == 0) {
        char chunk[4096];
        ssize_t n;
        while ((n = read(out[0], chunk, sizeof(chunk))) > 0) result.output.append(chunk, static_cast<std::size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
        // A death by signal is reported as 128 plus the signal number, so SIGKILL, signal 9, gives
        // 137.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    close(out[0]);
    return result;
}

// A driver folder for the test driver.
class TestDriverFolder {
public:
    // Builds a minimal vrsimtest folder in a temporary root: the manifest, an input profile for
    // the driver's resource lookup, and the library.
    TestDriverFolder() {
        fs::create_directories(folder() / "bin" / "linux64");
        fs::create_directories(folder() / "resources" / "input");
        std::ofstream(folder() / "driver.vrdrivermanifest") << R"({"name": "vrsimtest"})";
        std::ofstream(folder() / "resources" / "input" / "profile.json") << "{}";
        // A link to the built library rather than a copy of it.
        fs::create_symlink(SORBEL_TEST_DRIVER, folder() / "bin" / "linux64" / "driver_vrsimtest.so");
    }
    fs::path folder() const { return root_ / "vrsimtest"; }

private:
    sorbel::testing::TempDir root_;
};

// The given settings become the whole driver_vrsimtest section, and with the sorbel driver off
// this is the only driver folder loaded.
VrsimOptions withTestDriver(const TestDriverFolder& driver, json settings = json::object()) {
    VrsimOptions options;
    options.withSorbelDriver = false;
    options.extraDriverFolders = {driver.folder()};
    options.settings = {{"driver_vrsimtest", settings}};
    return options;
}

TEST(VrsimProgram, HelpDocumentsTheControlInterfaceAndUsageErrorsExitWith2) {
    RunResult help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // Each option and control command the help must name.
    for (const char* text : {"--settings", "--control", "--client-socket", "--stdin", "--no-headset", "--pathreg", "external_drivers", "vrsim ctl",
                             "headset remove|return", "standby enter|leave", "dashboard show|hide", "devices",
                             "properties DEVICE", "inputs DEVICE", "quit"}) {
        EXPECT_THAT(help.output, HasSubstr(text));
    }
    // Usage errors exit with code 2: an unknown option, --settings without its value, and ctl
    // without a command.
    EXPECT_EQ(run({"--bogus"}).exitCode, 2);
    EXPECT_EQ(run({"--settings"}).exitCode, 2);
    EXPECT_EQ(run({"ctl"}).exitCode, 2);

    TestDriverFolder driver;
    fs::path bad = driver.folder() / "bad.json";
    std::ofstream(bad) << "{ not json";
    // A settings file that does not parse ends the program with exit code 1, and the output says
    // why.
    RunResult badSettings = run({"--settings", bad.string(), "--control", (driver.folder() / "c.sock").string()});
    EXPECT_EQ(badSettings.exitCode, 1);
    EXPECT_THAT(badSettings.output, HasSubstr("not valid JSON"));
}

TEST(VrsimProgram, PathRegistryNamesTheRuntimeWhileItRunsAndIsRemovedAtExit) {
    TestDriverFolder driver;
    VrsimProcess vrsim(withTestDriver(driver));
    // vrsim writes a registry while it runs. Its runtime entry is the folder three levels above
    // the program, so a program at R/a/b/vrsim gives R.
    const json registry = json::parse(readFile(vrsim.pathRegistryFile()));
    const fs::path runtime = registry.at("runtime").at(0).get<std::string>();
    EXPECT_EQ(runtime, VrsimProcess::vrsimProgram().parent_path().parent_path().parent_path());
    EXPECT_TRUE(fs::is_regular_file(runtime / "bin" / "linux64" / "vrclient.so"));
    EXPECT_TRUE(fs::is_directory(registry.at("config").at(0).get<std::string>()));
    EXPECT_TRUE(fs::is_directory(registry.at("log").at(0).get<std::string>()));
    EXPECT_EQ(vrsim.quit(), 0);
    // Quitting removes the registry vrsim wrote.
    EXPECT_FALSE(fs::exists(vrsim.pathRegistryFile()));
}

TEST(VrsimProgram, LoadsTheExternalDriversOfTheRegistryProgramsFindAndLeavesThatRegistryAlone) {
    TestDriverFolder driver;
    // A registry prepared beforehand and handed over through VR_PATHREG_OVERRIDE; it names this
    // driver's folder as an external driver and lists no runtime.
    const fs::path prepared = driver.folder().parent_path() / "prepared.vrpath";
    const std::string original =
        json{{"version", 1}, {"runtime", json::array()}, {"external_drivers", {driver.folder().string()}}}.dump();
    std::ofstream(prepared) << original;
    VrsimOptions options;
    options.withSorbelDriver = false;
    options.settings = {{"driver_vrsimtest", json::object()}};
    options.environment = {{"VR_PATHREG_OVERRIDE", prepared.string()}};
    // No extraDriverFolders are given, so the test driver can only come from the prepared
    // registry.
    VrsimProcess vrsim(options);

    const json devices = vrsim.command("devices")["devices"];
    EXPECT_TRUE(std::any_of(devices.begin(), devices.end(),
                            [](const json& device) { return device.value("serial", "") == "TEST_CONTROLLER"; }))
        << devices.dump();
    const json registry = json::parse(readFile(vrsim.pathRegistryFile()));
    // vrsim's own registry carries the same external drivers and exactly one runtime.
    EXPECT_EQ(registry.at("external_drivers"), json({driver.folder().string()}));
    EXPECT_EQ(registry.at("runtime").size(), 1u);
    // The prepared file is compared byte for byte, both while vrsim runs and after it quits.
    EXPECT_EQ(readFile(prepared), original);
    EXPECT_EQ(vrsim.quit(), 0);
    EXPECT_EQ(readFile(prepared), original);
    EXPECT_FALSE(fs::exists(vrsim.pathRegistryFile()));
}

// What lies at a path, as `ls -l` and `cat` would tell: kind, mode, link target and bytes.
struct Snapshot {
    // One of "missing", "link", "file", "fifo" or "other".
    std::string kind;
    // Permission bits, including the set-id and sticky bits, masked with 07777.
    unsigned mode = 0;
    std::string link;
    std::string bytes;
    // Defaulted, so every field takes part in the comparison.
    bool operator==(const Snapshot&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Snapshot& s) {
    // The mode is printed in octal and the bytes only by count, which keeps failure messages
    // short.
    return out << s.kind << " mode " << std::oct << s.mode << std::dec << " link '" << s.link << "' " << s.bytes.size()
               << " bytes";
}

Snapshot snapshotOf(const fs::path& path) {
    Snapshot s;
    struct stat st {};
    // lstat does not follow a link, so a link is seen as itself and a missing path is reported as
    // missing.
    if (lstat(path.c_str(), &st) != 0) return {"missing", 0, {}, {}};
    s.mode = st.st_mode & 07777;
    if (S_ISLNK(st.st_mode)) {
        s.kind = "link";
        s.link = fs::read_symlink(path).string();
        struct stat target {};
        // A link takes its target's mode when the target exists; otherwise it keeps the link's own
        // mode.
        if (stat(path.c_str(), &target) == 0) s.mode = target.st_mode & 07777;
    } else if (S_ISREG(st.st_mode)) {
        s.kind = "file";
    } else if (S_ISFIFO(st.st_mode)) {
        // Returns before reading, because opening a FIFO for reading would wait for a writer.
        return {"fifo", s.mode, {}, {}};
    } else {
        // Folders and anything else are not read either.
        return {"other", s.mode, {}, {}};
    }
    // Reading follows a link, so a link's bytes are its target's; a file that cannot be opened
    // leaves bytes empty.
    std::ifstream in(path, std::ios::binary);
    s.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return s;
}

// Starts vrsim on FILE; when it runs anyway, it is killed outright, as a crash or kill -9 would.
// The exit code and log of a vrsim that ended by itself, or -1.
std::pair<int, std::string> startAndKill(const TestDriverFolder& driver, const fs::path& file) {
    // The path registry is set to FILE; everything else comes from withTestDriver.
    VrsimOptions options = withTestDriver(driver);
    options.pathRegistry = file;
    try {
        // The constructor throws when vrsim ends while starting, so reaching the next line means
        // it ran.
        VrsimProcess vrsim(options);
        vrsim.killOutright();
        vrsim.waitForExit(std::chrono::seconds(10));
        return {-1, vrsim.log()};
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        // 1 only for a vrsim that exited with code 1 and -2 for any other failure to start; the
        // exception's message stands as the output.
        return {what.find("(exit 1)") != std::string::npos ? 1 : -2, what};
    }
}

TEST(VrsimPathRegistry, ARegistryVrsimDidNotWriteIsRefusedAndLeftByteForByteModeAndLinkAsItWas) {
    TestDriverFolder driver;
    const fs::path dir = driver.folder().parent_path() / "registries";
    fs::create_directories(dir);
    // A registry in the runtime's format with no vrsim entry, written as if by someone else.
    const std::string someones = json{{"jsonid", "vrpathreg"},
                                      {"version", 1},
                                      {"runtime", {"/opt/runtime"}},
                                      {"config", {"/home/user/.local/share/runtime/config"}},
                                      {"log", {"/home/user/.local/share/runtime/logs"}},
                                      {"external_drivers", {"/opt/drivers/one"}}}
                                     .dump(1, '\t');
    // Writes TEXT at NAME in the registries folder and sets its mode exactly.
    auto file = [&](const std::string& name, const std::string& text, fs::perms mode) {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary) << text;
        fs::permissions(path, mode);
        return path;
    };
    const auto rw = fs::perms::owner_read | fs::perms::owner_write;
    const auto shared = rw | fs::perms::group_read | fs::perms::others_read;
    struct Case {
        const char* what;
        std::function<fs::path()> make;
        const char* says;
    };
    // Each case makes one path and names the reason vrsim must give when it refuses it.
    const Case cases[] = {
        {"someone's registry", [&] { return file("someones.vrpath", someones, shared); }, "vrsim did not write it"},
        {"a registry of mode 0600", [&] { return file("private.vrpath", someones, rw); }, "vrsim did not write it"},
        {"a link to a registry",
         [&] {
             // The link's target is a real registry file, which stays in the folder and appears in
             // the listing at the end.
             const fs::path target = file("target.vrpath", someones, rw);
             fs::create_symlink(target, dir / "link.vrpath");
             return dir / "link.vrpath";
         },
         "is a link"},
        {"an unreadable file", [&] { return file("unreadable.vrpath", someones, fs::perms::none); }, "vrsim leaves it"},
        {"a file that is not JSON", [&] { return file("broken.vrpath", "{ \"runtime\": [", shared); }, "not valid JSON"},
        {"a FIFO",
         [&] {
             // Made with mkfifo, so snapshotOf records it without ever opening it.
             EXPECT_EQ(mkfifo((dir / "fifo.vrpath").c_str(), 0600), 0);
             return dir / "fifo.vrpath";
         },
         "not a regular file"},
        {"a folder",
         [&] {
             fs::create_directory(dir / "folder.vrpath");
             return dir / "folder.vrpath";
         },
         "not a regular file"},
        {"the registry of a vrsim that runs",
         [&] {
             // This test's own process id: its program's name begins with "vrsim".
             return file("running.vrpath",
                         json{{"runtime", {"/x"}}, {"vrsim", {{"pid", getpid()}, {"client_socket", "/x/s"}}}}.dump(),
                         shared);
         },
         "is in use by vrsim (process"},
    };
    for (const auto& c : cases) {
        // Each case's path is made just before its own run.
        const fs::path path = c.make();
        const Snapshot before = snapshotOf(path);
        // The snapshot is taken before vrsim starts, so any change to the bytes, mode, kind or
        // link target fails the comparison below.
        const auto [code, output] = startAndKill(driver, path);
        EXPECT_EQ(code, 1) << c.what << "\n" << output;
        EXPECT_THAT(output, HasSubstr(c.says)) << c.what;
        // Every refusal also tells the user how to proceed.
        EXPECT_THAT(output, HasSubstr("Give --pathreg a file that does not exist")) << c.what;
        EXPECT_EQ(snapshotOf(path), before) << c.what;
        if (fs::is_symlink(path)) {
            EXPECT_EQ(snapshotOf(fs::read_symlink(path)), snapshotOf(dir / "target.vrpath"));
        }
    }
    // Lists the folder afterwards, so any file added, a temporary one for instance, or any file
    // removed shows up.
    const std::vector<std::string> leftOver = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }();
    EXPECT_EQ(leftOver, (std::vector<std::string>{"broken.vrpath", "fifo.vrpath", "folder.vrpath", "link.vrpath",
                                                  "private.vrpath", "running.vrpath", "someones.vrpath",
                                                  "target.vrpath", "unreadable.vrpath"}));
}

TEST(VrsimPathRegistry, TheRegistryOfAKilledVrsimIsTakenOverByTheNextAndRemovedAtItsQuit) {
    TestDriverFolder driver;
    const fs::path file = driver.folder().parent_path() / "run.vrpath";
    VrsimOptions options = withTestDriver(driver);
    // Both processes get this same path, so the second finds what the first left.
    options.pathRegistry = file;
    {
        VrsimProcess first(options);
        // The registry records the pid of the vrsim that wrote it.
        EXPECT_EQ(json::parse(readFile(file))["vrsim"]["pid"], first.pid());
        first.killOutright();
        // A kill leaves the registry behind, as the next line checks.
        EXPECT_EQ(first.waitForExit(std::chrono::seconds(10)), VrsimProcess::kKilledExitCode);
    }
    ASSERT_TRUE(fs::exists(file));
    VrsimProcess second(options);
    // The second vrsim takes the file over and logs that it found one left behind.
    EXPECT_EQ(json::parse(readFile(file))["vrsim"]["pid"], second.pid());
    EXPECT_THAT(second.log(), HasSubstr("was left behind by vrsim process"));
    EXPECT_EQ(second.quit(), 0);
    EXPECT_FALSE(fs::exists(file));
}

TEST(VrsimPathRegistry, ALinkPlantedWhereATemporaryFileMightGoIsNotWrittenThrough) {
    TestDriverFolder driver;
    const fs::path dir = driver.folder().parent_path();
    const fs::path file = dir / "new.vrpath";
    const fs::path victim = dir / "victim";
    std::ofstream(victim) << "keep me";
    // Links at the names a temporary file of the next processes' ids would take.
    int last = 0;
    // The kernel's last allocated process id; the processes spawned next take ids just above it.
    std::ifstream("/proc/sys/kernel/ns_last_pid") >> last;
    ASSERT_GT(last, 0);
    for (int pid = last + 1; pid <= last + 300; ++pid)
        fs::create_symlink(victim, file.string() + ".tmp" + std::to_string(pid));
    VrsimOptions options = withTestDriver(driver);
    options.pathRegistry = file;
    VrsimProcess vrsim(options);
    // The victim keeps its text and the registry is a regular file, not a link, so nothing was
    // written through the links.
    EXPECT_EQ(readFile(victim), "keep me");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(vrsim.quit(), 0);
    EXPECT_EQ(readFile(victim), "keep me");
}

TEST(VrsimProgram, HostsADriverAndKeepsItsDevicesPropertiesAndInputs) {
    TestDriverFolder driver;
    // flag, text and number are keys the test driver reads in Init; unset is not given.
    VrsimProcess vrsim(withTestDriver(driver, {{"flag", true}, {"text", "hello world"}, {"number", 42}}));
    json devices = vrsim.command("devices")["devices"];
    // The headset and the test controller.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]["class"], "HMD");
    // The controller's full record, compared whole.
    EXPECT_EQ(devices[1], json({{"index", 1}, {"serial", "TEST_CONTROLLER"}, {"class", "Controller"},
                                {"driver", "vrsimtest"}, {"active", true}, {"connected", true}}));
    json properties = vrsim.command("properties TEST_CONTROLLER")["properties"];
    // Only the two properties the test driver set: the model number and the role hint.
    ASSERT_EQ(properties.size(), 2u);
    EXPECT_EQ(properties[0]["value"], "test model");
    EXPECT_EQ(properties[1]["name"], "Prop_ControllerRoleHint_Int32");
    EXPECT_EQ(properties[1]["value"], 3);
    json inputs = vrsim.command("inputs 1")["inputs"];
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[1]["path"], "/input/trigger/click");

    const std::string log = vrsim.log();
    // Settings: a set key answers its value, a key of another type error 3, an unset key 5.
    for (const char* line : {"bool flag = true error 0", "string flag = '' error 3", "bool text = false error 3",
                             "string text = 'hello w' error 0", "bool unset = false error 5",
                             "string unset = '' error 5"}) {
        EXPECT_THAT(log, HasSubstr("[driver vrsimtest] " + std::string(line)));
    }
    // Numbers, the older input version and reading back what the driver stored.
    for (const char* line : {"int number = 42 error 0", "float number = 42.000000 error 0", "input 003 same error 0",
                             "read model 'test model' tag 5 error 0"}) {
        EXPECT_THAT(log, HasSubstr("[driver vrsimtest] " + std::string(line)));
    }
    EXPECT_THAT(log, HasSubstr("resource " + (driver.folder() / "resources" / "input" / "profile.json").string()));
    EXPECT_THAT(log, HasSubstr("escaping resource ''"));
    // An unknown device, an unknown command and an unknown input path each answer ok false.
    EXPECT_EQ(vrsim.command("properties 7")["ok"], false);
    EXPECT_EQ(vrsim.command("frobnicate")["ok"], false);
    EXPECT_EQ(vrsim.command("press TEST_CONTROLLER /input/nothing/click")["ok"], false);
}

TEST(VrsimProgram, DashboardFollowsSystemClicksAndCountsTriggerSelections) {
    TestDriverFolder driver;
    VrsimProcess vrsim(withTestDriver(driver));
    auto state = [&] { return vrsim.command("state"); };
    // The dashboard starts hidden, and a trigger click while it is hidden counts no selection.
    EXPECT_TRUE(vrsim.command("click TEST_CONTROLLER trigger")["ok"]);
    EXPECT_EQ(state()["selections"], 0);
    EXPECT_TRUE(vrsim.command("press TEST_CONTROLLER system")["ok"]);
    EXPECT_FALSE(state()["dashboard"].get<bool>());  // a press alone is no click
    EXPECT_TRUE(vrsim.command("release TEST_CONTROLLER system")["ok"]);
    // The release completes the click, and the click shows the dashboard.
    EXPECT_TRUE(state()["dashboard"].get<bool>());
    // A device index and a full input path work as well as a serial and a short name; with the
    // dashboard shown, this trigger click counts as a selection.
    EXPECT_TRUE(vrsim.command("click 1 /input/trigger/click")["ok"]);
    EXPECT_EQ(state()["selections"], 1);
    // Each dashboard command answers with the new state.
    EXPECT_FALSE(vrsim.command("dashboard hide")["dashboard"].get<bool>());
    EXPECT_TRUE(vrsim.command("dashboard show")["dashboard"].get<bool>());
    // A second system click hides the dashboard again.
    EXPECT_TRUE(vrsim.command("click 1 system")["ok"]);
    EXPECT_FALSE(state()["dashboard"].get<bool>());
    json trigger = vrsim.command("inputs 1")["inputs"][1];
    // Two trigger clicks in all, each a press and a release, whether or not they counted as
    // selections.
    EXPECT_EQ(trigger["presses"], 2);
    EXPECT_EQ(trigger["releases"], 2);

    // Removing the headset marks device 0 disconnected, and returning it marks it connected again.
    EXPECT_FALSE(vrsim.command("headset remove")["headset"].get<bool>());
    EXPECT_FALSE(vrsim.command("devices")["devices"][0]["connected"].get<bool>());
    EXPECT_TRUE(vrsim.command("headset return")["headset"].get<bool>());
    EXPECT_TRUE(vrsim.command("devices")["devices"][0]["connected"].get<bool>());

    // Entering standby reaches the driver's device, whose EnterStandby logs, and frames still
    // advance afterwards.
    EXPECT_TRUE(vrsim.command("standby enter")["standby"].get<bool>());
    EXPECT_THAT(vrsim.log(), HasSubstr("test device standby"));
    EXPECT_GE(vrsim.command("wait-frames 2")["frame"].get<int>(), 2);
}

TEST(VrsimProgram, MisbehavingDriversAreReportedNotFatal) {
    struct Case {
        const char* mode;
        int error;
        const char* message;
        bool cleanedUp;
    };
    // A failed Init and a throw from Init both give error 200, and so does a throw from RunFrame;
    // only that last driver got past Init, so only it is cleaned up.
    const Case cases[] = {
        {"fail-init", 200, "Init returned error 200", false},
        {"throw-init", 200, "Init threw: init exploded", false},
        {"throw-frame", 200, "RunFrame threw: frame exploded", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TestDriverFolder driver;
        VrsimProcess vrsim(withTestDriver(driver, {{"mode", c.mode}}));
        // Five frames give throw-frame its third frame.
        ASSERT_TRUE(vrsim.command("wait-frames 5")["ok"].get<bool>());
        json entry = vrsim.command("state")["drivers"][0];
        EXPECT_EQ(entry["state"], "failed");
        EXPECT_EQ(entry["error"], c.error);
        EXPECT_EQ(entry["message"], c.message);
        EXPECT_EQ(vrsim.quit(), 0) << vrsim.log();
        // Cleanup is expected only for a driver whose Init succeeded.
        EXPECT_EQ(vrsim.log().find("test driver cleanup") != std::string::npos, c.cleanedUp);
    }
    // A device whose Activate throws stays inactive; the driver goes on.
    TestDriverFolder driver;
    VrsimProcess vrsim(withTestDriver(driver, {{"mode", "throw-activate"}}));
    // Index 1 is the test controller, added in Init before its Activate threw.
    EXPECT_FALSE(vrsim.command("devices")["devices"][1]["active"].get<bool>());
    EXPECT_EQ(vrsim.command("state")["drivers"][0]["state"], "running");
    EXPECT_EQ(vrsim.quit(), 0);
}

TEST(VrsimProgram, SigtermQuitsInOrderAndTheControlSocketIsExclusive) {
    TestDriverFolder driver;
    VrsimProcess vrsim(withTestDriver(driver));

    // A second vrsim started on a control path already in use fails with exit code 1.
    RunResult second = run({"--control", vrsim.controlPath(), driver.folder().string()});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_THAT(second.output, HasSubstr("another vrsim is listening"));

    // ctl sends one command and prints the JSON reply; a command that answers ok false, such as
    // one naming an unknown device, gives exit code 1.
    RunResult ctl = run({"ctl", "--control", vrsim.controlPath(), "dashboard", "show"});
    EXPECT_EQ(ctl.exitCode, 0);
    EXPECT_THAT(ctl.output, HasSubstr("\"dashboard\":true"));
    EXPECT_EQ(run({"ctl", "--control", vrsim.controlPath(), "properties", "99"}).exitCode, 1);

    // SIGTERM ends vrsim the way quit does: exit code 0 and the order of log lines checked below.
    ASSERT_EQ(kill(vrsim.pid(), SIGTERM), 0);
    EXPECT_EQ(vrsim.waitForExit(std::chrono::seconds(30)), 0);
    const std::string log = vrsim.log();
    auto quitAt = log.find("vrsim: quit event sent");
    auto deactivateAt = log.find("test device deactivated");
    auto cleanupAt = log.find("test driver cleanup");
    ASSERT_NE(quitAt, std::string::npos) << log;
    // The quit event goes out before any device is deactivated, and devices are deactivated before
    // the driver's Cleanup.
    EXPECT_LT(quitAt, deactivateAt);
    EXPECT_LT(deactivateAt, cleanupAt);
    EXPECT_NE(cleanupAt, std::string::npos);
    // The control socket is removed at exit.
    EXPECT_FALSE(fs::exists(vrsim.controlPath()));
}

}  // namespace
}  // namespace sorbel::vrsim
