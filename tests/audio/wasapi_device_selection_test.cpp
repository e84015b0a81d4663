/*
 * Checks how WASAPIAudioCapture lists capture endpoints, picks one by identifier or by name
 * pattern, reports the chosen device, and reacts to endpoint notices. Each test builds a
 * capture_rig Rig whose scripted audio system holds the devices and supplies the factory. The test
 * then scripts a default device, a failure at a named step (Create, List, Activate, Open) for one
 * identifier or for every device, or a removal or state notice. Results are read back through
 * return values, getCurrentDevice and the lines recorded by LogCapture.
 */
#include "audio/wasapi_audio_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/scripted_audio_system.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "audio/wasapi_capture_rig.h"

namespace sorbel::audio {
namespace {

using namespace capture_rig;

TEST(WASAPIAudioCapture, EnumerationMarksOnlyTheDefaultDevice) {
    // The format arguments reach the record as shown for "b": pcm(24, 1, 44100) gives
    // bitsPerSample 24, channels 1 and sampleRate 44100.
    Rig rig({{L"a", L"First", pcm(16)}, {L"b", L"Second", pcm(24, 1, 44100)}, {L"c", L"Third", ieeeFloat()}});
    rig.system->setDefault(L"c");
    auto devices = rig.capture->enumerateDevices();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[1].id, L"b");
    EXPECT_EQ(devices[1].name, L"Second");
    EXPECT_EQ(devices[1].sampleRate, 44100u);
    EXPECT_EQ(devices[1].channels, 1);
    EXPECT_EQ(devices[1].bitsPerSample, 24);
    // Only the record whose identifier equals the scripted default is marked, and list order
    // follows the order of the devices given to the Rig.
    EXPECT_EQ((std::vector<bool>{devices[0].isDefault, devices[1].isDefault, devices[2].isDefault}),
              (std::vector<bool>{false, false, true}));

    // Once the default is cleared, no record may claim to be the default.
    rig.system->setDefault(L"");
    for (const auto& d : rig.capture->enumerateDevices()) EXPECT_FALSE(d.isDefault);

    // A device whose format cannot be read stays in the list with its name, and its format fields
    // drop to zero rather than removing the entry.
    rig.system->failStep(Step::Activate, kFail, L"a");  // format unreadable
    devices = rig.capture->enumerateDevices();
    EXPECT_EQ(devices[0].name, L"First");
    EXPECT_EQ(devices[0].sampleRate, 0u);
    EXPECT_EQ(devices[0].channels, 0);
    EXPECT_EQ(devices[0].bitsPerSample, 0);

