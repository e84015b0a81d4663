// The room's background take, recorded by the controller: collected on the capture thread,
// learned and saved on the main thread.
#include "app/application.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "detection/fft_noise_detector.h"
#include "support/fake_parts.h"
#include "support/log_capture.h"
#include "support/test_signals.h"

namespace sorbel::app {
namespace {

using testing::FakeCapture;
using testing::FakeRig;
using testing::LogCapture;
using common::LogLevel;

// 20 s of the rig's 10 ms blocks at 48 kHz.
constexpr int kTakeBlocks = Application::kRoomSeconds * 100;
// At 48 kHz the take is kRoomSeconds × 48000 samples: 20 × 48000 = 960000.
constexpr std::size_t kTakeSamples = static_cast<std::size_t>(Application::kRoomSeconds) * 48000;

std::unique_ptr<Application> start(FakeRig& rig) {
    auto app = std::make_unique<Application>(rig.parts());
    EXPECT_TRUE(app->initialize());
    return app;
}

// n blocks of silence, as a muted microphone gives.
void silence(FakeRig& rig, int n) {
    // 480 samples are 10 ms at 48 kHz; the clock is advanced by one block before each callback.
    const std::vector<float> samples(480, 0.0f);
    for (int i = 0; i < n; ++i) {
        rig.clock.advanceMs(10);
        rig.capture->callback(samples.data(), samples.size());
    }
}

TEST(ApplicationRoom, TwentySecondsOfBlocksAreLearnedIntoTheDetectorAndSavedWithTheProfile) {
    LogCapture log;
    FakeRig rig;
    auto app = start(rig);
    ASSERT_TRUE(app->startRoomRecording());
    EXPECT_TRUE(log.contains(LogLevel::Info, "Room recording started"));
    EXPECT_EQ(app->roomSecondsLeft(), 20);
    // 500 blocks are 5 s of the 20, so 15 remain.
    rig.blocks(500, false);
    EXPECT_EQ(app->roomSecondsLeft(), 15);
    // Together 1999 blocks, one short of the 2000 in a take: 10 ms remain and are shown as 1 s.
    rig.blocks(kTakeBlocks - 501, false);
    EXPECT_EQ(app->roomSecondsLeft(), 1);
    app->upkeep(false);
    EXPECT_TRUE(app->panelView().recordingRoom) << "not yet complete";
    EXPECT_EQ(app->panelView().roomSounds, 0);

    // The last block completes the take and wakes the loop; blocks after it are not kept.
    const int wakes = rig.wakes;
    // The first of these completes the take and the other 10 fall after it, hence processed =
    // kTakeBlocks + 10 while the take holds exactly kTakeSamples.
    rig.blocks(11, false);
    EXPECT_EQ(rig.wakes, wakes + 1);
    EXPECT_EQ(app->roomSecondsLeft(), 0);
    // Detection went on meanwhile.
    EXPECT_EQ(rig.detector()->processed, kTakeBlocks + 10);
    app->upkeep(true);  // a hidden window finishes it too
    EXPECT_FALSE(app->panelView().recordingRoom);
    EXPECT_EQ(rig.detector()->roomTake, kTakeSamples);
    // The detector is told the block size of the take, 480.
    EXPECT_EQ(rig.detector()->roomBlock, 480u);
    EXPECT_EQ(app->panelView().roomSounds, 32);
    // The room is saved once, to the profile's training data path.
    EXPECT_EQ(rig.detector()->saved, std::vector<std::filesystem::path>{rig.config->getTrainingDataPath()});
    EXPECT_TRUE(log.contains(LogLevel::Info, "Room learned: 32 sounds"));

    app->forgetRoom();
    EXPECT_EQ(app->panelView().roomSounds, 0);
    EXPECT_EQ(rig.detector()->roomForgotten, std::vector<std::filesystem::path>{rig.config->getTrainingDataPath()});
    EXPECT_TRUE(log.contains(LogLevel::Info, "Room forgotten"));
}

TEST(ApplicationRoom, IsRefusedWithoutAProfileOrWhileTraining) {
    struct Case {
        const char* name;
        bool profile;
        bool training;
        const char* warning;
    };
    // Both refusals also leave recordingRoom false and log their own warning.
    for (const Case c : {Case{"no profile", false, false, "The room is learned against a profile: train one first"},
                         Case{"training", true, true, "The room can be recorded once training has finished"}}) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        FakeRig rig;
        rig.profileOnDisk = c.profile;
        auto app = start(rig);
        // A profile exists in this case, so only the training in progress causes the refusal.
        if (c.training) app->startPatternTraining();
        EXPECT_FALSE(app->startRoomRecording());
        EXPECT_FALSE(app->panelView().recordingRoom);
        EXPECT_TRUE(log.contains(LogLevel::Warn, c.warning));
    }
}

TEST(ApplicationRoom, SilentTakeIsRefusedWithAWarningAndTheRoomStaysAsItWas) {
    LogCapture log;
    FakeRig rig;
    auto app = start(rig);
    ASSERT_TRUE(app->startRoomRecording());
    rig.blocks(kTakeBlocks, false);
    app->checkRoomComplete();
    ASSERT_EQ(app->panelView().roomSounds, 32);

    ASSERT_TRUE(app->startRoomRecording());
    // A take of zeros is refused: the room count stays at the first take's value and nothing more
    // is saved.
    silence(rig, kTakeBlocks);
    app->checkRoomComplete();
    EXPECT_FALSE(app->panelView().recordingRoom);
    EXPECT_EQ(app->panelView().roomSounds, 32);
    EXPECT_EQ(rig.detector()->saved.size(), 1u) << "only the first take was saved";
    EXPECT_TRUE(log.contains(LogLevel::Warn, "The room recording held no sound: the room stays as it was"));
}

TEST(ApplicationRoom, StoppedOrOvertakenByTrainingTheTakeIsDroppedAndNothingIsLearned) {
    struct Case {
        const char* name;
        bool byTraining;
        LogLevel level;
        const char* line;
    };
    for (const Case c : {Case{"stop", false, LogLevel::Info, "Room recording cancelled: the room stays as it was"},
                         Case{"training", true, LogLevel::Warn, "Room recording cancelled: training a new profile"}}) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        FakeRig rig;
        auto app = start(rig);
        ASSERT_TRUE(app->startRoomRecording());
        // Half a take, then cancelled before it can complete.
        rig.blocks(kTakeBlocks / 2, false);
        if (c.byTraining)
            app->startPatternTraining();
        else
            app->stopRoomRecording();
        EXPECT_FALSE(app->panelView().recordingRoom);
        EXPECT_TRUE(log.contains(c.level, c.line));
        // A full take's worth of blocks after the cancel still learns nothing, since no recording
        // is running.
        rig.blocks(kTakeBlocks, false);
        app->checkRoomComplete();
        EXPECT_EQ(rig.detector()->roomTake, 0u) << "nothing was learned";
        EXPECT_TRUE(rig.detector()->saved.empty());
    }
}

