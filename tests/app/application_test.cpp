/*
 * Unit tests for Application, run against the fakes a FakeRig provides in place of the capture,
 * detector, state machine, driver client, VR input, dashboard manager and configuration. Each test
 * builds a fresh rig, usually through start(), feeds it scripted audio blocks through rig.blocks
 * or the capture callback, and drives upkeep, training, device, mode and registration changes
 * through the Application's public methods. It then checks what reached the fakes and what
 * panelView() reports. The rig's manual clock fixes when each block is heard, so elapsed times
 * follow from block counts at 10 ms a block. Connection attempts run in the background, so tests
 * call waitForConnectionTasks before counting connects.
 */
#include "app/application.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <future>

#include "support/fake_parts.h"
#include "support/log_capture.h"

namespace sorbel::app {
namespace {

using steamvr::DashboardState;
using testing::FakeCapture;
using testing::FakeRig;

// EXPECT rather than ASSERT: a failed initialize records a failure but still hands back the
// Application, so the calling test goes on to check whatever was built.
std::unique_ptr<Application> start(FakeRig& rig) {
    auto app = std::make_unique<Application>(rig.parts());
    EXPECT_TRUE(app->initialize());
    return app;
}

TEST(Application, ChoosesTheDeviceByNameThenByConfiguredIdentifierThenTheFirst) {
    // selected is the index the panel should show, current is the id the capture was started on,
    // and refused lists ids the fake capture will not accept.
    struct Case {
        const char* name;
        std::vector<audio::AudioDeviceInfo> devices;
        std::wstring configuredId;
        std::vector<std::wstring> refused;
        int selected;
        std::wstring current;
    };
    const auto desk = FakeCapture::device(L"desk", L"Desk Microphone");
    const auto beyond = FakeCapture::device(L"bey", L"Beyond Microphone");
    const auto usb = FakeCapture::device(L"usb", L"USB Headset");
    // The cases trace the order of choice. In the refused case the name match bey is skipped, so
    // the configured usb at index 2 wins. In the last case the lowercase "beyond mic" is not a
    // name match, and with no identifier the first device, low, is taken.
    const std::vector<Case> cases = {
        {"name wins over the configured identifier", {desk, beyond}, L"desk", {}, 1, L"bey"},
        {"no name match and no identifier", {desk, usb}, L"", {}, 0, L"desk"},
        {"configured identifier", {desk, usb}, L"usb", {}, 1, L"usb"},
        {"configured identifier no longer present", {desk, usb}, L"gone", {}, 0, L"desk"},
        {"name match that cannot be selected", {desk, beyond, usb}, L"usb", {L"bey"}, 2, L"usb"},
        {"name search is case-sensitive", {FakeCapture::device(L"low", L"beyond mic"), usb}, L"", {}, 0, L"low"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRig rig;
        rig.devices = c.devices;
        // Both lambdas capture c by reference; that holds because start() runs them within this
        // iteration.
        rig.setUpConfig = [&](testing::FakeConfig& config) { config.config.audio.deviceId = c.configuredId; };
        rig.setUpCapture = [&](FakeCapture& capture) { capture.refuse = c.refused; };
        auto app = start(rig);
        EXPECT_EQ(app->panelView().selectedDevice, c.selected);
        EXPECT_EQ(rig.capture->current.id, c.current);
        // The capture is started exactly once even when the first choice is refused.
        EXPECT_EQ(rig.capture->starts, 1);
    }
}

TEST(Application, BuildsTheDetectorForTheChosenDeviceWithTheConfiguredSettings) {
    FakeRig rig;
    rig.devices = {FakeCapture::device(L"mic", L"Mic", 44100)};
    rig.setUpConfig = [](testing::FakeConfig& c) {
        c.config.detection.minDurationMs = 450;
        c.config.detection.fftSize = 1024;
        c.config.detection.sensitivity = 0.8f;
        c.config.detection.cooldownMs = 700;
    };
    auto app = start(rig);
    ASSERT_EQ(rig.detectorShapes.size(), 1u);
    // detectorShapes records each detector built as (sample rate, FFT size): the device's 44100 Hz
    // and the configured 1024.
    EXPECT_EQ(rig.detectorShapes[0], (std::pair<std::uint32_t, std::size_t>{44100, 1024}));
    EXPECT_EQ(rig.detector()->minDuration, 450);
    EXPECT_EQ(rig.detector()->loaded, std::vector<std::filesystem::path>{rig.config->getTrainingDataPath()});
    EXPECT_EQ(app->panelView().detectionTimeMs, 450);
    EXPECT_TRUE(app->panelView().profileLoaded);
    EXPECT_EQ(rig.stateMachine->getConfig().minDurationMs, 450);
    EXPECT_EQ(rig.stateMachine->getConfig().cooldownMs, 700);
    EXPECT_FLOAT_EQ(rig.stateMachine->getConfig().threshold, 0.8f);
    // initialize contacts neither the driver nor the VR input.
    EXPECT_FALSE(rig.driver->connects);  // connections come later, in the background
    EXPECT_FALSE(rig.vr->initializes);
}

TEST(Application, DeviceWithoutSampleRateGetsNoDetectorUntilAnotherDeviceIsChosen) {
    FakeRig rig;
    // A sample rate of 0 leaves the first device without a detector, and the capture is not
    // started either.
    rig.devices = {FakeCapture::device(L"dead", L"Dead", 0), FakeCapture::device(L"mic", L"Mic")};
    auto app = start(rig);
    EXPECT_EQ(rig.detector(), nullptr);
    EXPECT_EQ(rig.capture->starts, 0);

    // Choosing index 1 builds a detector at the default 48000 Hz and 2048 FFT size, starts the
    // capture and records the id in the configuration.
    app->changeAudioDevice(1);
    ASSERT_NE(rig.detector(), nullptr);
    EXPECT_EQ(rig.detectorShapes.back(), (std::pair<std::uint32_t, std::size_t>{48000, 2048}));
    EXPECT_EQ(rig.capture->starts, 1);
    EXPECT_EQ(rig.config->config.audio.deviceId, L"mic");
    // The new detector hears the capture.
    rig.blocks(3, false);
    EXPECT_EQ(rig.detector()->processed, 3);
}

TEST(Application, CaptureResumedOnAnotherDeviceOrRateIsFollowedByThePanelTheConfigurationAndTheDetector) {
    const auto desk = FakeCapture::device(L"desk", L"Desk Microphone", 48000);
    const auto usb = FakeCapture::device(L"usb", L"USB Microphone", 16000);
    const auto desk16 = FakeCapture::device(L"desk", L"Desk Microphone", 16000);
    const auto usb48 = FakeCapture::device(L"usb", L"USB Microphone", 48000);
    const struct {
        const char* name;
        audio::AudioDeviceInfo resumedOn;
        int selected;
        std::wstring configured;
        // selected and configured are what the panel and configuration should show after the next
        // upkeep; configured stays empty for the same device, since there is nothing new to
        // record.
        std::uint32_t detectorRate;  // 0: the detector stays
    } cases[] = {
        {"the same device at its rate", desk, 0, L"", 0},
        {"the same device at another rate", desk16, 0, L"", 16000},
        {"another device at the same rate", usb48, 1, L"usb", 0},
        {"another device at another rate", usb, 1, L"usb", 16000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRig rig;
        rig.devices = {desk, usb};
        auto app = start(rig);
        ASSERT_EQ(rig.detectorShapes.size(), 1u);
        ASSERT_NE(rig.capture->resumed, nullptr);
        // Kept so its count can be read after the resume; it is read only before upkeep, which may
        // replace it.
        testing::ScriptedDetector* first = rig.detector();

        testing::LogCapture log;
        // The capture side reports the resume. The application defers the follow-up to upkeep, and
        // only wakes the loop here (wakes > 0).
        rig.capture->resume(c.resumedOn);
        // Blocks of another rate are not judged by a detector built for 48 kHz.
        rig.blocks(2, false);
        EXPECT_EQ(first->processed, c.detectorRate ? 0 : 2);
        EXPECT_GT(rig.wakes.load(), 0);

        app->upkeep(false);
        EXPECT_EQ(app->panelView().selectedDevice, c.selected);
        EXPECT_EQ(rig.config->config.audio.deviceId, c.configured);
        EXPECT_EQ(rig.capture->configured, c.configured);
        if (c.detectorRate) {
            ASSERT_EQ(rig.detectorShapes.size(), 2u);
            EXPECT_EQ(rig.detectorShapes.back().first, c.detectorRate);
            EXPECT_TRUE(log.contains(common::LogLevel::Info, "Detection rebuilt for 16000 Hz"));
            EXPECT_TRUE(app->panelView().profileLoaded);
        } else {
            EXPECT_EQ(rig.detectorShapes.size(), 1u);
        }
        EXPECT_EQ(log.contains(common::LogLevel::Info, "Now listening to USB Microphone"), c.selected == 1);
        rig.blocks(3, false);
        // A kept detector has its earlier 2 blocks plus these 3, giving 5; a rebuilt one has heard
        // only these 3.
        EXPECT_EQ(rig.detector()->processed, c.detectorRate ? 3 : 5);
    }
}

TEST(Application, ContinuousNoiseFiresOncePerRunFromThePipeline) {
    FakeRig rig;
    auto app = start(rig);
    // Confidence under the state machine's threshold: only the pipeline can fire.
    rig.blocks(100, true, 0.5f);
    EXPECT_EQ(rig.driver->clicks.size() + rig.vr->calls.size(), 0u);  // nothing connected: nowhere to go
    rig.driver->connected = true;
    // One quiet block ends the run, so the next 100 blocks are a new run that can fire once the
    // driver is connected.
    rig.blocks(1, false);
    rig.blocks(100, true, 0.5f);
    ASSERT_EQ(rig.driver->clicks.size(), 1u);
    EXPECT_TRUE(app->panelView().triggered);
    EXPECT_TRUE(app->panelView().noiseDetected);
    // 100 blocks 10 ms apart: the last comes 99 × 10 = 990 ms after the first.
    EXPECT_EQ(app->panelView().detectionElapsedMs, 990);
    rig.blocks(1, false);
    EXPECT_FALSE(app->panelView().triggered);
    EXPECT_EQ(app->panelView().detectionElapsedMs, 0);
    // 31 blocks span 30 × 10 = 300 ms, the detection time here, so the second run fires on its
    // last block.
    rig.blocks(31, true, 0.5f);
    EXPECT_EQ(rig.driver->clicks.size(), 2u);
}

TEST(Application, StateMachineFiresWhileConfidenceStaysAtTheThreshold) {
    FakeRig rig;
    auto app = start(rig);
    rig.driver->connected = true;
    // Confident blocks the detector does not (yet) call detected: only the state machine fires.
    rig.blocks(40, false, 0.9f);
    EXPECT_EQ(rig.driver->clicks.size(), 1u);
}

// The panel's plot: every block lands in the history at the time it was heard, with a mark where
// either source fired, and a training take as its own kind.
TEST(Application, HistoryRecordsEveryBlockWithTheFiringsOfEitherSourceAndTheTrainingTake) {
    struct Case {
        const char* source;
        bool detected;
        float confidence;
    };
    // One case for each source: the pipeline on detected blocks at 0.5, and the state machine on
    // undetected blocks at 0.9. Each must mark exactly one point as fired.
    for (const Case c : {Case{"pipeline", true, 0.5f}, Case{"state machine", false, 0.9f}}) {
        SCOPED_TRACE(c.source);
        FakeRig rig;
        auto app = start(rig);
        // The controller's own, which the panel's plot copies.
        const DetectionHistory& history = *app->panelView().history;
        const auto before = history.version();
        rig.blocks(40, c.detected, c.confidence);
        EXPECT_NE(history.version(), before);

        std::vector<HistoryPoint> points;
        history.snapshot(points);
        ASSERT_EQ(points.size(), 40u);
        int fired = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_EQ(points[i].kind, HistoryPoint::Kind::Detection);
            EXPECT_EQ(points[i].detected, c.detected);
            if (i > 0) {
                EXPECT_EQ(points[i].at - points[i - 1].at, std::chrono::milliseconds(10));
            }
            fired += points[i].fired;
        }
        EXPECT_EQ(fired, 1);
        // The last point carries the clock's current time: each block is stamped when it is heard,
        // not when it is processed.
        EXPECT_EQ(points.back().at, rig.clock.now());

        // Blocks that come in a burst are spread over the time they span.
        const auto heard = points.back().at;
        std::vector<float> block(480, 0.05f);
        // Three callbacks with the clock held still. Each 480-sample block is 10 ms at 48 kHz, so
        // the history spreads them to end 30 ms after the last stamped point.
        for (int i = 0; i < 3; ++i) rig.capture->callback(block.data(), block.size());
        history.snapshot(points);
        ASSERT_EQ(points.size(), 43u);
        EXPECT_EQ(points.back().at - heard, std::chrono::milliseconds(30));

        app->startPatternTraining();
        rig.blocks(3, false);
        history.snapshot(points);
        ASSERT_EQ(points.size(), 46u);
        for (std::size_t i = 43; i < 46; ++i) {
            EXPECT_EQ(points[i].kind, HistoryPoint::Kind::Training);
            // The take's blocks are recorded with their level in dB: 20 × log10(0.05) ≈ -26.02.
            EXPECT_NEAR(points[i].levelDb, 20.0f * std::log10(0.05f), 1e-3f) << "the take's level";
        }
    }
}

TEST(Application, TriggerActionTakesTheFirstRouteThatIsConnected) {
    using Click = std::pair<std::string, int>;
    struct Case {
        const char* name;
        bool manager;
        bool driver;
        bool vr;
        DashboardState vrState;
        DashboardState managerState;
        int activations;
        std::vector<Click> clicks;
        std::vector<std::string> vrCalls;
    };
    // Shorthand for the dashboard states in the table below.
    const auto C = DashboardState::Closed, O = DashboardState::Open, U = DashboardState::Unknown;
    // A connected manager takes every trigger. Otherwise the driver sends trigger when the
    // dashboard is known open, and system when it is not. The VR input's view is used when there
    // is one, otherwise the manager's. With no driver, the VR input opens the dashboard unless it
    // reports it open, in which case it selects.
    const std::vector<Case> cases = {
        {"dashboard manager connected", true, true, true, O, O, 1, {}, {}},
        {"driver, no VR input", false, true, false, O, U, 0, {{"system", 100}}, {}},
        {"driver, VR input says open", false, true, true, O, U, 0, {{"trigger", 100}}, {}},
        {"driver, VR input says closed", false, true, true, C, O, 0, {{"system", 100}}, {}},
        {"driver, manager's idea of the dashboard", false, true, false, C, O, 0, {{"trigger", 100}}, {}},
        {"VR input only, closed", false, false, true, C, U, 0, {}, {"openDashboard"}},
        {"VR input only, unknown", false, false, true, U, U, 0, {}, {"openDashboard"}},
        {"VR input only, open", false, false, true, O, U, 0, {}, {"sendDashboardSelect"}},
        {"nothing connected", false, false, false, O, O, 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRig rig;
        auto app = start(rig);
        // The routes are set after start() because initialize connects nothing itself.
        rig.manager->connected = c.manager;
        rig.manager->dashboard = c.managerState;
        rig.driver->connected = c.driver;
        rig.vr->initialized = c.vr;
        rig.vr->dashboard = c.vrState;
        app->triggerAction();
        EXPECT_EQ(rig.manager->activations, c.activations);
        EXPECT_EQ(rig.driver->clicks, c.clicks);
        EXPECT_EQ(rig.vr->calls, c.vrCalls);
    }
}

TEST(Application, TrainingFeedsTheDetectorAndLeavesDetectionFiguresAlone) {
    FakeRig rig;
    auto app = start(rig);
    rig.driver->connected = true;
    rig.blocks(5, true, 0.9f);
    // Detection figures taken before training, to show that training blocks leave them unchanged.
    const float confidence = app->panelView().confidence;
    const auto timeInState = rig.stateMachine->getTimeInState();
    app->startPatternTraining();
    // 149 confident blocks: during training they go to the detector's training and not to
    // detection, so no click is sent.
    rig.blocks(149, true, 0.1f);
    EXPECT_EQ(app->panelView().trainingBlocks, 149);
    EXPECT_EQ(rig.detector()->trainingSamples, 149);
    EXPECT_EQ(app->panelView().confidence, confidence);
    EXPECT_EQ(rig.stateMachine->getTimeInState(), timeInState);
    EXPECT_TRUE(rig.driver->clicks.empty());

    app->checkTrainingComplete();
    // 149 is one short of the 150 blocks needed to finish.
    EXPECT_TRUE(app->panelView().training);  // 149: not yet
    // Completion is found only by checkTrainingComplete, so blocks keep counting until it is
    // called.
    rig.blocks(10, true, 0.1f);  // while hidden nobody checks: training goes on past 150
    EXPECT_EQ(app->panelView().trainingBlocks, 159);
    app->checkTrainingComplete();
    EXPECT_FALSE(app->panelView().training);
    EXPECT_TRUE(app->panelView().profileLoaded);
    // The finished profile is saved to the configuration's training data path.
    EXPECT_EQ(rig.detector()->saved, std::vector<std::filesystem::path>{rig.config->getTrainingDataPath()});
}

TEST(Application, StoppedTrainingSavesOnlyASuccessfulProfile) {
    for (bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds);
        FakeRig rig;
        // No profile at start, so profileLoaded reflects only the outcome of this training.
        rig.profileOnDisk = false;
        auto app = start(rig);
        app->startPatternTraining();
        rig.blocks(20, false);
        rig.detector()->finishSucceeds = succeeds;
        // Stopping early keeps the profile only when the detector's finish succeeds.
        app->stopPatternTraining();
        EXPECT_FALSE(app->panelView().training);
        EXPECT_EQ(app->panelView().profileLoaded, succeeds);
        EXPECT_EQ(rig.detector()->saved.size(), succeeds ? 1u : 0u);
    }
}

TEST(Application, DeviceChosenDuringTrainingTrainsTheNewDetectorFromTheStart) {
    FakeRig rig;
    rig.devices = {FakeCapture::device(L"mic-1", L"Desk Microphone"), FakeCapture::device(L"mic-2", L"USB Headset")};
    rig.profileOnDisk = false;
    auto app = start(rig);
    app->startPatternTraining();
    rig.blocks(100, true, 0.1f);
    // The new device gets a new detector, and training restarts on it with its count at zero.
    app->changeAudioDevice(1);
    ASSERT_EQ(rig.detectors.size(), 2u);
    // The blocks heard on the old device do not count towards the new one's profile.
    EXPECT_TRUE(app->panelView().training);
    EXPECT_TRUE(rig.detector()->isTraining());
    EXPECT_EQ(app->panelView().trainingBlocks, 0);
    rig.blocks(150, true, 0.1f);
    app->checkTrainingComplete();
    EXPECT_FALSE(app->panelView().training);
    EXPECT_TRUE(app->panelView().profileLoaded);
    // Only the 150 blocks heard on the new device reached its training.
    EXPECT_EQ(rig.detector()->trainingSamples, 150);
    EXPECT_EQ(rig.detector()->saved.size(), 1u);
}

TEST(Application, ClearedProfileGetsAFreshDetectorAndKeepsTheFile) {
    FakeRig rig;
    auto app = start(rig);
    // Set first so that the fresh detector can be seen inheriting 500 ms.
    app->setDetectionTime(500);
    app->clearProfile();
    EXPECT_EQ(rig.detectors.size(), 2u);
    // The fresh detector uses the default 2048 FFT size.
    EXPECT_EQ(rig.detectorShapes.back().second, 2048u);
    EXPECT_EQ(rig.detector()->minDuration, 500);
    EXPECT_TRUE(rig.detector()->loaded.empty());
    EXPECT_FALSE(app->panelView().profileLoaded);
    rig.blocks(3, true);
    // Without a profile the detector does not process blocks, yet the input level is still
    // measured from the samples.
    EXPECT_EQ(rig.detector()->processed, 0);  // no profile: levels only
    EXPECT_EQ(app->panelView().confidence, 0.0f);
    EXPECT_GT(app->panelView().inputLevel, 0.0f);
}

TEST(Application, ConfiguredDetectionModeReachesEveryDetectorItMakes) {
    using detection::DetectionMode;
    for (const DetectionMode mode : {DetectionMode::Standard, DetectionMode::Robust}) {
        const std::string name = detection::detectionModeName(mode);
        SCOPED_TRACE(name);
        testing::LogCapture log;
        FakeRig rig;
        rig.setUpConfig = [mode](testing::FakeConfig& c) { c.config.detection.mode = mode; };
        auto app = start(rig);
        // Choosing the current device again still rebuilds, so initialize, this call and
        // clearProfile make three detectors in all.
        app->changeAudioDevice(0);
        app->clearProfile();
        EXPECT_EQ(rig.detectorModes, std::vector<DetectionMode>(3, mode));
        EXPECT_TRUE(log.contains(common::LogLevel::Info, "Detection started in " + name + " mode"));
    }
}

TEST(Application, DetectionModeChosenLiveRebuildsTheDetectorWithItsProfileAndIsConfigured) {
    using detection::DetectionMode;
    testing::LogCapture log;
    FakeRig rig;
    rig.setUpConfig = [](testing::FakeConfig& c) { c.config.detection.sensitivity = 0.9f; };
    auto app = start(rig);
    app->setDetectionTime(450);
    ASSERT_TRUE(app->panelView().profileLoaded);
    // The first detector is gone once it is replaced: its saves are counted here.
    int firstSaves = 0;
    // onSave is attached to the first detector, so only the save made before the switch is
    // counted.
    rig.detector()->onSave = [&](const std::filesystem::path&) { ++firstSaves; };
    // setDetectionMode returns true when the mode is taken or already set, and false while
    // training.
    ASSERT_TRUE(app->setDetectionMode(DetectionMode::Robust));
    ASSERT_EQ(rig.detectors.size(), 2u);
    EXPECT_EQ(rig.detectorModes.back(), DetectionMode::Robust);
    EXPECT_EQ(rig.config->config.detection.mode, DetectionMode::Robust);
    // The profile went to its file before the new detector read it from there.
    EXPECT_EQ(firstSaves, 1);
    EXPECT_EQ(rig.detector()->loaded.size(), 1u);
    EXPECT_TRUE(app->panelView().profileLoaded);
    EXPECT_EQ(rig.detector()->minDuration, 450);
    EXPECT_FLOAT_EQ(rig.detector()->sensitivity, 0.9f);  // the robust judgement reads it
    EXPECT_TRUE(log.contains(common::LogLevel::Info, "Detection started in robust mode"));

    // The standard detector is left with the thresholds it was trained with.
    ASSERT_TRUE(app->setDetectionMode(DetectionMode::Standard));
    EXPECT_EQ(rig.detectorModes.back(), DetectionMode::Standard);
    // Back in standard mode the configured 0.9 is not applied.
    EXPECT_FLOAT_EQ(rig.detector()->sensitivity, 0.7f);
    EXPECT_EQ(rig.config->config.detection.mode, DetectionMode::Standard);
    // Choosing the mode it is in already rebuilds nothing.
    EXPECT_TRUE(app->setDetectionMode(DetectionMode::Standard));
    // Still three detectors: the call for the current mode returned true and built none.
    EXPECT_EQ(rig.detectors.size(), 3u);
}

TEST(Application, DetectionModeStaysWhileTraining) {
    using detection::DetectionMode;
    testing::LogCapture log;
    FakeRig rig;
    auto app = start(rig);
    app->startPatternTraining();
    // Refused while training: the current detector, its training and the configured mode all stay.
    EXPECT_FALSE(app->setDetectionMode(DetectionMode::Robust));
    EXPECT_EQ(rig.detectors.size(), 1u);
    EXPECT_EQ(rig.config->config.detection.mode, DetectionMode::Standard);
    EXPECT_TRUE(rig.detector()->isTraining());
    EXPECT_TRUE(log.contains(common::LogLevel::Warn, "The detection mode can be changed once training has finished"));
}

TEST(Application, DetectionTimeGoesToThePipelineTheDetectorAndTheConfiguration) {
    FakeRig rig;
    auto app = start(rig);
    rig.driver->connected = true;
    app->setDetectionTime(100);
    EXPECT_EQ(rig.detector()->minDuration, 100);
    EXPECT_EQ(rig.config->config.detection.minDurationMs, 100);
    // The state machine keeps the 300 ms it was made with, so only the pipeline follows the new
    // time.
    EXPECT_EQ(rig.stateMachine->getConfig().minDurationMs, 300);  // keeps what it was made with
    // 11 blocks span 10 × 10 = 100 ms, the new detection time, so the pipeline fires once.
    rig.blocks(11, true, 0.5f);
    EXPECT_EQ(rig.driver->clicks.size(), 1u);
}

TEST(Application, ReconnectionChecksRunEvery40IterationsOr100WhenHidden) {
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden" : "visible");
        FakeRig rig;
        auto app = start(rig);
        const int every = hidden ? 100 : 40;
        // One short of the interval: no attempt is started yet.
        for (int i = 0; i < every - 1; ++i) app->upkeep(hidden);
        app->waitForConnectionTasks();
        EXPECT_EQ(rig.driver->connects, 0);
        EXPECT_EQ(rig.vr->initializes, 0);
        // The interval-th upkeep starts one attempt on the driver and one on the VR input.
        app->upkeep(hidden);
        app->waitForConnectionTasks();
        EXPECT_EQ(rig.driver->connects, 1);
        EXPECT_EQ(rig.vr->initializes, 1);
        // Another full interval starts the second attempt.
        for (int i = 0; i < every; ++i) app->upkeep(hidden);
        app->waitForConnectionTasks();
        EXPECT_EQ(rig.driver->connects, 2);
    }
}

TEST(Application, UpkeepCountsTheIterationsALoopSleptThrough) {
    FakeRig rig;
    auto app = start(rig);
    EXPECT_EQ(app->iterationsUntilUpkeep(true), 100);
    // 60 iterations slept through count against the hidden interval of 100, leaving 40.
    app->upkeep(true, 60);
    EXPECT_EQ(app->iterationsUntilUpkeep(true), 40);
    app->waitForConnectionTasks();
    EXPECT_EQ(rig.driver->connects, 0);
    // The last 40 complete the interval and start one attempt; the count then restarts, here at
    // the visible interval of 40.
    app->upkeep(true, 40);
    app->waitForConnectionTasks();
    EXPECT_EQ(rig.driver->connects, 1);
    EXPECT_EQ(app->iterationsUntilUpkeep(false), 40);
    // The runtime's events are polled every iteration while it is connected.
    rig.vr->initialized = true;
    // An initialized runtime shortens the wait to a single iteration.
    EXPECT_EQ(app->iterationsUntilUpkeep(true), 1);
}

TEST(Application, ViewRevisionMovesOnlyWhenWhatThePanelShowsChanges) {
    FakeRig rig;
    auto app = start(rig);
    // 10 ms blocks: a block unlike the one before scrolls through the plot for its whole span.
    const int blocksInPlot = static_cast<int>(kPlotSpan.count() / 10) + 1;
    // The first block sets the readings; the following blocks fill the plot with copies until
    // every point looks alike.
    rig.blocks(1, false, 0.2f);
    rig.blocks(blocksInPlot, false, 0.2f);
    const std::uint64_t first = app->viewRevision();
    // The same readings again, and a plot of blocks that all look alike: nothing to draw.
    rig.blocks(5, false, 0.2f);
    EXPECT_EQ(app->viewRevision(), first);
    // A confidence the panel prints differently.
    rig.blocks(1, false, 0.3f);
    // One revision for the new confidence.
    EXPECT_EQ(app->viewRevision(), first + 1);
    // It moves along the plot with every block until it has scrolled out of it.
    rig.blocks(3, false, 0.3002f);
    EXPECT_EQ(app->viewRevision(), first + 4);
    rig.blocks(blocksInPlot, false, 0.3002f);
    const std::uint64_t scrolled = app->viewRevision();
    // Less than the panel's and the plot's precision.
    rig.blocks(5, false, 0.3002f);
    EXPECT_EQ(app->viewRevision(), scrolled);
    // A connection that comes up shows at the next upkeep.
    app->upkeep(false);
    const std::uint64_t settled = app->viewRevision();
    rig.driver->connected = true;
    app->upkeep(false);
    EXPECT_EQ(app->viewRevision(), settled + 1);
    app->upkeep(false);
    // A second upkeep with nothing new does not move the revision.
    EXPECT_EQ(app->viewRevision(), settled + 1);
}

TEST(Application, AViewChangeWakesTheLoopOnceWhenItAskedToBeWoken) {
    FakeRig rig;
    auto app = start(rig);
    rig.blocks(1, false, 0.2f);
    EXPECT_EQ(rig.wakes, 0);
    // wakeOnViewChange returns the current revision and asks to be woken once by the next change.
    EXPECT_EQ(app->wakeOnViewChange(), app->viewRevision());
    rig.blocks(1, false, 0.4f);
    rig.blocks(1, false, 0.6f);
    // Two changes, one wake: the request is used up by the first.
    EXPECT_EQ(rig.wakes, 1);
    app->markViewChanged();
    // With no new request, a further change does not wake the loop.
    EXPECT_EQ(rig.wakes, 1);
}

TEST(Application, AtMostOneConnectionAttemptPerComponentRunsAtATime) {
    FakeRig rig;
    auto app = start(rig);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    // Holds the first connect open until released; the mutable init-capture flag lets later
    // connects pass straight through.
    rig.driver->duringConnect = [&, first = true]() mutable {
        if (!first) return;
        first = false;
        entered.set_value();
        released.wait();
    };
    app->startBackgroundConnection();
    // Waits until the start-up attempt is inside connect, so the upkeeps below overlap it.
    entered.get_future().wait();
    // 200 upkeeps reach the 40-iteration check five times, yet none starts a second driver attempt
    // while the first runs.
    for (int i = 0; i < 200; ++i) app->upkeep(false);  // five checks while the start-up attempt runs
    EXPECT_EQ(rig.driver->connects, 1);
    // The trigger does not wait for the attempt: it takes the next route.
    rig.vr->initialized = true;
    app->triggerAction();
    // The driver is not connected while its attempt runs, so the trigger goes to the VR input,
    // which opens the dashboard.
    EXPECT_EQ(rig.vr->calls, std::vector<std::string>{"openDashboard"});
    release.set_value();
    app->waitForConnectionTasks();
    // With the first attempt finished, the next check starts a new one.
    for (int i = 0; i < 40; ++i) app->upkeep(false);
    app->waitForConnectionTasks();
    EXPECT_EQ(rig.driver->connects, 2);
}

TEST(Application, StartUpConnectionLinksTheDriverTheVrInputAndTheDashboardManager) {
    FakeRig rig;
    auto app = start(rig);
    rig.driver->connectSucceeds = true;
    rig.vr->initializeSucceeds = true;
    app->startBackgroundConnection();
    app->waitForConnectionTasks();
    EXPECT_TRUE(app->driverConnected());
    EXPECT_TRUE(app->vrInitialized());
    // A second VR input is made and initialized besides the application's own.
    ASSERT_EQ(rig.extraInputs.size(), 1u);
    EXPECT_TRUE(rig.extraInputs[0]->initialized);
    EXPECT_EQ(rig.manager->initializes, 1);
    // The manager is set to reconnect every 5000 ms and not to quit when the connection is lost.
    EXPECT_EQ(rig.manager->config.reconnectIntervalMs, 5000);
    EXPECT_TRUE(rig.manager->config.autoReconnect);
    EXPECT_FALSE(rig.manager->config.quitOnConnectionLost);

    // One upkeep polls the VR input once and updates the manager once.
    app->upkeep(false);
    EXPECT_EQ(rig.vr->polls, 1);
    EXPECT_EQ(rig.manager->updates, 1);
    // A manager that noticed a lost runtime stays out of the loop; triggers take the driver.
    rig.manager->connected = false;
    rig.vr->dashboard = DashboardState::Closed;
    // 80 upkeeps pass two reconnection checks, yet the manager is neither updated nor initialized
    // again.
    for (int i = 0; i < 80; ++i) app->upkeep(false);
    app->waitForConnectionTasks();
    EXPECT_EQ(rig.manager->updates, 1);
    EXPECT_EQ(rig.manager->initializes, 1);
    app->triggerAction();
    // The driver sends system because the VR input reports the dashboard closed.
    EXPECT_EQ(rig.driver->clicks, (std::vector<std::pair<std::string, int>>{{"system", 100}}));
}

TEST(Application, QuitEventEndsTheLoopAndShutdownStillSavesProfileAndConfiguration) {
    for (bool fromManager : {false, true}) {
        SCOPED_TRACE(fromManager ? "manager's input took the event" : "own input");
        testing::LogCapture log;
        FakeRig rig;
        auto app = start(rig);
        rig.vr->initialized = true;
        if (fromManager) {
            // The quit arrives through the manager rather than through the application's own VR
            // input.
            rig.manager->quit();
        } else {
            // A non-quit event is handled without stopping the loop.
            rig.vr->pending.push_back({steamvr::VREventType::DashboardOpened, 1});
            app->upkeep(true);
            EXPECT_TRUE(app->running());
            rig.vr->pending.push_back({steamvr::VREventType::Quit, 2});
            app->upkeep(true);
        }
        EXPECT_FALSE(app->running());
        // The quit wakes the loop once so that it sees running() turn false.
        EXPECT_EQ(rig.wakes, 1);
        // Either input took it: the log says the same, once.
        const auto said = log.messages(common::LogLevel::Info);
        // The message appears once, whichever input took the quit.
        EXPECT_EQ(std::count(said.begin(), said.end(), "VR runtime asked the program to quit"), 1);
        // shutdown stops the capture, saves the profile, shuts the manager and VR input down,
        // disconnects the driver and saves the configuration once.
        app->shutdown();
        EXPECT_EQ(rig.capture->stops, 1);
        EXPECT_EQ(rig.detector()->saved.size(), 1u);
        EXPECT_EQ(rig.manager->shutdowns, 1);
        EXPECT_EQ(rig.vr->shutdowns, 1);
        EXPECT_FALSE(rig.driver->connected);
        EXPECT_EQ(rig.config->saves, 1);
    }
}

TEST(Application, ConfigurationThatCannotBeSavedAtExitIsLoggedAndShutdownFinishes) {
    testing::LogCapture log;
    FakeRig rig;
    rig.setUpConfig = [](testing::FakeConfig& c) { c.saveThrows = true; };
    auto app = start(rig);
    // The throwing configuration save is caught and logged inside shutdown.
    EXPECT_NO_THROW(app->shutdown());
    // The profile is still saved even though the configuration save throws.
    EXPECT_EQ(rig.detector()->saved.size(), 1u);
    EXPECT_TRUE(log.contains(common::LogLevel::Error, "Could not save the configuration"));
    EXPECT_TRUE(log.contains(common::LogLevel::Info, "Application shut down"));
}

// Answers with the state a test sets; a change succeeds or is refused as the test says.
struct FakeRegistrar : IDriverRegistrar {
    State current = State::NotRegistered;
    // looks counts calls to state(), so tests can tell a fresh look from a cached answer.
    int looks = 0;
    bool changeSucceeds = true;
    // Each requested change is recorded as its add flag, whether it succeeds or not.
    std::vector<bool> changes;
    State state(std::string& detail) override {
        ++looks;
        detail = "registry.vrpath";
        return current;
    }
    bool change(bool add, std::string& message) override {
        changes.push_back(add);
        message = changeSucceeds ? "changed" : "refused";
        // Only a successful change moves the state that later looks report.
        if (changeSucceeds) current = add ? State::Registered : State::NotRegistered;
        return changeSucceeds;
    }
};

TEST(Application, DriverRegistrationIsLookedAtWhenThePanelAsksAtMostEveryTwoSecondsAndAgainAfterAChange) {
    using State = IDriverRegistrar::State;
    FakeRig rig;
    auto parts = rig.parts();
    FakeRegistrar* registrar = nullptr;
    parts.makeRegistrar = [&registrar] {
        auto made = std::make_unique<FakeRegistrar>();
        registrar = made.get();
        return made;
    };
    Application app(std::move(parts));
    ASSERT_TRUE(app.initialize());
    ASSERT_NE(registrar, nullptr);
    EXPECT_EQ(registrar->looks, 0) << "nothing is looked at before the panel asks";

    // The first request looks at once, since nothing has been looked at yet.
    app.lookAtDriverRegistration();
    EXPECT_EQ(app.panelView().registration, State::NotRegistered);
    EXPECT_EQ(app.panelView().registrationDetail, "registry.vrpath");
    registrar->current = State::Registered;
    rig.clock.advanceMs(1999);
    // 1999 ms after the last look the cached state is returned, so the change to Registered is not
    // yet seen.
    app.lookAtDriverRegistration();
    EXPECT_EQ(registrar->looks, 1);
    EXPECT_EQ(app.panelView().registration, State::NotRegistered);
    rig.clock.advanceMs(1);
    // At 2000 ms the registrar is looked at again.
    app.lookAtDriverRegistration();
    EXPECT_EQ(registrar->looks, 2);
    EXPECT_EQ(app.panelView().registration, State::Registered);

    testing::LogCapture log(common::LogLevel::Info);
    // A successful change is followed at once by a fresh look, regardless of the two-second
    // spacing, and the registrar's message is logged at info.
    EXPECT_TRUE(app.changeDriverRegistration(false));
    EXPECT_EQ(registrar->looks, 3) << "looked at again at once";
    EXPECT_EQ(app.panelView().registration, State::NotRegistered);
    EXPECT_TRUE(log.contains(common::LogLevel::Info, "changed"));
    registrar->changeSucceeds = false;
    // A refused change returns false and its message is logged as a warning; both requests are
    // still recorded in changes.
    EXPECT_FALSE(app.changeDriverRegistration(true));
    EXPECT_TRUE(log.contains(common::LogLevel::Warn, "refused"));
    EXPECT_EQ(registrar->changes, (std::vector<bool>{false, true}));
    app.shutdown();

    // Without a registrar there is no folder to register.
    FakeRig bare;
    // This rig's parts set no makeRegistrar: the panel reports NoFolder and changes are refused.
    auto alone = start(bare);
    alone->lookAtDriverRegistration();
    EXPECT_EQ(alone->panelView().registration, State::NoFolder);
    EXPECT_FALSE(alone->changeDriverRegistration(true));
}

TEST(Application, WithoutCaptureInitializeFailsAndNothingElseIsBuilt) {
    FakeRig rig;
    auto parts = rig.parts();
    // A factory that returns null leaves the application without a capture.
    parts.makeCapture = [] { return std::unique_ptr<audio::IAudioCapture>(); };
    Application app(std::move(parts));
    EXPECT_FALSE(app.initialize());
    // With no capture, initialize stops before making the driver or the detector.
    EXPECT_EQ(rig.driver, nullptr);
    EXPECT_EQ(rig.detector(), nullptr);
    app.shutdown();
    // shutdown after a failed initialize still saves the configuration once.
    EXPECT_EQ(rig.config->saves, 1);
}

}  // namespace
}  // namespace sorbel::app
