// vrsim as a program: options, control commands, the dashboard model and misbehaving drivers,
// with a small test driver (no fixed ports involved).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>

#include "fixtures/vrsim_process.h"

extern char** environ;

namespace sorbel::vrsim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::sorbel::testing::VrsimOptions;
using ::sorbel::testing::VrsimProcess;
using ::testing::HasSubstr;

struct RunResult {
    int exitCode;
    std::string output;  // standard output and error together
};

RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), VrsimProcess::vrsimProgram().string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t pid;
    int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    RunResult result{-1, ""};
    if (error == 0) {
        char chunk[4096];
        ssize_t n;
        while ((n = read(out[0], chunk, sizeof(chunk))) > 0) result.output.append(chunk, static_cast<std::size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    close(out[0]);
    return result;
}

// A driver folder for the test driver.
class TestDriverFolder {
public:
    TestDriverFolder() {
        std::string pattern = (fs::temp_directory_path() / "vrsimtest-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        fs::create_directories(folder() / "bin" / "linux64");
        fs::create_directories(folder() / "resources" / "input");
        std::ofstream(folder() / "driver.vrdrivermanifest") << R"({"name": "vrsimtest"})";
        std::ofstream(folder() / "resources" / "input" / "profile.json") << "{}";
        fs::create_symlink(SORBEL_TEST_DRIVER, folder() / "bin" / "linux64" / "driver_vrsimtest.so");
    }
    ~TestDriverFolder() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path folder() const { return root_ / "vrsimtest"; }

private:
    fs::path root_;
};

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
    for (const char* text : {"--settings", "--control", "--client-socket", "--stdin", "--no-headset", "--pathreg", "external_drivers", "vrsim ctl",
                             "headset remove|return", "standby enter|leave", "dashboard show|hide", "devices",
                             "properties DEVICE", "inputs DEVICE", "quit"}) {
        EXPECT_THAT(help.output, HasSubstr(text));
    }
    EXPECT_EQ(run({"--bogus"}).exitCode, 2);
    EXPECT_EQ(run({"--settings"}).exitCode, 2);
    EXPECT_EQ(run({"ctl"}).exitCode, 2);

    TestDriverFolder driver;
    fs::path bad = driver.folder() / "bad.json";
    std::ofstream(bad) << "{ not json";
    RunResult badSettings = run({"--settings", bad.string(), "--control", (driver.folder() / "c.sock").string()});
    EXPECT_EQ(badSettings.exitCode, 1);
    EXPECT_THAT(badSettings.output, HasSubstr("not valid JSON"));
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(VrsimProgram, PathRegistryNamesTheRuntimeWhileItRunsAndIsRemovedAtExit) {
    TestDriverFolder driver;
    VrsimProcess vrsim(withTestDriver(driver));
    const json registry = json::parse(readFile(vrsim.pathRegistryFile()));
    const fs::path runtime = registry.at("runtime").at(0).get<std::string>();
    EXPECT_EQ(runtime, VrsimProcess::vrsimProgram().parent_path().parent_path().parent_path());
    EXPECT_TRUE(fs::is_regular_file(runtime / "bin" / "linux64" / "vrclient.so"));
    EXPECT_TRUE(fs::is_directory(registry.at("config").at(0).get<std::string>()));
    EXPECT_TRUE(fs::is_directory(registry.at("log").at(0).get<std::string>()));
    EXPECT_EQ(vrsim.quit(), 0);
    EXPECT_FALSE(fs::exists(vrsim.pathRegistryFile()));
}

TEST(VrsimProgram, LoadsTheRegistrysExternalDriversAndGivesTheRegistryBackAtExit) {
    TestDriverFolder driver;
    const fs::path prepared = driver.folder().parent_path() / "prepared.vrpath";
    const std::string original =
        json{{"version", 1}, {"runtime", json::array()}, {"external_drivers", {driver.folder().string()}}}.dump();
    std::ofstream(prepared) << original;
    VrsimOptions options;
    options.withSorbelDriver = false;
    options.settings = {{"driver_vrsimtest", json::object()}};
    options.files = {{"config/openvr/openvrpaths.vrpath", prepared}};
    VrsimProcess vrsim(options);

    const json devices = vrsim.command("devices")["devices"];
    EXPECT_TRUE(std::any_of(devices.begin(), devices.end(),
                            [](const json& device) { return device.value("serial", "") == "TEST_CONTROLLER"; }))
        << devices.dump();
    const json registry = json::parse(readFile(vrsim.pathRegistryFile()));
    EXPECT_EQ(registry.at("external_drivers"), json({driver.folder().string()}));
    EXPECT_EQ(registry.at("runtime").size(), 1u);
    EXPECT_EQ(vrsim.quit(), 0);
    EXPECT_EQ(readFile(vrsim.pathRegistryFile()), original);
}

TEST(VrsimProgram, HostsADriverAndKeepsItsDevicesPropertiesAndInputs) {
    TestDriverFolder driver;
    VrsimProcess vrsim(withTestDriver(driver, {{"flag", true}, {"text", "hello world"}, {"number", 42}}));
    json devices = vrsim.command("devices")["devices"];
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]["class"], "HMD");
    EXPECT_EQ(devices[1], json({{"index", 1}, {"serial", "TEST_CONTROLLER"}, {"class", "Controller"},
                                {"driver", "vrsimtest"}, {"active", true}, {"connected", true}}));
    json properties = vrsim.command("properties TEST_CONTROLLER")["properties"];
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
    EXPECT_EQ(vrsim.command("properties 7")["ok"], false);
    EXPECT_EQ(vrsim.command("frobnicate")["ok"], false);
    EXPECT_EQ(vrsim.command("press TEST_CONTROLLER /input/nothing/click")["ok"], false);
}