TEST(ApplicationRoom, NewProfileDropsTheRoomLearnedForTheOldOne) {
    FakeRig rig;
    auto app = start(rig);
    ASSERT_TRUE(app->startRoomRecording());
    rig.blocks(kTakeBlocks, false);
    app->checkRoomComplete();
    ASSERT_EQ(app->panelView().roomSounds, 32);
    app->startPatternTraining();
    rig.blocks(Application::kTrainingBlocks, true, 0.1f);
    app->checkTrainingComplete();
    EXPECT_TRUE(app->panelView().profileLoaded);
    // Finishing training on a new profile drops the room learned against the old one.
    EXPECT_EQ(app->panelView().roomSounds, 0);
}

TEST(ApplicationRoom, DeviceChangeRestartsTheTakeOnTheNewDetectorAndAClearedProfileCancelsIt) {
    LogCapture log;
    FakeRig rig;
    rig.devices = {FakeCapture::device(L"mic-1", L"Desk Microphone"),
                   FakeCapture::device(L"mic-2", L"USB Headset", 44100)};
    auto app = start(rig);
    ASSERT_TRUE(app->startRoomRecording());
    rig.blocks(kTakeBlocks / 2, false);
    app->changeAudioDevice(1);
    ASSERT_EQ(rig.detectors.size(), 2u);
    EXPECT_TRUE(app->panelView().recordingRoom);
    // The take restarts from the full count on the new detector, discarding the half recorded on
    // the old device.
    EXPECT_EQ(app->roomSecondsLeft(), 20) << "the old device's blocks do not count";
    EXPECT_TRUE(log.contains(LogLevel::Info, "Room recording restarted on the new detector"));
    // 20 s at the new device's rate, in its 10 ms blocks.
    const std::vector<float> block(441, 0.05f);
    for (int i = 0; i < kTakeBlocks; ++i) rig.capture->callback(block.data(), block.size());
    app->checkRoomComplete();
    // 20 × 44100 = 882000 samples, taken at the new device's rate.
    EXPECT_EQ(rig.detector()->roomTake, static_cast<std::size_t>(Application::kRoomSeconds) * 44100);
    EXPECT_EQ(app->panelView().roomSounds, 32);

    ASSERT_TRUE(app->startRoomRecording());
    // Clearing the profile cancels the new take and empties the room.
    app->clearProfile();
    EXPECT_FALSE(app->panelView().recordingRoom);
    EXPECT_EQ(app->panelView().roomSounds, 0);
    EXPECT_TRUE(log.contains(LogLevel::Warn,
                             "Room recording cancelled: the new detector has no profile to learn the room against"));
}

