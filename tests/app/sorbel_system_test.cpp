// The whole system on real parts: a private sound server with a real-time source named like a
// headset microphone, the trained profile, vrsim hosting the built driver, and the built
// sorbel program, launched by the driver or by hand.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

#include "fixtures/pulse_server.h"
#include "fixtures/vrsim_process.h"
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
using testing::TempDir;
using testing::VrsimOptions;
using testing::VrsimProcess;

const fs::path kSorbel = SORBEL_PROGRAM;
const fs::path kEval = SORBEL_EVAL_PROGRAM;
constexpr const char* kFeedSink = testing::PulseServer::kFeedSink;

int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// A noise recording and the profile sorbel-eval trains from it, shared by the tests.
class SorbelSystem : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        files = std::make_unique<TempDir>();
        std::string out;
        const fs::path log = *files / "tool.log";
        ASSERT_EQ(testing::runToEnd({"/usr/bin/sox", "-q", "-R", "-n", "-r", "48000", "-c", "1", "-b", "16",
                                     (*files / "training.wav").string(), "synth", "3", "brownnoise", "vol", "0.9"},
                                    log, out),
                  0)
            << "sox is needed to make the noise: " << out;
        // Half a second of quiet, a second of noise, half a second of quiet.
        ASSERT_EQ(testing::runToEnd({"/usr/bin/sox", "-q", "-R", "-n", "-r", "48000", "-c", "1", "-b", "16",
                                     take().string(), "synth", "1", "brownnoise", "vol", "0.9", "pad", "0.5", "0.5"},
                                    log, out),
                  0)
            << out;
        ASSERT_EQ(testing::runToEnd({kEval.string(), "train", (*files / "training.wav").string(), "-o",
                                     profile().string()},
                                    log, out),
                  0)
            << out;
    }
    static void TearDownTestSuite() { files.reset(); }
    static fs::path take() { return *files / "take.wav"; }
    static fs::path profile() { return *files / "training_data.bin"; }

    void SetUp() override {
        // A clocked capture source: the monitor of a null sink, remapped so it is not a monitor.
        ASSERT_NO_THROW(pulse = std::make_unique<PulseServer>("Beyond Microphone"));
        ASSERT_NO_THROW(runtimeDir = testing::makeRuntimeDir(dir.path()));
        socket = dir / "vrsim-client.sock";
        // The single-instance lock and vrsim's client socket stay in this test's folder,
        // also for the programs vrsim starts.
        ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        ::setenv("SORBEL_VRSIM_SOCKET", socket.c_str(), 1);
    }

    // vrsim hosting the built driver, with the program and the trained profile in place;
    // autoLaunch: whether the driver starts the program.
    std::unique_ptr<VrsimProcess> startVrsim(bool autoLaunch) {
        VrsimOptions options;
        // A word the program does not know, as a typo in the runtime's settings would give it.
        options.settings = {{"driver_sorbel", {{"autoLaunchApp", autoLaunch}, {"appArgs", "--minimised"}}}};
        options.apps = {{"sorbel", kSorbel}};
        options.files = {{"config/Sorbel/training_data.bin", profile()}};
        options.extraArgs = {"--client-socket", socket.string()};
        auto vrsim = std::make_unique<VrsimProcess>(options);
        return vrsim;
    }

    // The program the driver launched listens, and is connected to the driver and the dashboard.
    static ::testing::AssertionResult launchedProgramIsReady(const VrsimProcess& vrsim) {
        const bool ready = eventually([&] {
            const auto log = vrsim.log();
            return log.find("Audio capture started") != std::string::npos &&
                   log.find("Connected to Sorbel driver on port") != std::string::npos &&
                   log.find("Dashboard manager connected") != std::string::npos;
        }, 20s);
        if (ready) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << vrsim.log();
    }

    void play() {
        std::string out;
        ASSERT_EQ(testing::runToEnd({"/usr/bin/paplay", std::string("--device=") + kFeedSink, take().string()},
                                    dir / "paplay.log", out),
                  0)
            << out;
    }

    static nlohmann::json state(const VrsimProcess& vrsim) { return vrsim.command("state"); }

    // Triggers fired by the replay of the same recording.
    int replayedTriggers() {
        std::string out;
        EXPECT_EQ(testing::runToEnd({kEval.string(), "detect", "--mode", "robust", "--profile", profile().string(), take().string()},
                                    dir / "eval.log", out),
                  0);
        std::smatch m;
        if (!std::regex_search(out, m, std::regex(R"(summary \S+: (\d+) trigger)"))) {
            ADD_FAILURE() << out;
            return -1;
        }
        return std::stoi(m[1]);
    }

    static inline std::unique_ptr<TempDir> files;
    TempDir dir;
    fs::path runtimeDir;
    fs::path socket;
    std::unique_ptr<PulseServer> pulse;
};

