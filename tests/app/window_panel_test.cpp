// The control panel in the built program's window: training, detection and layout, read off screenshots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "app/application.h"
#include "app/shell/window_metrics.h"
#include "app/window_fixture.h"

namespace sorbel::app {
namespace {

TEST_F(SorbelWindow, TrainingByClicksSavesAProfileClearForgetsItAndTheDeviceListMovesTheCapture) {
    openDesktop(true);
    auto sorbel = startSorbel();
    Layout l = waitForPanel("no-profile");
    const Image first = shot("no-profile");
    EXPECT_TRUE(statusNoProfile(first, l));
    EXPECT_FALSE(statusReady(first, l));
    EXPECT_TRUE(indicator(first, l).near(kIndicatorIdle));
    EXPECT_TRUE(capturingFrom(kRoomSource));

    trainByCount(l);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(fs::exists(profileFile()));

    clickClear(l);
    EXPECT_TRUE(eventually([&] { return statusNoProfile(shot("cleared"), l); }));
    EXPECT_TRUE(fs::exists(profileFile())) << "Clear leaves the file alone";

    // The other device: the capture moves, and its new detector loads the profile file.
    chooseDevice(l, 1);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(eventually([&] { return capturingFrom(kPipeSource); })) << "capture did not move";
    EXPECT_TRUE(eventually([&] { return statusReady(shot("other-device"), l); }));

    // Blocks come only as the test writes them: the run stays open until "Stop Training".
    const auto before = fs::last_write_time(profileFile());
    clickTrainOrStop(l);
    EXPECT_TRUE(eventually([&] { return trainingPrompt(shot("training"), l); })) << "training did not start";
    pulse->write(kPipeSource, noise(0.5));
    // The take, as it is recorded, in the plot's level pane.
    EXPECT_TRUE(eventually([&] { return inPlot(shot("training-take"), l, kPlotTake) > 20; }))
        << "the training take is not in the plot";
    clickTrainOrStop(l);
    EXPECT_TRUE(eventually([&] {
        const Image image = shot("trained-by-stop");
        return statusReady(image, l) && !trainingPrompt(image, l);
    }));
    EXPECT_GT(fs::last_write_time(profileFile()), before);

    chooseFromTray(false);
    EXPECT_EQ(sorbel->waitForExit(30s), 0);
    EXPECT_EQ(config()["audio"]["deviceId"], kPipeSource);
}

// A hum with its overtone, 16-bit stereo: a room's steady sound the white noise is not.
std::vector<std::int16_t> hum(double seconds) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * 48000) * 2);
    for (std::size_t i = 0; i < out.size() / 2; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        const double v = 6000.0 * std::sin(2.0 * M_PI * 220.0 * t) + 3000.0 * std::sin(2.0 * M_PI * 660.0 * t);
        out[2 * i] = out[2 * i + 1] = static_cast<std::int16_t>(v);
    }
    return out;
}

TEST_F(SorbelWindow, RoomRecordedByClicksIsKeptBesideTheProfileUntilForgotten) {
    openDesktop(true);
    auto sorbel = startSorbel();
    Layout l = waitForPanel("no-profile");
    const fs::path roomFile = profileFile().string() + ".room";
    // Blocks come only as the test writes them: the 20 s take lasts as long as writing it.
    chooseDevice(l, 1);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(eventually([&] { return capturingFrom(kPipeSource); })) << "capture did not move";
    clickTrainOrStop(l);
    ASSERT_TRUE(eventually([&] { return trainingPrompt(shot("training"), l); })) << "training did not start";
    // The capture keeps no more than its buffer of a burst (a slow build lost part of a 2 s
    // one): the noise goes in a quarter of a second at a time, until training ends.
    const std::vector<std::int16_t> quarterNoise = noise(0.25);
    bool trained = false;
    for (int second = 0; second < 10 && !trained; ++second) {
        for (int i = 0; i < 4; ++i) pulse->write(kPipeSource, quarterNoise);
        trained = eventually([&] {
            const Image image = shot("trained");
            return statusReady(image, l) && !trainingPrompt(image, l) && !roomInUse(image, l);
        }, std::chrono::seconds(1));
    }
    ASSERT_TRUE(trained) << "training did not end with a profile";

    clickRecordOrStopRoom(l);
    ASSERT_TRUE(eventually([&] { return roomRecording(shot("room-recording"), l); })) << "the take did not start";
    // The capture keeps no more than its buffer of a burst: the take goes in a quarter of a
    // second at a time, each second's worth followed by a look, until the room is learned.
    const std::vector<std::int16_t> quarter = hum(0.25);
    bool learned = false;
    for (int second = 0; second < 4 * Application::kRoomSeconds && !learned; ++second) {
        for (int i = 0; i < 4; ++i) pulse->write(kPipeSource, quarter);
        const Image image = shot("room-learned");
        learned = roomInUse(image, l) && !roomRecording(image, l);
    }
    ASSERT_TRUE(learned) << "no room learned from " << 4 * Application::kRoomSeconds << " s of sound";
    EXPECT_TRUE(eventually([&] { return fs::exists(roomFile); }));

    clickForgetRoom(l);
    EXPECT_TRUE(eventually([&] { return !roomInUse(shot("room-forgotten"), l); }));
    EXPECT_FALSE(fs::exists(roomFile));
    EXPECT_TRUE(fs::exists(profileFile()));

    chooseFromTray(false);
    EXPECT_EQ(sorbel->waitForExit(30s), 0);
}