// The real detector writes the files the offline trainer's --background writes, and follows
// the profile: a new one drops the room's file, forgetting removes it and keeps the profile.
TEST(ApplicationRoom, RealDetectorKeepsTheRoomFileBesideTheProfile) {
    // The config points at a temporary directory, so the profile and room files are written there.
    testing::TempDir dir;
    FakeRig rig;
    rig.setUpConfig = [&](testing::FakeConfig& c) { c.directory = dir.path(); };
    app::ApplicationParts parts = rig.parts();
    // Replaces the fake with the real detector, so files are actually written and the room count
    // is whatever it learns.
    parts.makeDetector = [&](std::uint32_t rate, std::size_t fft, detection::DetectionMode mode) {
        return std::make_unique<detection::FFTNoiseDetector>(rate, fft, rig.clock.asClock(), mode);
    };
    Application app(parts);
    ASSERT_TRUE(app.initialize());
    const auto feed = [&](const std::vector<float>& signal) {
        // Feeds whole 480-sample blocks only; any remainder shorter than a block is dropped.
        for (std::size_t at = 0; at + 480 <= signal.size(); at += 480) {
            rig.clock.advanceMs(10);
            rig.capture->callback(signal.data() + at, 480);
        }
    };
    const std::filesystem::path profile = rig.config->getTrainingDataPath();
    // The room file sits beside the profile, under the profile's path plus ".room".
    const std::filesystem::path room = profile.string() + ".room";
    const auto train = [&] {
        app.startPatternTraining();
        feed(testing::whiteNoise(480 * Application::kTrainingBlocks, 0.05f));
        app.checkTrainingComplete();
        ASSERT_TRUE(app.panelView().profileLoaded);
    };
    // A hum and its overtone with some hiss: a room the noise is not.
    std::vector<float> hum = testing::sine(kTakeSamples, 220.0, 48000.0, 0.2f);
    const std::vector<float> overtone = testing::sine(kTakeSamples, 660.0, 48000.0, 0.1f);
    const std::vector<float> hiss = testing::whiteNoise(kTakeSamples, 0.0005f, 3);
    for (std::size_t i = 0; i < hum.size(); ++i) hum[i] += overtone[i] + hiss[i];
    const auto recordRoom = [&] {
        ASSERT_TRUE(app.startRoomRecording());
        feed(hum);
        app.checkRoomComplete();
        // Only a nonzero count is required, since the real detector decides how many sounds it
        // keeps.
        ASSERT_GT(app.panelView().roomSounds, 0);
    };

    train();
    recordRoom();
    EXPECT_TRUE(std::filesystem::exists(profile));
    EXPECT_TRUE(std::filesystem::exists(room));

    // Retraining writes a new profile and removes the old room file.
    train();
    EXPECT_EQ(app.panelView().roomSounds, 0);
    EXPECT_FALSE(std::filesystem::exists(room)) << "a room learned for the old profile";

    recordRoom();
    // Forgetting removes the room file but leaves the profile in place.
    app.forgetRoom();
    EXPECT_EQ(app.panelView().roomSounds, 0);
    EXPECT_FALSE(std::filesystem::exists(room));
    EXPECT_TRUE(std::filesystem::exists(profile));
    app.shutdown();
}

}  // namespace
}  // namespace sorbel::app
