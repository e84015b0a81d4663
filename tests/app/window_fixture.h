#pragma once

// The fixture of the window tests: the built program in a real window on a private X display
// with a system tray and session bus, a private sound server, clicks with xdotool and
// screenshots read pixel by pixel.
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "app/desktop_session.h"
#include "fixtures/pulse_server.h"
#include "fixtures/vrsim_process.h"
#include "support/read_file.h"
#include "support/runtime_dir.h"
#include "support/temp_dir.h"

namespace sorbel::app {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DesktopSession;
using testing::Image;
using testing::ChildProcess;
using testing::PulseServer;
using testing::Rgb;
using testing::TempDir;
using testing::WindowInfo;
using testing::eventually;
using testing::readFile;

inline const fs::path kSorbel = SORBEL_PROGRAM;

// The panel's own colours as they reach the screen.
inline const Rgb kGreen{0, 255, 0};
inline const Rgb kOrange{255, 128, 0};
inline const Rgb kIndicatorTriggered{0, 199, 0};
inline const Rgb kIndicatorDetecting{255, 199, 0};
inline const Rgb kIndicatorIdle{61, 61, 61};
inline const Rgb kConfidenceDetected{255, 140, 0};
inline const Rgb kBarFill{230, 179, 0};  // the dark style's own
// The detector's plot: a block that matched, a level, the training take and a firing.
inline const Rgb kPlotMatched{66, 150, 250};
inline const Rgb kPlotLevel{120, 200, 130};
inline const Rgb kPlotTake{255, 128, 0};
inline const Rgb kPlotFired{0, 199, 0};

// Chosen at start for its name; runs in real time, fed by paplay through its sink.
inline constexpr const char* kRoomSink = testing::PulseServer::kFeedSink;
inline constexpr const char* kRoomSource = testing::PulseServer::kVirtualMicrophone;
// Takes blocks only when the test writes them, so a training run stays open.
inline constexpr const char* kPipeSource = "desk_pipe";

// Where the panel's widgets are, read off a screenshot: runs of one colour at least 15 rows
// high in a column just inside the content's left edge are the frames, buttons and bars; the
// runs after the indicator are the plot's (its panes, cut where a line crosses the column).
struct Layout {
    struct Band {
        int top = 0;
        int height = 0;
    };
    int left = 0;   // content's left edge
    int right = 0;  // content's right edge
    Band combo, slider, modeCombo, buttons, roomButtons, inputBar, confidenceBar, indicator;
    Band plot;  // the detector's plot below them all, both its panes

    int mid(const Band& b) const { return b.top + b.height / 2; }
};

inline bool findLayout(const Image& image, const WindowInfo& window, Layout& layout) {
    layout.left = window.x + 8;
    layout.right = window.x + window.width - 8;
    const int column = layout.left + 3;
    std::vector<Layout::Band> bands;
    int y = window.y;
    while (y < window.y + window.height && y < image.height) {
        const Rgb colour = image.at(column, y);
        int end = y + 1;
        while (end < image.height && image.at(column, end).near(colour, 0)) ++end;
        const bool background = colour.near(image.at(window.x + 3, y), 0);
        if (!background && end - y >= 15) bands.push_back({y, end - y});
        y = end;
    }
    if (bands.size() < 9) return false;
    layout.combo = bands[0];
    layout.slider = bands[1];
    layout.modeCombo = bands[2];
    layout.buttons = bands[3];
    layout.roomButtons = bands[4];
    layout.inputBar = bands[5];
    layout.confidenceBar = bands[6];
    layout.indicator = bands[7];
    layout.plot = {bands[8].top, bands.back().top + bands.back().height - bands[8].top};
    return layout.buttons.height == 30 && layout.roomButtons.height == 30 && layout.inputBar.height == 18 &&
           layout.confidenceBar.height == 18 &&
           layout.indicator.height == 50 && layout.plot.height >= 150 &&
           layout.plot.top + layout.plot.height <= window.y + window.height;
}

// 16-bit stereo white noise, `seconds` long.
inline std::vector<std::int16_t> noise(double seconds) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> sample(-28000, 28000);
    std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * 48000) * 2);
    for (auto& s : out) s = static_cast<std::int16_t>(sample(random));
    return out;
}

class SorbelWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_THROW(pulse = std::make_unique<PulseServer>("Beyond Microphone"));
        ASSERT_NO_THROW(pulse->addSource({kPipeSource, "Desk Microphone"}));
        ASSERT_EQ(testing::makeRuntimeDir(dir.path()), runtimeDir());
        fs::create_directories(dir / "shots");
    }

    void TearDown() override {
        // Screenshots worth a look are kept where SORBEL_SCREENSHOTS points.
        if (const char* keep = std::getenv("SORBEL_SCREENSHOTS"); keep && *keep) {
            std::error_code ec;
            fs::create_directories(keep, ec);
            for (const auto& shot : fs::directory_iterator(dir / "shots", ec))
                fs::copy_file(shot.path(), fs::path(keep) / shot.path().filename(),
                              fs::copy_options::overwrite_existing, ec);
        }
        if (HasFailure()) {
            for (const auto& log : {"sorbel.log", "second.log"})
                if (fs::exists(dir / log)) std::cerr << log << ":\n" << readFile(dir / log) << "\n";
        }
    }

    void openDesktop(bool withTray) { ASSERT_NO_THROW(desktop = std::make_unique<DesktopSession>(withTray, dir.path())); }

    fs::path configHome() const { return configRoot; }
    fs::path runtimeDir() const { return dir / "run"; }
    fs::path configFile() const { return configHome() / "Sorbel" / "config.json"; }
    fs::path profileFile() const { return configHome() / "Sorbel" / "training_data.bin"; }

    std::map<std::string, std::string> environment(bool withDisplay = true) const {
        // NO_AT_BRIDGE: GTK would otherwise start an accessibility bus that outlives the test.
        std::map<std::string, std::string> env = {{"NO_AT_BRIDGE", "1"},
                                                  {"XDG_CONFIG_HOME", configHome().string()},
                                                  {"XDG_RUNTIME_DIR", runtimeDir().string()},
                                                  {"PULSE_SERVER", pulse->address()}};
        if (withDisplay) {
            for (const auto& [k, v] : desktop->environment()) env[k] = v;
        } else {
            env["DISPLAY"] = "";
            env["WAYLAND_DISPLAY"] = "";
        }
        return env;
    }

    std::unique_ptr<ChildProcess> startSorbel(std::vector<std::string> args = {}, const std::string& log = "sorbel.log",
                                         std::map<std::string, std::string> extra = {}) {
        args.insert(args.begin(), kSorbel.string());
        auto env = environment();
        for (const auto& [k, v] : extra) env[k] = v;
        return std::make_unique<ChildProcess>(args, dir / log, env);
    }

    std::string sorbelLog() const { return readFile(dir / "sorbel.log"); }

    // The 500-wide main window (the tray icon's window carries the same title).
    std::optional<WindowInfo> mainWindow() const {
        for (const auto& w : desktop->windows("Sorbel"))
            if (w.width >= 300) return w;
        return std::nullopt;
    }
    bool windowShown() const {
        const auto w = mainWindow();
        return w && w->viewable;
    }

    Image shot(const std::string& name) { return desktop->screenshot(dir / "shots" / (name + ".png")); }

    // Waits for the window to show and its panel to be drawn; the panel's layout.
    Layout waitForPanel(const std::string& name = "panel") {
        Layout layout;
        const bool drawn = eventually([&] {
            const auto w = mainWindow();
            return w && w->viewable && findLayout(shot(name), *w, layout);
        });
        EXPECT_TRUE(drawn) << "no panel on screen";
        return layout;
    }

    Rgb indicator(const Image& image, const Layout& l) const { return image.at(l.left + 3, l.indicator.top + 3); }
    bool statusReady(const Image& image, const Layout& l) const {
        return image.count(kGreen, l.left, l.buttons.top + l.buttons.height, l.right, l.roomButtons.top) > 0;
    }
    bool statusNoProfile(const Image& image, const Layout& l) const {
        return image.count(kOrange, l.left, l.buttons.top + l.buttons.height, l.right, l.roomButtons.top) > 0;
    }
    // The room row: the green "Room: N sounds learned" beside the buttons, and the orange
    // seconds left beside "Stop" while the take is recorded.
    bool roomInUse(const Image& image, const Layout& l) const {
        return image.count(kGreen, l.left + 120, l.roomButtons.top, l.right, l.roomButtons.top + l.roomButtons.height) > 0;
    }
    bool roomRecording(const Image& image, const Layout& l) const {
        return image.count(kOrange, l.left + 120, l.roomButtons.top, l.right, l.roomButtons.top + l.roomButtons.height) > 0;
    }
    // The orange "Cover mic now!" prompt beside the stop button.
    bool trainingPrompt(const Image& image, const Layout& l) const {
        return image.count(kOrange, l.left + 120, l.buttons.top, l.right, l.buttons.top + l.buttons.height) > 0;
    }

    // Pixels of a colour inside the plot.
    int inPlot(const Image& image, const Layout& l, const Rgb& colour) const {
        return image.count(colour, l.left, l.plot.top, l.right, l.plot.top + l.plot.height);
    }
    // A firing's mark: a line down both panes.
    bool fireMarkShown(const Image& image, const Layout& l) const {
        return inPlot(image, l, kPlotFired) >= l.plot.height * 8 / 10;
    }

    void clickTrainOrStop(const Layout& l) { desktop->click(l.left + 60, l.mid(l.buttons)); }
    void clickClear(const Layout& l) { desktop->click(l.left + 120 + 8 + 30, l.mid(l.buttons)); }
    // "Record Room", or "Stop" while recording; "Forget Room" beside it while a room is in use.
    void clickRecordOrStopRoom(const Layout& l) { desktop->click(l.left + 60, l.mid(l.roomButtons)); }
    void clickForgetRoom(const Layout& l) { desktop->click(l.left + 120 + 8 + 50, l.mid(l.roomButtons)); }

    // The tray icon's menu: "Show" on top, "Exit" below.
    void chooseFromTray(bool show) {
        std::optional<WindowInfo> icon;
        ASSERT_TRUE(eventually([&] {
            for (const auto& w : desktop->windows("Sorbel"))
                if (w.width < 300 && w.viewable) icon = w;
            return icon.has_value();
        })) << "no tray icon";
        desktop->click(icon->x + icon->width / 2, icon->y + icon->height / 2);
        std::optional<WindowInfo> menu;
        ASSERT_TRUE(eventually([&] {
            for (const auto& w : desktop->windows("sorbel"))
                if (w.viewable && w.width > 20 && w.height > 20 && w.y < icon->y) menu = w;
            return menu.has_value();
        })) << "the tray menu did not open";
        desktop->click(menu->x + menu->width / 2, menu->y + menu->height * (show ? 1 : 3) / 4);
    }

    // Plays a sound file into the real-time source until it ends or the process goes.
    std::unique_ptr<ChildProcess> play(const std::string& name, const std::vector<std::string>& synth) {
        std::string out;
        const fs::path file = dir / (name + ".wav");
        std::vector<std::string> args = {"sox", "-q", "-R", "-n", "-r", "48000", "-c", "2", "-b", "16", file.string()};
        args.insert(args.end(), synth.begin(), synth.end());
        if (testing::runTool(args, out) != 0) {
            ADD_FAILURE() << "sox is needed to make the noise: " << out;
            return nullptr;
        }
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{"paplay", std::string("--device=") + kRoomSink, file.string()},
            dir / "paplay.log");
    }

    // The input level bar fills while sound arrives.
    bool hearing(const Image& image, const Layout& l) const {
        return image.at(l.left + 3, l.mid(l.inputBar)).near(kBarFill);
    }

    // Trains on the real-time source through the panel: noise playing, "Train Pattern", and
    // the run ends at its block count.
    void trainByCount(const Layout& l) {
        auto player = play("training", {"synth", "8", "brownnoise", "vol", "0.9"});
        ASSERT_TRUE(player);
        ASSERT_TRUE(eventually([&] { return hearing(shot("hearing"), l); })) << "no sound reached the panel";
        clickTrainOrStop(l);
        ASSERT_TRUE(eventually([&] {
            const Image image = shot("trained-by-count");
            return statusReady(image, l) && !trainingPrompt(image, l);
        })) << "training did not end with a profile";
        player->waitForExit(30s);
    }

    void chooseDevice(const Layout& l, int index) {
        const Image closed = shot("device-list");
        const int below = l.combo.top + l.combo.height + 10;
        desktop->click(l.left + 100, l.mid(l.combo));
        ASSERT_TRUE(eventually([&] {
            return !shot("device-list").at(l.left + 100, below).near(closed.at(l.left + 100, below), 0);
        })) << "the device list did not open";
        // Entries are a text line apart below the list's top padding.
        desktop->click(l.left + 100, l.combo.top + l.combo.height + 8 + 17 * index + 6);
    }

    // The source the program's capture stream records from.
    bool capturingFrom(const std::string& source) {
        std::string index;
        std::istringstream sources(pulse->pactl({"list", "short", "sources"}));
        for (std::string line; std::getline(sources, line);) {
            std::istringstream fields(line);
            std::string i, name;
            fields >> i >> name;
            if (name == source) index = i;
        }
        std::istringstream outputs(pulse->pactl({"list", "short", "source-outputs"}));
        for (std::string line; std::getline(outputs, line);) {
            std::istringstream fields(line);
            std::string i, from;
            fields >> i >> from;
            if (!index.empty() && from == index) return true;
        }
        return false;
    }

    nlohmann::json config() const { return nlohmann::json::parse(readFile(configFile())); }

    TempDir dir;
    // The runtime's registration lives here too when vrsim runs.
    fs::path configRoot = dir / "config";
    std::unique_ptr<PulseServer> pulse;
    std::unique_ptr<DesktopSession> desktop;
};

}  // namespace sorbel::app
