#include "audio/wasapi_audio_capture.h"

#ifdef __linux__
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "fixtures/scripted_audio_system.h"
#include "audio/capture_collector.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "audio/wasapi_capture_rig.h"

namespace sorbel::audio {
namespace {

using namespace capture_rig;

// The rig with a capture running from one of its devices, its blocks collected.
class DeviceLoss : public ::testing::Test {
protected:
    ::testing::AssertionResult startCapture(const wchar_t* id) {
        rig.capture->setAudioCallback(got.callback());
        if (!rig.capture->selectDevice(id)) return ::testing::AssertionFailure() << "cannot select " << id;
        if (!rig.capture->start()) return ::testing::AssertionFailure() << "capture from " << id << " does not start";
        return ::testing::AssertionSuccess();
    }
    // One packet of a single frame of silence.
    bool pushPacket(const wchar_t* id) { return rig.system->pushPacket(id, std::vector<std::uint8_t>(4, 0), 1); }

    testing::CaptureCollector got;  // outlives the capture that calls it
    Rig rig;
};

TEST_F(DeviceLoss, DeviceLostDuringCaptureIsSoughtUntilStopOrANewSelection) {
    ASSERT_TRUE(startCapture(L"mic-2"));
    ASSERT_TRUE(pushPacket(L"mic-2"));
    ASSERT_TRUE(got.waitForBlocks(1));

    testing::LogCapture log;
    rig.system->removeDevice(L"mic-2");
    EXPECT_FALSE(rig.capture->isCapturing());
    EXPECT_TRUE(log.contains(LogLevel::Warn, "Audio device disconnected"));
    pushPacket(L"mic-2");
    // mic-1 is there, but the lost device is waited for first.
    EXPECT_TRUE(testing::eventually([&] { return rig.capture->isRecovering(); }, 1s));

    log.clear();
    EXPECT_TRUE(rig.capture->start());  // still "capturing": a no-op
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(rig.capture->isCapturing());
    rig.capture->stop();
    EXPECT_FALSE(rig.capture->isRecovering());
    EXPECT_EQ(log.messages(LogLevel::Info), std::vector<std::string>{"Audio capture stopped"});
    EXPECT_FALSE(rig.capture->start());
    EXPECT_EQ(log.messages(LogLevel::Error), std::vector<std::string>{"Device has been disconnected"});
    EXPECT_EQ(got.blocks().size(), 1u);

    ASSERT_TRUE(rig.capture->selectDevice(L"mic-1"));
    ASSERT_TRUE(rig.capture->start());
    EXPECT_TRUE(rig.capture->isCapturing());
    ASSERT_TRUE(pushPacket(L"mic-1"));
    ASSERT_TRUE(got.waitForBlocks(2));
}

TEST_F(DeviceLoss, InvalidatedStreamIsALossThatEndsWhenTheDeviceOpensAgain) {
    ASSERT_TRUE(startCapture(L"mic-1"));
    testing::LogCapture log;
    rig.system->failStep(ScriptedAudioSystem::Step::Activate, 1, L"mic-1");
    rig.system->invalidate(L"mic-1");
    ASSERT_TRUE(log.waitFor(LogLevel::Warn, "Audio device invalidated during capture"));
    EXPECT_FALSE(rig.capture->isCapturing());
    EXPECT_TRUE(testing::eventually([&] { return rig.capture->isRecovering(); }, 1s));
    EXPECT_EQ(rig.system->liveStreams(), 0);

    rig.system->failStep(ScriptedAudioSystem::Step::Activate, 0);
    ASSERT_TRUE(log.waitFor(LogLevel::Info, "Audio capture resumed on "));
    EXPECT_TRUE(rig.capture->isCapturing());
    ASSERT_TRUE(pushPacket(L"mic-1"));
    ASSERT_TRUE(got.waitForBlocks(1));
    EXPECT_EQ(log.messages(LogLevel::Warn).size(), 1u);
    EXPECT_TRUE(log.messages(LogLevel::Error).empty());
}

// A back end like COM wants the capture thread set up before it reads packets, and also while it
// looks for a lost device again; the set-up ends with the thread.
TEST_F(DeviceLoss, CaptureThreadUsesTheBackEndOnlyInsideItsThreadScope) {
    ASSERT_TRUE(startCapture(L"mic-1"));
    EXPECT_TRUE(testing::eventually([&] { return rig.system->liveThreadScopes() == 1; }, 5s));
    ASSERT_TRUE(pushPacket(L"mic-1"));
    ASSERT_TRUE(got.waitForBlocks(1));

    testing::LogCapture log;
    rig.system->invalidate(L"mic-1");
    ASSERT_TRUE(log.waitFor(LogLevel::Info, "Audio capture resumed on "));
    ASSERT_TRUE(pushPacket(L"mic-1"));
    ASSERT_TRUE(got.waitForBlocks(2));

    rig.capture->stop();
    EXPECT_EQ(rig.system->liveThreadScopes(), 0);
    EXPECT_EQ(rig.system->callsOutsideThreadScope(), 0);
}

TEST_F(DeviceLoss, AnotherDeviceIsNotTakenWhileTheLostOneMayReturn) {
    ASSERT_TRUE(startCapture(L"mic-2"));
    testing::LogCapture log;
    rig.system->removeDevice(L"mic-2");
    ASSERT_TRUE(testing::eventually([&] { return rig.capture->isRecovering(); }, 1s));
    EXPECT_FALSE(log.waitFor(LogLevel::Info, "Audio capture resumed", 500ms));
    EXPECT_EQ(rig.capture->getCurrentDevice().id, L"mic-2");
}

// A device that stays away past the grace is replaced by the start-up choice, and whoever
// judges the blocks is told of the device and its rate before its first block.
TEST(WASAPIAudioCapture, ALostDeviceThatStaysAwayIsReplacedByTheStartUpChoiceAndTheOwnerIsTold) {
    using Device = ScriptedAudioSystem::Device;
    const Device lost{L"lost", L"Desk Microphone", pcm(16)};
    const Device headset{L"headset", L"Headset Microphone", pcm(16)};
    const Device beyond{L"beyond", L"Beyond Microphone", pcm(16, 1, 16000)};
    const Device configured{L"configured", L"USB Microphone", pcm(16, 1, 16000)};
    const struct {
        const char* name;
        std::vector<Device> others;
        std::wstring configuredId;
        std::wstring chosen;
        std::uint32_t rate;
    } cases[] = {
        {"a Beyond device first", {headset, configured, beyond}, L"configured", L"beyond", 16000},
        {"else the configured device, not the system's default", {headset, configured}, L"configured", L"configured",
         16000},
        {"else the first", {headset, configured}, L"gone", L"headset", 48000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Device> all{lost};
        all.insert(all.end(), c.others.begin(), c.others.end());
        Rig rig(all);
        rig.system->setDefault(L"headset");
        common::ManualClock clock;
        rig.capture = std::make_unique<WASAPIAudioCapture>(rig.system->factory(), clock.asClock());
        std::mutex mutex;
        std::vector<AudioDeviceInfo> told;
        rig.capture->setDeviceResumedCallback([&](const AudioDeviceInfo& device) {
            std::lock_guard lock(mutex);
            told.push_back(device);
        });
        rig.capture->setConfiguredDevice(c.configuredId);
        ASSERT_TRUE(rig.capture->selectDevice(L"lost"));
        ASSERT_TRUE(rig.capture->start());

        testing::LogCapture log;
        rig.system->removeDevice(L"lost");
        ASSERT_TRUE(testing::eventually([&] { return rig.capture->isRecovering(); }, 5s));
        clock.advance(10s);
        ASSERT_TRUE(log.waitFor(LogLevel::Info, "Audio capture resumed on "));
        EXPECT_EQ(rig.capture->getCurrentDevice().id, c.chosen);
        EXPECT_EQ(rig.capture->getSampleRate(), static_cast<int>(c.rate));
        // The owner hears after the log line.
        ASSERT_TRUE(testing::eventually([&] {
            std::lock_guard lock(mutex);
            return !told.empty();
        }, 5s));
        {
            std::lock_guard lock(mutex);
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].id, c.chosen);
            EXPECT_EQ(told[0].sampleRate, c.rate);
        }
        EXPECT_TRUE(log.contains(LogLevel::Warn, "Desk Microphone did not come back; capture goes on with "));
        rig.capture->stop();
    }
}

TEST(WASAPIAudioCapture, TheOwnerIsToldWhenTheLostDeviceItselfReturns) {
    Rig rig;
    std::atomic<int> told{0};
    rig.capture->setDeviceResumedCallback([&](const AudioDeviceInfo& device) {
        if (device.id == L"mic-1" && device.sampleRate == 48000) ++told;
    });
    ASSERT_TRUE(rig.capture->selectDevice(L"mic-1"));
    ASSERT_TRUE(rig.capture->start());
    testing::LogCapture log;
    rig.system->invalidate(L"mic-1");
    ASSERT_TRUE(log.waitFor(LogLevel::Info, "Audio capture resumed on Headset Microphone"));
    // The owner hears of it after the log line, on the capture thread.
    EXPECT_TRUE(testing::eventually([&] { return told == 1; }));
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(log.messages(LogLevel::Warn) == std::vector<std::string>{"Audio device invalidated during capture"});
}

TEST_F(DeviceLoss, OtherPacketReadFailuresOnlySkipThatWakeUp) {
    ASSERT_TRUE(startCapture(L"mic-1"));
    testing::LogCapture log;
    rig.system->failStep(Step::GetPacket, kFail);
    ASSERT_TRUE(pushPacket(L"mic-1"));
    rig.system->failStep(Step::GetPacket, kEndpointOk);
    ASSERT_TRUE(pushPacket(L"mic-1"));
    ASSERT_TRUE(got.waitForBlocks(2));
    EXPECT_TRUE(rig.capture->isCapturing());
    EXPECT_TRUE(log.lines().empty());
}

#ifdef __linux__
// What the kernel says a thread of this process is doing: the number of the system call it sits
// in, empty once the thread has ended.
std::string systemCallOf(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string number;
    in >> number;
    return number;
}
#endif

TEST(WASAPIAudioCapture, CallbackReplacementWaitsForARunningCallback) {
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> calls{0};
    Rig rig;
    rig.capture->setAudioCallback([&](const float*, std::size_t) {
        if (calls++ == 0) {
            entered.set_value();
            released.wait();
        }
    });
    ASSERT_TRUE(rig.capture->selectDevice(L"mic-1"));
    ASSERT_TRUE(rig.capture->start());
    ASSERT_TRUE(rig.system->pushPacket(L"mic-1", std::vector<std::uint8_t>(4, 0), 1));
    entered.get_future().wait();

#ifdef __linux__
    std::atomic<pid_t> replacerTid{0};
    std::atomic<bool> replaced{false};
    std::thread replacer([&] {
        replacerTid = ::gettid();
        rig.capture->setAudioCallback(nullptr);
        replaced = true;
    });
    // The replacer either returns at once (it did not wait) or goes to sleep in the kernel on a lock.
    const std::string futex = std::to_string(SYS_futex);
    bool asleep = false;
    for (int i = 0; i < 5000 && !replaced && !asleep; ++i) {
        if (const pid_t tid = replacerTid; tid != 0) asleep = systemCallOf(tid) == futex;
        if (!asleep) std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(replaced) << "the callback was replaced while it ran";
    EXPECT_TRUE(asleep || replaced) << "the replacer was never seen waiting";
#else
    // No kernel view of the replacer here: it must not have returned while the callback runs.
    std::promise<void> replacedPromise;
    auto replacedFuture = replacedPromise.get_future();
    std::atomic<bool> replaced{false};
    std::thread replacer([&] {
        rig.capture->setAudioCallback(nullptr);
        replaced = true;
        replacedPromise.set_value();
    });
    EXPECT_EQ(replacedFuture.wait_for(200ms), std::future_status::timeout) << "the callback was replaced while it ran";
#endif
    release.set_value();
    replacer.join();
    EXPECT_TRUE(replaced);
    EXPECT_EQ(calls, 1);
}

TEST(WASAPIAudioCapture, CaptureLetsGoOfTheStreamSoonAfterTheDeviceIsLost) {
    Rig rig;
#ifdef __linux__
    std::atomic<pid_t> captureTid{0};
    rig.capture->setAudioCallback([&](const float*, std::size_t) { captureTid = ::gettid(); });
#endif
    ASSERT_TRUE(rig.capture->selectDevice(L"mic-1"));
    ASSERT_TRUE(rig.capture->start());
    ASSERT_TRUE(rig.system->pushPacket(L"mic-1", std::vector<std::uint8_t>(4, 0), 1));
    ASSERT_TRUE(rig.system->waitUntilDrained(L"mic-1", 5s));
#ifdef __linux__
    const pid_t tid = captureTid;
    ASSERT_NE(tid, 0);
    ASSERT_FALSE(systemCallOf(tid).empty()) << "cannot watch the capture thread";
#endif

    // A notice alone: the stream still works, so only the loop's own check can end the reading.
    // The device cannot be listed, so the search that follows opens nothing new.
    rig.system->failStep(ScriptedAudioSystem::Step::List, 1);
    const auto lost = std::chrono::steady_clock::now();
    rig.system->notifyRemoved(L"mic-1");
    while (rig.system->liveStreams() != 0 && std::chrono::steady_clock::now() - lost < 5s)
        std::this_thread::sleep_for(1ms);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lost);
    EXPECT_EQ(rig.system->liveStreams(), 0) << "the lost stream is still open";
    // It waits at most 100 ms at a time; the bound leaves room for a busy machine.
    EXPECT_LT(took.count(), 1000);
}

}  // namespace
}  // namespace sorbel::audio