TEST_F(SorbelSystem, LaunchedByTheDriverItOpensTheDashboardOnTheNoiseThenSelectsAndEndsWithTheRuntime) {
    const int perTake = replayedTriggers();
    ASSERT_EQ(perTake, 1);
    auto vrsim = startVrsim(true);
    ASSERT_TRUE(launchedProgramIsReady(*vrsim));
    EXPECT_NE(vrsim->log().find("Selected audio device: Beyond Microphone"), std::string::npos);
    EXPECT_NE(vrsim->log().find("Ignoring unknown option '--minimised'"), std::string::npos) << vrsim->log();

    play();
    EXPECT_TRUE(eventually([&] { return state(*vrsim).value("dashboard", false); }, 5s)) << vrsim->log();
    play();
    EXPECT_TRUE(eventually([&] { return state(*vrsim).value("selections", 0) == 1; }, 5s)) << vrsim->log();
    EXPECT_TRUE(state(*vrsim).value("dashboard", false));
    // The live program fired what the replay of the same recording reports.
    EXPECT_EQ(countOf(vrsim->log(), "[INFO] Trigger:"), 2 * perTake) << vrsim->log();

    const fs::path configDir = vrsim->configHome() / "Sorbel";
    const auto before = fs::last_write_time(configDir / "training_data.bin");
    std::this_thread::sleep_for(20ms);  // so a rewrite shows in the file time
    ASSERT_EQ(vrsim->quit(), 0);
    const auto log = vrsim->log();
    // The runtime's quit event and the driver's close request come together; either ends it as "Exit" does.
    EXPECT_TRUE(log.find("VR runtime asked the program to quit") != std::string::npos ||
                log.find("Received SIGTERM, exiting") != std::string::npos)
        << log;
    EXPECT_NE(log.find("Application shut down"), std::string::npos) << log;
    EXPECT_EQ(log.find("forcing termination"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(configDir / "config.json"));
    EXPECT_GT(fs::last_write_time(configDir / "training_data.bin"), before);
}

TEST_F(SorbelSystem, CaptureComesBackAfterTheSoundServerRestartsAndAfterTheMicrophoneReturns) {
    auto vrsim = startVrsim(true);
    ASSERT_TRUE(launchedProgramIsReady(*vrsim));
    play();
    ASSERT_TRUE(eventually([&] { return state(*vrsim).value("dashboard", false); }, 5s)) << vrsim->log();

    // The sound server goes away and a fresh one starts, with the microphone made anew.
    pulse->restart();
    ASSERT_TRUE(eventually([&] { return countOf(vrsim->log(), "Audio capture resumed on Beyond Microphone") == 1; },
                           15s))
        << vrsim->log();
    play();
    EXPECT_TRUE(eventually([&] { return state(*vrsim).value("selections", 0) == 1; }, 5s)) << vrsim->log();

    // The microphone is unplugged and plugged in again.
    ASSERT_NO_THROW(pulse->unplugVirtualMicrophone());
    ASSERT_TRUE(eventually([&] { return vrsim->log().find("Audio device disconnected") != std::string::npos; }, 5s))
        << vrsim->log();
    ASSERT_NO_THROW(pulse->plugVirtualMicrophone()) << pulse->serverLog();
    ASSERT_TRUE(eventually([&] { return countOf(vrsim->log(), "Audio capture resumed on Beyond Microphone") == 2; },
                           15s))
        << vrsim->log();
    play();
    EXPECT_TRUE(eventually([&] { return state(*vrsim).value("selections", 0) == 2; }, 5s)) << vrsim->log();
    EXPECT_EQ(countOf(vrsim->log(), "[INFO] Trigger:"), 3) << vrsim->log();
    ASSERT_EQ(vrsim->quit(), 0);
}

TEST_F(SorbelSystem, StartedByHandBeforeTheRuntimeItFindsItKeepsListeningAcrossARestartAndEndsWithIt) {
    // sorbel's own configuration folder, with the profile, and later the runtime's path registry.
    const fs::path config = dir / "config";
    fs::create_directories(config / "Sorbel");
    fs::copy_file(profile(), config / "Sorbel" / "training_data.bin");
    ChildProcess sorbel({kSorbel.string(), "--minimized"}, dir / "sorbel.log", {{"XDG_CONFIG_HOME", config.string()}});
    ASSERT_TRUE(eventually([&] { return sorbel.log().find("Audio capture started") != std::string::npos; }))
        << sorbel.log();

    auto vrsim = startVrsim(false);
    // The runtime gets installed: its path registry appears where sorbel looks.
    fs::create_directories(config / "openvr");
    fs::copy_file(vrsim->pathRegistryFile(), config / "openvr" / "openvrpaths.vrpath");
    // The hidden loop checks every 100 iterations of 50 ms.
    ASSERT_TRUE(eventually([&] {
        const auto log = sorbel.log();
        return log.find("Connected to Sorbel driver on port") != std::string::npos &&
               log.find("OpenVR initialized successfully") != std::string::npos;
    }, 20s)) << sorbel.log();
    play();
    EXPECT_TRUE(eventually([&] { return state(*vrsim).value("dashboard", false); }, 5s)) << sorbel.log();

    // The runtime dies without a word and comes back.
    ::kill(vrsim->pid(), SIGKILL);
    vrsim.reset();
    vrsim = startVrsim(false);
    play();
    EXPECT_TRUE(eventually([&] { return state(*vrsim).value("dashboard", false); }, 5s)) << sorbel.log();
    EXPECT_TRUE(sorbel.running());

    EXPECT_FALSE(fs::exists(config / "Sorbel" / "config.json"));
    const auto quitAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(vrsim->command("quit").value("ok", false));
    const auto code = sorbel.waitForExit(10s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quitAt);
    ASSERT_TRUE(code.has_value()) << sorbel.log();
    EXPECT_EQ(*code, 0) << sorbel.log();
    RecordProperty("exit_after_quit_ms", static_cast<int>(took.count()));
    std::printf("sorbel exited %lld ms after the runtime's quit\n", static_cast<long long>(took.count()));
    EXPECT_TRUE(fs::exists(config / "Sorbel" / "config.json"));
    EXPECT_NE(sorbel.log().find("Saved training data"), std::string::npos) << sorbel.log();
    vrsim->waitForExit(10s);
}

}  // namespace
}  // namespace sorbel::app