    // A failed listing yields an empty vector instead of an error.
    rig.system->failStep(Step::List, kFail);
    EXPECT_TRUE(rig.capture->enumerateDevices().empty());
}

TEST(WASAPIAudioCapture, SelectionByNamePattern) {
    struct Case {
        std::wstring pattern;
        bool selected;
        std::wstring id;
    };
    // Names are matched case-sensitively and in list order. "Mic" picks mic-1 even though mic-2's
    // name "Beyond Mic" also matches, and an empty pattern ignores the default mic-2.
    const std::vector<Case> cases = {
        {L"Beyond", true, L"mic-2"},
        {L"beyond", false, L""},  // case matters
        {L"", true, L"mic-1"},    // the first listed, not the default
        {L"Mic", true, L"mic-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(common::toNarrow(c.pattern));
        // A fresh Rig for each case, so no earlier selection leaks into the device record.
        Rig rig;
        rig.system->setDefault(L"mic-2");
        testing::LogCapture log;
        EXPECT_EQ(rig.capture->selectDeviceByName(c.pattern), c.selected);
        EXPECT_EQ(rig.capture->getCurrentDevice().id, c.id);
        // The warning appears exactly when nothing matched.
        EXPECT_EQ(log.contains(LogLevel::Warn, "No device found matching pattern"), !c.selected);
    }
}

// The first match "a" cannot be opened. The search stops there instead of going on to "b", and the
// earlier selection is left in place.
TEST(WASAPIAudioCapture, FailedOpenOfTheMatchEndsTheSearch) {
    Rig rig({{L"a", L"Beyond One", pcm(16)}, {L"b", L"Beyond Two", pcm(16)}});
    // Selecting "b" first gives the failed search a previous device to keep.
    ASSERT_TRUE(rig.capture->selectDevice(L"b"));
    rig.system->failStep(Step::Open, kFail, L"a");
    testing::LogCapture log;
    EXPECT_FALSE(rig.capture->selectDeviceByName(L"Beyond"));
    EXPECT_EQ(log.messages(LogLevel::Error), std::vector<std::string>{"Failed to get device: -2147024809"});
    EXPECT_EQ(rig.capture->getCurrentDevice().id, L"b");  // the previous device stays
}

TEST(WASAPIAudioCapture, SelectedDeviceRecordIsNeverDefault) {
    Rig rig;
    rig.system->setDefault(L"mic-2");
    ASSERT_TRUE(rig.capture->selectDevice(L"mic-2"));
    const auto info = rig.capture->getCurrentDevice();
    EXPECT_EQ(info.name, L"Beyond Mic");
    EXPECT_EQ(info.sampleRate, 48000u);
    // Only enumerateDevices marks the default; the record of a selected device reports false even
    // when it is the system default.
    EXPECT_FALSE(info.isDefault);
}

TEST(WASAPIAudioCapture, UnknownIdentifierFailsAndKeepsStateEmpty) {
    Rig rig;
    testing::LogCapture log;
    EXPECT_FALSE(rig.capture->selectDevice(L"nope"));
    // A single error line, and the record stays empty: no identifier and a zero sample rate.
    EXPECT_EQ(log.messages(LogLevel::Error).size(), 1u);
    EXPECT_TRUE(log.contains(LogLevel::Error, "Failed to get device: "));
    const auto info = rig.capture->getCurrentDevice();
    EXPECT_TRUE(info.id.empty());
    EXPECT_EQ(info.sampleRate, 0u);
}

TEST(WASAPIAudioCapture, DeviceNameIsLoggedInSevenBitUnits) {
    Rig rig({{L"x", L"Mikrof\u00f3n \u00e9", pcm(16)}});
    testing::LogCapture log;
    // Each wide unit is cut to its low seven bits before logging, so 0xF3 & 0x7F gives 0x73 and
    // 0xE9 & 0x7F gives 0x69.
    ASSERT_TRUE(rig.capture->selectDevice(L"x"));
    // U+00F3 keeps 0x73 's', U+00E9 keeps 0x69 'i'.
    EXPECT_EQ(log.messages(LogLevel::Info), std::vector<std::string>{"Selected audio device: Mikrofsn i"});
}

TEST(WASAPIAudioCapture, NoticesAffectOnlyTheSelectedDevice) {
    struct Case {
        const char* what;
        std::function<void(ScriptedAudioSystem&)> notice;
        bool lost;
    };
    // Capture stops when the selected device is removed, disabled or unplugged. It keeps running
    // for NotPresent, for Active, and for the removal of another device.
    const std::vector<Case> cases = {
        {"other device removed", [](ScriptedAudioSystem& s) { s.notifyRemoved(L"mic-2"); }, false},
        {"selected removed", [](ScriptedAudioSystem& s) { s.notifyRemoved(L"mic-1"); }, true},
        {"not present", [](ScriptedAudioSystem& s) { s.notifyStateChanged(L"mic-1", EndpointState::NotPresent); }, false},
        {"disabled", [](ScriptedAudioSystem& s) { s.notifyStateChanged(L"mic-1", EndpointState::Disabled); }, true},
        {"unplugged", [](ScriptedAudioSystem& s) { s.notifyStateChanged(L"mic-1", EndpointState::Unplugged); }, true},
        {"active again", [](ScriptedAudioSystem& s) { s.notifyStateChanged(L"mic-1", EndpointState::Active); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        ASSERT_TRUE(rig.capture->selectDevice(L"mic-1"));
        // Capture has to be running, otherwise isCapturing could not show the loss.
        ASSERT_TRUE(rig.capture->start());
        // The capture starts after start(), so it counts only the warnings caused by the notice.
        testing::LogCapture log;
        c.notice(*rig.system);
        EXPECT_EQ(rig.capture->isCapturing(), !c.lost);
        EXPECT_EQ(log.messages(LogLevel::Warn).size(), c.lost ? 1u : 0u);
        if (c.lost) {
            c.notice(*rig.system);  // each notice logs again
            EXPECT_EQ(log.messages(LogLevel::Warn),
                      std::vector<std::string>(2, "Audio device disconnected"));
        }
    }
}

// When the enumerator cannot be made, construction logs one error. Afterwards selectDevice fails
// silently, the name search warns as if nothing matched, and start fails.
TEST(WASAPIAudioCapture, NoEnumeratorMeansNoDevices) {
    auto system = ScriptedAudioSystem::create();
    system->addDevice({L"a", L"Beyond", pcm(16)});
    // The failure is scripted before construction, because the error is expected as soon as the
    // capture is built.
    system->failStep(Step::Create, -2147221164);
    testing::LogCapture log;
    WASAPIAudioCapture capture(system->factory());
    EXPECT_EQ(log.messages(LogLevel::Error), std::vector<std::string>{"Failed to create device enumerator: -2147221164"});
    EXPECT_TRUE(capture.enumerateDevices().empty());
    // Cleared so the later checks see only what selection logs.
    log.clear();
    EXPECT_FALSE(capture.selectDevice(L"a"));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(capture.selectDeviceByName(L"Beyond"));
    EXPECT_EQ(log.messages(LogLevel::Warn), std::vector<std::string>{"No device found matching pattern"});
    EXPECT_FALSE(capture.start());
}

}  // namespace
}  // namespace sorbel::audio
