// The built program's window and its tray: hiding, showing, a tray that comes and goes, no display, the runtime's quit.
#include <gtest/gtest.h>

#include "app/window_fixture.h"

namespace sorbel::app {
namespace {

TEST_F(SorbelWindow, ClosedWindowHidesWhileCaptureGoesOnAndTrayShowOrASecondStartBringsItBack) {
    openDesktop(true);
    auto sorbel = startSorbel();
    Layout l = waitForPanel();

    // Training started, then the window closed: the capture takes the blocks in while hidden
    // (the write returns only once they are read) and training ends on the first frame shown.
    chooseDevice(l, 1);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(eventually([&] { return capturingFrom(kPipeSource); }));
    clickTrainOrStop(l);
    ASSERT_TRUE(eventually([&] { return trainingPrompt(shot("training"), l); }));
    desktop->requestClose(mainWindow()->id);
    EXPECT_TRUE(eventually([&] { return !windowShown(); }));
    // The noise is written only after the window is confirmed hidden, so the capture takes these
    // blocks while no frame is drawn, and the ready status can only come from training finishing
    // once a frame is shown.
    pulse->write(kPipeSource, noise(20.0));
    EXPECT_TRUE(sorbel->running());
    chooseFromTray(true);
    // The layout is read again after showing, because findLayout measures from the window's
    // position, and clicks and pixel checks made with the old one could land elsewhere if the
    // window came back in a new place.
    l = waitForPanel("shown-from-tray");
    EXPECT_TRUE(eventually([&] { return statusReady(shot("shown-from-tray"), l); }));

    desktop->requestClose(mainWindow()->id);
    ASSERT_TRUE(eventually([&] { return !windowShown(); }));
    // A second start while the first runs exits with code 0 by itself and brings the hidden window
    // back; its own log file lets TearDown print both logs on failure.
    auto second = startSorbel({}, "second.log");
    EXPECT_EQ(second->waitForExit(30s), 0);
    waitForPanel("shown-by-second-start");
    EXPECT_TRUE(sorbel->running());

    ::kill(sorbel->pid(), SIGTERM);
    EXPECT_EQ(sorbel->waitForExit(30s), 0);
}

TEST_F(SorbelWindow, MinimizedStartShowsNoWindowUntilTheTrayShowsIt) {
    openDesktop(true);
    auto sorbel = startSorbel({"--minimized"});
    // Waiting for this log line first means the check that no window is shown is made once the
    // program is running, not before it has had time to open one.
    ASSERT_TRUE(eventually([&] { return sorbelLog().find("frames a second") != std::string::npos; }));
    // A window titled Sorbel must exist, so windowShown being false below means hidden rather than
    // not yet created.
    ASSERT_TRUE(eventually([&] { return !desktop->windows("Sorbel").empty(); }));
    EXPECT_FALSE(windowShown());
    chooseFromTray(true);
    waitForPanel("shown-after-minimized");
    chooseFromTray(false);
    EXPECT_EQ(sorbel->waitForExit(30s), 0);
}

TEST_F(SorbelWindow, WithoutATrayCloseEndsTheProgramSavingItsSettingsAndTheLogSaysWhy) {
    openDesktop(false);
    auto sorbel = startSorbel();
    waitForPanel();
    EXPECT_NE(sorbelLog().find("no system tray"), std::string::npos);
    desktop->requestClose(mainWindow()->id);
    EXPECT_EQ(sorbel->waitForExit(30s), 0);
    EXPECT_TRUE(fs::exists(configFile()));
}

TEST_F(SorbelWindow, TrayThatComesLaterIsUsedAndOneThatGoesAwayGivesTheWindowBack) {
    openDesktop(false);
    auto sorbel = startSorbel();
    waitForPanel();
    ASSERT_NE(sorbelLog().find("no system tray"), std::string::npos);

    // The tray starts only after the program has logged that none exists, so finding it needs a
    // later check by the program.
    ASSERT_NO_THROW(desktop->startTray());
    ASSERT_TRUE(eventually([&] { return sorbelLog().find("a system tray appeared") != std::string::npos; }))
        << sorbelLog();
    desktop->requestClose(mainWindow()->id);
    EXPECT_TRUE(eventually([&] { return !windowShown(); }));
    EXPECT_TRUE(sorbel->running());
    chooseFromTray(true);
    waitForPanel("shown-from-late-tray");

    desktop->requestClose(mainWindow()->id);
    ASSERT_TRUE(eventually([&] { return !windowShown(); }));
    // With the tray gone and the window hidden, the program must show the window itself, since no
    // tray menu is left to do it.
    ASSERT_NO_THROW(desktop->stopTray());
    // Nothing could bring the window back now: it comes back by itself.
    waitForPanel("shown-when-the-tray-left");
    desktop->requestClose(mainWindow()->id);
    EXPECT_EQ(sorbel->waitForExit(30s), 0);
}

TEST_F(SorbelWindow, WithoutADisplayItSaysSoOnceAndRunsHidden) {
    // openDesktop is never called, and environment(false) blanks DISPLAY and WAYLAND_DISPLAY
    // instead of reading the desktop's environment.
    ChildProcess sorbel({kSorbel.string()}, dir / "sorbel.log", environment(false));
    ASSERT_TRUE(eventually([&] { return sorbelLog().find("Application initialized") != std::string::npos; }));
    const std::string log = sorbelLog();
    const auto first = log.find("no display");
    EXPECT_NE(first, std::string::npos) << log;
    // Searching again from just past the first match checks that the message is logged only once.
    EXPECT_EQ(log.find("no display", first + 1), std::string::npos) << log;
    EXPECT_EQ(log.find("GLFW error"), std::string::npos) << "one line says it: " << log;
    ::kill(sorbel.pid(), SIGTERM);
    EXPECT_EQ(sorbel.waitForExit(30s), 0);
    EXPECT_TRUE(fs::exists(configFile()));
}

TEST_F(SorbelWindow, VrRuntimeQuitEndsTheProgramWithConfigurationAndProfileSaved) {
    openDesktop(true);
    std::unique_ptr<testing::VrsimProcess> vrsim;
    ASSERT_NO_THROW(vrsim = std::make_unique<testing::VrsimProcess>());
    // This is set before startSorbel, because environment() reads configHome() when the process
    // starts.
    configRoot = vrsim->configHome();
    auto sorbel = startSorbel({}, "sorbel.log", {{"SORBEL_VRSIM_SOCKET", vrsim->clientSocketPath()}});
    Layout l = waitForPanel();
    trainByCount(l);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(eventually([&] { return sorbelLog().find("OpenVR initialized successfully") != std::string::npos; }))
        << sorbelLog();
    shot("connected");
    // With both files removed after training, finding them again after the quit shows the program
    // wrote them while exiting.
    fs::remove(profileFile());
    fs::remove(configFile());

    EXPECT_EQ(vrsim->quit(), 0);
    EXPECT_EQ(sorbel->waitForExit(30s), 0);
    EXPECT_TRUE(fs::exists(configFile()));
    EXPECT_TRUE(fs::exists(profileFile()));
}

}  // namespace
}  // namespace sorbel::app