TEST_F(SorbelWindow, NoiseShowsDetectingThenTriggeredWithTheDetectionTimeFromTheSlider) {
    openDesktop(true);
    auto sorbel = startSorbel();
    Layout l = waitForPanel();
    trainByCount(l);
    ASSERT_FALSE(HasFatalFailure());

    // The slider's right end: the longest detection time, so "detecting" lasts a second.
    desktop->click(l.right - 4, l.mid(l.slider));

    auto player = play("bursts", {"synth", "3", "brownnoise", "vol", "0.9", "pad", "1", "0", "repeat", "6"});
    ASSERT_TRUE(player);
    bool detecting = false;
    bool triggered = false;
    EXPECT_TRUE(eventually(
        [&] {
            const Image image = shot(detecting ? "triggered" : "detecting");
            const Rgb state = indicator(image, l);
            if (!detecting && state.near(kIndicatorDetecting)) {
                detecting = true;
                EXPECT_GT(image.count(kConfidenceDetected, l.left, l.confidenceBar.top, l.right,
                                      l.confidenceBar.top + l.confidenceBar.height),
                          0)
                    << "the confidence bar is orange while noise is detected";
            } else if (detecting && state.near(kIndicatorTriggered)) {
                triggered = true;
            }
            return triggered;
        },
        40s))
        << "detecting seen: " << detecting;
    // The plot: matching blocks, their levels, and a mark where the trigger fired.
    EXPECT_TRUE(eventually([&] {
        const Image image = shot("plot-fired");
        return fireMarkShown(image, l) && inPlot(image, l, kPlotMatched) > 100 && inPlot(image, l, kPlotLevel) > 100;
    })) << "no firing in the plot";

    chooseFromTray(false);
    EXPECT_EQ(sorbel->waitForExit(30s), 0);
    EXPECT_EQ(config()["detection"]["minDurationMs"], 1000);
}

TEST_F(SorbelWindow, ResizedWindowKeepsThePanelFillingIt) {
    openDesktop(true);
    auto sorbel = startSorbel();
    waitForPanel();
    std::string out;
    // Wider, and as tall as it opens: the panel's rows and the plot beneath them fit it.
    ASSERT_EQ(testing::runTool({"xdotool", "windowsize", std::to_string(mainWindow()->id), "760",
                                std::to_string(shell::kWindowHeight)},
                               out,
                               desktop->environment()),
              0)
        << out;
    EXPECT_TRUE(eventually([&] {
        Layout l;
        const auto w = mainWindow();
        const Image image = shot("resized");
        // The indicator spans the new width, less the window's padding on both sides.
        return w && w->width == 760 && findLayout(image, *w, l) &&
               image.at(l.right - 2, l.mid(l.indicator)).near(kIndicatorIdle) &&
               !image.at(l.right + 2, l.mid(l.indicator)).near(kIndicatorIdle);
    }));
    chooseFromTray(false);
    EXPECT_EQ(sorbel->waitForExit(30s), 0);
}

}  // namespace
}  // namespace sorbel::app