TEST(VrsimProgram, DashboardFollowsSystemClicksAndCountsTriggerSelections) {
    TestDriverFolder driver;
    VrsimProcess vrsim(withTestDriver(driver));
    auto state = [&] { return vrsim.command("state"); };
    EXPECT_TRUE(vrsim.command("click TEST_CONTROLLER trigger")["ok"]);
    EXPECT_EQ(state()["selections"], 0);
    EXPECT_TRUE(vrsim.command("press TEST_CONTROLLER system")["ok"]);
    EXPECT_FALSE(state()["dashboard"].get<bool>());  // a press alone is no click
    EXPECT_TRUE(vrsim.command("release TEST_CONTROLLER system")["ok"]);
    EXPECT_TRUE(state()["dashboard"].get<bool>());
    EXPECT_TRUE(vrsim.command("click 1 /input/trigger/click")["ok"]);
    EXPECT_EQ(state()["selections"], 1);
    EXPECT_FALSE(vrsim.command("dashboard hide")["dashboard"].get<bool>());
    EXPECT_TRUE(vrsim.command("dashboard show")["dashboard"].get<bool>());
    EXPECT_TRUE(vrsim.command("click 1 system")["ok"]);
    EXPECT_FALSE(state()["dashboard"].get<bool>());
    json trigger = vrsim.command("inputs 1")["inputs"][1];
    EXPECT_EQ(trigger["presses"], 2);
    EXPECT_EQ(trigger["releases"], 2);

    EXPECT_FALSE(vrsim.command("headset remove")["headset"].get<bool>());
    EXPECT_FALSE(vrsim.command("devices")["devices"][0]["connected"].get<bool>());
    EXPECT_TRUE(vrsim.command("headset return")["headset"].get<bool>());
    EXPECT_TRUE(vrsim.command("devices")["devices"][0]["connected"].get<bool>());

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
    const Case cases[] = {
        {"fail-init", 200, "Init returned error 200", false},
        {"throw-init", 200, "Init threw: init exploded", false},
        {"throw-frame", 200, "RunFrame threw: frame exploded", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TestDriverFolder driver;
        VrsimProcess vrsim(withTestDriver(driver, {{"mode", c.mode}}));
        ASSERT_TRUE(vrsim.command("wait-frames 5")["ok"].get<bool>());
        json entry = vrsim.command("state")["drivers"][0];
        EXPECT_EQ(entry["state"], "failed");
        EXPECT_EQ(entry["error"], c.error);
        EXPECT_EQ(entry["message"], c.message);
        EXPECT_EQ(vrsim.quit(), 0) << vrsim.log();
        EXPECT_EQ(vrsim.log().find("test driver cleanup") != std::string::npos, c.cleanedUp);
    }
    // A device whose Activate throws stays inactive; the driver goes on.
    TestDriverFolder driver;
    VrsimProcess vrsim(withTestDriver(driver, {{"mode", "throw-activate"}}));
    EXPECT_FALSE(vrsim.command("devices")["devices"][1]["active"].get<bool>());
    EXPECT_EQ(vrsim.command("state")["drivers"][0]["state"], "running");
    EXPECT_EQ(vrsim.quit(), 0);
}

TEST(VrsimProgram, SigtermQuitsInOrderAndTheControlSocketIsExclusive) {
    TestDriverFolder driver;
    VrsimProcess vrsim(withTestDriver(driver));

    RunResult second = run({"--control", vrsim.controlPath(), driver.folder().string()});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_THAT(second.output, HasSubstr("another vrsim is listening"));

    RunResult ctl = run({"ctl", "--control", vrsim.controlPath(), "dashboard", "show"});
    EXPECT_EQ(ctl.exitCode, 0);
    EXPECT_THAT(ctl.output, HasSubstr("\"dashboard\":true"));
    EXPECT_EQ(run({"ctl", "--control", vrsim.controlPath(), "properties", "99"}).exitCode, 1);

    ASSERT_EQ(kill(vrsim.pid(), SIGTERM), 0);
    EXPECT_EQ(vrsim.waitForExit(std::chrono::seconds(30)), 0);
    const std::string log = vrsim.log();
    auto quitAt = log.find("vrsim: quit event sent");
    auto deactivateAt = log.find("test device deactivated");
    auto cleanupAt = log.find("test driver cleanup");
    ASSERT_NE(quitAt, std::string::npos) << log;
    EXPECT_LT(quitAt, deactivateAt);
    EXPECT_LT(deactivateAt, cleanupAt);
    EXPECT_NE(cleanupAt, std::string::npos);
    EXPECT_FALSE(fs::exists(vrsim.controlPath()));
}

}  // namespace
}  // namespace sorbel::vrsim
