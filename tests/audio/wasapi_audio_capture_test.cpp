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
#include <thread>
#include <string>
#include <vector>

#include "fixtures/scripted_audio_system.h"
#include "audio/capture_collector.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace sorbel::audio {
namespace {

using common::LogLevel;
using Step = ScriptedAudioSystem::Step;
using namespace std::chrono_literals;

constexpr EndpointResult kFail = -2147024809;  // any code with the top bit set

MixFormat pcm(std::uint16_t bits, std::uint16_t channels = 2, std::uint32_t rate = 48000) {
    return {rate, channels, bits, SampleEncoding::SignedInteger};
}
MixFormat ieeeFloat(std::uint16_t channels = 2, std::uint32_t rate = 48000) {
    return {rate, channels, 32, SampleEncoding::Float};
}

template <typename T>
std::vector<std::uint8_t> bytesOf(std::initializer_list<T> values) {
    std::vector<std::uint8_t> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}

struct Rig {
    explicit Rig(std::vector<ScriptedAudioSystem::Device> devices = {{L"mic-1", L"Headset Microphone", pcm(16)},
                                                                      {L"mic-2", L"Beyond Mic", pcm(16)}}) {
        for (auto& d : devices) system->addDevice(d);
        capture = std::make_unique<WASAPIAudioCapture>(system->factory());
    }
    std::shared_ptr<ScriptedAudioSystem> system = ScriptedAudioSystem::create();
    std::unique_ptr<WASAPIAudioCapture> capture;
};

TEST(WASAPIAudioCapture, ConvertsEveryFormatToMonoExactly) {
    struct Case {
        const char* what;
        MixFormat format;
        std::vector<std::uint8_t> data;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {"int16 stereo cancelling", pcm(16), bytesOf<std::int16_t>({16384, -16384}), {0.0f}},
        {"int16 stereo near full scale", pcm(16), bytesOf<std::int16_t>({32767, 32767}), {32767.0f / 32768.0f}},
        {"int16 mono", pcm(16, 1), bytesOf<std::int16_t>({-32768, 8192, -1}), {-1.0f, 0.25f, -1.0f / 32768.0f}},
        {"int24 mono minimum", pcm(24, 1), {0x00, 0x00, 0x80}, {-1.0f}},
        {"int24 mono maximum", pcm(24, 1), {0xFF, 0xFF, 0x7F}, {8388607.0f / 8388608.0f}},
        {"int24 stereo", pcm(24), {0x00, 0x00, 0x40, 0x00, 0x00, 0xC0}, {0.0f}},
        {"int32 minimum", pcm(32, 1), bytesOf<std::int32_t>({INT32_MIN}), {-1.0f}},
        {"int32 with 24 valid bits", pcm(32, 1), bytesOf<std::int32_t>({0x40000000, -0x20000000}), {0.5f, -0.25f}},
        {"float stereo", ieeeFloat(), bytesOf<float>({0.5f, 0.25f}), {0.375f}},
        {"float four channels", ieeeFloat(4), bytesOf<float>({1.0f, 0.5f, -0.25f, -0.25f}), {0.25f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::CaptureCollector got;  // outlives the capture that calls it
        Rig rig({{L"dev", L"Device", c.format}});
        rig.capture->setAudioCallback(got.callback());
        ASSERT_TRUE(rig.capture->selectDevice(L"dev"));
        ASSERT_TRUE(rig.capture->start());
        const auto frames = static_cast<std::uint32_t>(c.expected.size());
        ASSERT_TRUE(rig.system->pushPacket(L"dev", c.data, frames));
        ASSERT_TRUE(got.waitForSamples(frames));
        EXPECT_EQ(got.samples(), c.expected);
        EXPECT_EQ(rig.capture->getChannels(), 1);
        EXPECT_EQ(rig.capture->getSampleRate(), 48000);
    }
}

// Long packets take the many-frames-at-once paths; each frame must still come out as the average
// of its channels, added up one by one in float from 0.
TEST(WASAPIAudioCapture, LongPacketsConvertAsEachFrameAlone) {
    struct Case {
        SampleFormat format;
        std::uint16_t channels;
    };
    const Case cases[] = {{SampleFormat::Int16, 2}, {SampleFormat::Int16, 1}, {SampleFormat::Int16, 5},
                          {SampleFormat::Float32, 2}, {SampleFormat::Float32, 3}, {SampleFormat::Int24, 2},
                          {SampleFormat::Int32, 2}};
    constexpr std::uint32_t kFrames = 483;  // not a multiple of four
    std::uint32_t seed = 7;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format) * 100 + c.channels);
        const std::size_t width = bytesPerSample(c.format);
        std::vector<std::uint8_t> data(kFrames * c.channels * width);
        for (auto& b : data) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
        if (c.format == SampleFormat::Float32)  // finite values of every size and sign, some -0
            for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
                const float v = i % 40 == 0 ? -0.0f : std::ldexp(static_cast<float>(data[i] - 128), data[i + 1] % 40 - 30);
                std::memcpy(&data[i], &v, 4);
            }
        std::vector<float> got(kFrames, 9.0f);
        convertToMono(data.data(), kFrames, c.channels, c.format, got.data());
        for (std::uint32_t f = 0; f < kFrames; ++f) {
            float sum = 0.0f;
            for (std::uint16_t ch = 0; ch < c.channels; ++ch) {
                std::vector<std::uint8_t> one(data.begin() + static_cast<std::ptrdiff_t>((f * c.channels + ch) * width),
                                              data.begin() + static_cast<std::ptrdiff_t>((f * c.channels + ch + 1) * width));
                float v = 0.0f;
                convertToMono(one.data(), 1, 1, c.format, &v);
                sum += v;
            }
            const float want = sum / static_cast<float>(c.channels);
            ASSERT_EQ(std::memcmp(&got[f], &want, 4), 0) << "frame " << f << ": " << got[f] << " vs " << want;
        }
    }
}

TEST(WASAPIAudioCapture, ClassifiesMixFormats) {
    struct Case {
        MixFormat format;
        SampleFormat expected;
    };
    const std::vector<Case> cases = {
        {ieeeFloat(), SampleFormat::Float32},
        {{48000, 2, 64, SampleEncoding::Float}, SampleFormat::Unsupported},
        {pcm(16), SampleFormat::Int16},
        {pcm(24), SampleFormat::Int24},
        {pcm(32), SampleFormat::Int32},
        {pcm(8), SampleFormat::Unsupported},
        {pcm(20), SampleFormat::Unsupported},
        {{48000, 2, 16, SampleEncoding::Other}, SampleFormat::Unsupported},
    };
    for (const auto& c : cases) EXPECT_EQ(classifySampleFormat(c.format), c.expected) << c.format.bitsPerSample;
}

TEST(WASAPIAudioCapture, SilentPacketIsZerosWhateverItHolds) {
    testing::CaptureCollector got;
    Rig rig;
    rig.capture->setAudioCallback(got.callback());
    ASSERT_TRUE(rig.capture->selectDevice(L"mic-1"));
    ASSERT_TRUE(rig.capture->start());
    ASSERT_TRUE(rig.system->pushPacket(L"mic-1", bytesOf<std::int16_t>({12000, 12000, -7, 5}), 2, true));
    ASSERT_TRUE(rig.system->pushPacket(L"mic-1", {}, 3, true));  // a hole carries no data at all
    ASSERT_TRUE(got.waitForSamples(5));
    EXPECT_EQ(got.samples(), std::vector<float>(5, 0.0f));
    EXPECT_EQ(got.blocks(), (std::vector<std::size_t>{2, 3}));
}

TEST(WASAPIAudioCapture, UnsupportedFormatFailsStartAfterTheFormatLine) {
    Rig rig({{L"dev", L"Eight bit", pcm(8, 1, 22050)}});
    testing::LogCapture log;
    ASSERT_TRUE(rig.capture->selectDevice(L"dev"));
    EXPECT_FALSE(rig.capture->start());
    EXPECT_FALSE(rig.capture->isCapturing());
    EXPECT_EQ(log.messages(LogLevel::Info).back(), "Audio format: 22050 Hz, 1 channels, 8 bits");
    EXPECT_EQ(log.messages(LogLevel::Error), std::vector<std::string>{"Unsupported audio format"});
    EXPECT_EQ(rig.system->liveStreams(), 0);
}

TEST(WASAPIAudioCapture, StartOpensTheStreamInTheMixFormatWithOneSecondBuffer) {
    Rig rig({{L"dev", L"Device", ieeeFloat(6, 44100)}});
    testing::LogCapture log;
    ASSERT_TRUE(rig.capture->selectDevice(L"dev"));
    ASSERT_TRUE(rig.capture->start());
    const auto streams = rig.system->initializedStreams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].format.sampleRate, 44100u);
    EXPECT_EQ(streams[0].format.channels, 6);
    EXPECT_EQ(streams[0].bufferDuration, 1000ms);
    const std::vector<std::string> info = {"Selected audio device: Device", "Audio format: 44100 Hz, 6 channels, 32 bits",
                                           "Audio capture started (output: mono float32)"};
    EXPECT_EQ(log.messages(LogLevel::Info), info);
    rig.capture->stop();
    EXPECT_EQ(log.messages(LogLevel::Info).back(), "Audio capture stopped");
    EXPECT_EQ(rig.system->liveStreams(), 0);
}

TEST(WASAPIAudioCapture, StreamSetUpFailuresAreLoggedWithTheirCode) {
    struct Case {
        Step step;
        std::string message;
    };
    const std::vector<Case> cases = {
        {Step::Activate, "Failed to activate audio client: -2147024809"},
        {Step::MixFormat, "Failed to get mix format: -2147024809"},
        {Step::Initialize, "Failed to initialize audio client: -2147024809"},
        {Step::SetEvent, "Failed to set event handle: -2147024809"},
        {Step::CaptureClient, "Failed to get capture client: -2147024809"},
        {Step::Start, "Failed to start audio client: -2147024809"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Rig rig;
        ASSERT_TRUE(rig.capture->selectDevice(L"mic-1"));
        rig.system->failStep(c.step, kFail);
        testing::LogCapture log;
        EXPECT_FALSE(rig.capture->start());
        EXPECT_FALSE(rig.capture->isCapturing());
        EXPECT_EQ(log.messages(LogLevel::Error), std::vector<std::string>{c.message});
        EXPECT_EQ(rig.system->liveStreams(), 0);
        rig.system->failStep(c.step, kEndpointOk);
        EXPECT_TRUE(rig.capture->start());
    }
}

TEST(WASAPIAudioCapture, BufferKeepsTheNewestSecondWithoutCallback) {
    Rig rig({{L"dev", L"Device", ieeeFloat(1)}});
    ASSERT_TRUE(rig.capture->selectDevice(L"dev"));
    ASSERT_TRUE(rig.capture->start());
    std::vector<float> out = {42.0f};
    EXPECT_FALSE(rig.capture->getBufferedSamples(out));
    EXPECT_EQ(out, std::vector<float>{42.0f});
    // Two seconds in 10 ms packets; every sample carries its own index.
    constexpr std::uint32_t kPacket = 480;
    for (std::uint32_t p = 0; p < 200; ++p) {
        std::vector<float> samples(kPacket);
        for (std::uint32_t i = 0; i < kPacket; ++i) samples[i] = static_cast<float>(p * kPacket + i);
        std::vector<std::uint8_t> bytes(samples.size() * 4);
        std::memcpy(bytes.data(), samples.data(), bytes.size());
        ASSERT_TRUE(rig.system->pushPacket(L"dev", std::move(bytes), kPacket));
    }
    ASSERT_TRUE(rig.system->waitUntilDrained(L"dev", 5s));
    ASSERT_TRUE(rig.capture->getBufferedSamples(out));
    ASSERT_EQ(out.size(), 48000u);
    EXPECT_EQ(out.front(), 48000.0f);
    EXPECT_EQ(out.back(), 95999.0f);
    EXPECT_FALSE(rig.capture->getBufferedSamples(out));
    EXPECT_EQ(out.size(), 48000u);
}

TEST(WASAPIAudioCapture, EachPacketIsOneCallbackAndAnEmptyCallbackStopsThem) {
    testing::CaptureCollector first;
    Rig rig({{L"dev", L"Device", pcm(16, 1)}});
    rig.capture->setAudioCallback(first.callback());
    ASSERT_TRUE(rig.capture->selectDevice(L"dev"));
    ASSERT_TRUE(rig.capture->start());
    for (std::uint32_t frames : {3u, 1u, 5u})
        ASSERT_TRUE(rig.system->pushPacket(L"dev", std::vector<std::uint8_t>(frames * 2, 0), frames));
    ASSERT_TRUE(first.waitForBlocks(3));
    EXPECT_EQ(first.blocks(), (std::vector<std::size_t>{3, 1, 5}));

    rig.capture->setAudioCallback(nullptr);
    ASSERT_TRUE(rig.system->pushPacket(L"dev", std::vector<std::uint8_t>(8, 0), 4));
    ASSERT_TRUE(rig.system->waitUntilDrained(L"dev", 5s));
    EXPECT_EQ(first.blocks().size(), 3u);
    std::vector<float> buffered;
    ASSERT_TRUE(rig.capture->getBufferedSamples(buffered));
    EXPECT_EQ(buffered.size(), 13u);  // the buffer fills whether or not a callback listens
}

TEST(WASAPIAudioCapture, RepeatedStartAndIdleStopLogNothing) {
    Rig rig;
    testing::LogCapture log;
    rig.capture->stop();
    EXPECT_TRUE(log.lines().empty());
    ASSERT_TRUE(rig.capture->selectDevice(L"mic-1"));
    ASSERT_TRUE(rig.capture->start());
    log.clear();
    EXPECT_TRUE(rig.capture->start());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(rig.system->initializedStreams().size(), 1u);
}

TEST(WASAPIAudioCapture, StartWithoutDeviceFails) {
    Rig rig;
    testing::LogCapture log;
    EXPECT_FALSE(rig.capture->start());
    EXPECT_EQ(log.messages(LogLevel::Error), std::vector<std::string>{"No device selected"});
    EXPECT_EQ(rig.capture->getSampleRate(), 0);
    EXPECT_EQ(rig.capture->getChannels(), 0);
}

TEST(WASAPIAudioCapture, DeviceLostDuringCaptureIsSoughtUntilStopOrANewSelection) {
    testing::CaptureCollector got;
    Rig rig;
    rig.capture->setAudioCallback(got.callback());
    ASSERT_TRUE(rig.capture->selectDevice(L"mic-2"));
    ASSERT_TRUE(rig.capture->start());
    ASSERT_TRUE(rig.system->pushPacket(L"mic-2", std::vector<std::uint8_t>(4, 0), 1));
    ASSERT_TRUE(got.waitForBlocks(1));

    testing::LogCapture log;
    rig.system->removeDevice(L"mic-2");
    EXPECT_FALSE(rig.capture->isCapturing());
    EXPECT_TRUE(log.contains(LogLevel::Warn, "Audio device disconnected"));
    rig.system->pushPacket(L"mic-2", std::vector<std::uint8_t>(4, 0), 1);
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
    ASSERT_TRUE(rig.system->pushPacket(L"mic-1", std::vector<std::uint8_t>(4, 0), 1));
    ASSERT_TRUE(got.waitForBlocks(2));
}

TEST(WASAPIAudioCapture, InvalidatedStreamIsALossThatEndsWhenTheDeviceOpensAgain) {
    testing::CaptureCollector got;
    Rig rig;
    rig.capture->setAudioCallback(got.callback());
    ASSERT_TRUE(rig.capture->selectDevice(L"mic-1"));
    ASSERT_TRUE(rig.capture->start());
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
    ASSERT_TRUE(rig.system->pushPacket(L"mic-1", std::vector<std::uint8_t>(4, 0), 1));
    ASSERT_TRUE(got.waitForBlocks(1));
    EXPECT_EQ(log.messages(LogLevel::Warn).size(), 1u);
    EXPECT_TRUE(log.messages(LogLevel::Error).empty());
}

// A back end like COM wants the capture thread set up before it reads packets, and also while it
// looks for a lost device again; the set-up ends with the thread.
TEST(WASAPIAudioCapture, CaptureThreadUsesTheBackEndOnlyInsideItsThreadScope) {
    testing::CaptureCollector got;
    Rig rig;
    rig.capture->setAudioCallback(got.callback());
    ASSERT_TRUE(rig.capture->selectDevice(L"mic-1"));
    ASSERT_TRUE(rig.capture->start());
    EXPECT_TRUE(testing::eventually([&] { return rig.system->liveThreadScopes() == 1; }, 5s));
    ASSERT_TRUE(rig.system->pushPacket(L"mic-1", std::vector<std::uint8_t>(4, 0), 1));
    ASSERT_TRUE(got.waitForBlocks(1));

    testing::LogCapture log;
    rig.system->invalidate(L"mic-1");
    ASSERT_TRUE(log.waitFor(LogLevel::Info, "Audio capture resumed on "));
    ASSERT_TRUE(rig.system->pushPacket(L"mic-1", std::vector<std::uint8_t>(4, 0), 1));
    ASSERT_TRUE(got.waitForBlocks(2));

    rig.capture->stop();
    EXPECT_EQ(rig.system->liveThreadScopes(), 0);
    EXPECT_EQ(rig.system->callsOutsideThreadScope(), 0);
}

TEST(WASAPIAudioCapture, AnotherDeviceIsNotTakenWhileTheLostOneMayReturn) {
    Rig rig;
    ASSERT_TRUE(rig.capture->selectDevice(L"mic-2"));
    ASSERT_TRUE(rig.capture->start());
    testing::LogCapture log;
    rig.system->removeDevice(L"mic-2");
    ASSERT_TRUE(testing::eventually([&] { return rig.capture->isRecovering(); }, 1s));
    EXPECT_FALSE(log.waitFor(LogLevel::Info, "Audio capture resumed", 500ms));
    EXPECT_EQ(rig.capture->getCurrentDevice().id, L"mic-2");
}

TEST(WASAPIAudioCapture, OtherPacketReadFailuresOnlySkipThatWakeUp) {
    testing::CaptureCollector got;
    Rig rig;
    rig.capture->setAudioCallback(got.callback());
    ASSERT_TRUE(rig.capture->selectDevice(L"mic-1"));
    ASSERT_TRUE(rig.capture->start());
    testing::LogCapture log;
    rig.system->failStep(Step::GetPacket, kFail);
    ASSERT_TRUE(rig.system->pushPacket(L"mic-1", std::vector<std::uint8_t>(4, 0), 1));
    rig.system->failStep(Step::GetPacket, kEndpointOk);
    ASSERT_TRUE(rig.system->pushPacket(L"mic-1", std::vector<std::uint8_t>(4, 0), 1));
    ASSERT_TRUE(got.waitForBlocks(2));
    EXPECT_TRUE(rig.capture->isCapturing());
    EXPECT_TRUE(log.lines().empty());
}

TEST(WASAPIAudioCapture, EnumerationMarksOnlyTheDefaultDevice) {
    Rig rig({{L"a", L"First", pcm(16)}, {L"b", L"Second", pcm(24, 1, 44100)}, {L"c", L"Third", ieeeFloat()}});
    rig.system->setDefault(L"c");
    auto devices = rig.capture->enumerateDevices();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[1].id, L"b");
    EXPECT_EQ(devices[1].name, L"Second");
    EXPECT_EQ(devices[1].sampleRate, 44100u);
    EXPECT_EQ(devices[1].channels, 1);
    EXPECT_EQ(devices[1].bitsPerSample, 24);
    EXPECT_EQ((std::vector<bool>{devices[0].isDefault, devices[1].isDefault, devices[2].isDefault}),
              (std::vector<bool>{false, false, true}));

    rig.system->setDefault(L"");
    for (const auto& d : rig.capture->enumerateDevices()) EXPECT_FALSE(d.isDefault);

    rig.system->failStep(Step::Activate, kFail, L"a");  // format unreadable
    devices = rig.capture->enumerateDevices();
    EXPECT_EQ(devices[0].name, L"First");
    EXPECT_EQ(devices[0].sampleRate, 0u);
    EXPECT_EQ(devices[0].channels, 0);
    EXPECT_EQ(devices[0].bitsPerSample, 0);

    rig.system->failStep(Step::List, kFail);
    EXPECT_TRUE(rig.capture->enumerateDevices().empty());
}

TEST(WASAPIAudioCapture, SelectionByNamePattern) {
    struct Case {
        std::wstring pattern;
        bool selected;
        std::wstring id;
    };
    const std::vector<Case> cases = {
        {L"Beyond", true, L"mic-2"},
        {L"beyond", false, L""},  // case matters
        {L"", true, L"mic-1"},    // the first listed, not the default
        {L"Mic", true, L"mic-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(common::toNarrow(c.pattern));
        Rig rig;
        rig.system->setDefault(L"mic-2");
        testing::LogCapture log;
        EXPECT_EQ(rig.capture->selectDeviceByName(c.pattern), c.selected);
        EXPECT_EQ(rig.capture->getCurrentDevice().id, c.id);
        EXPECT_EQ(log.contains(LogLevel::Warn, "No device found matching pattern"), !c.selected);
    }
}

TEST(WASAPIAudioCapture, FailedOpenOfTheMatchEndsTheSearch) {
    Rig rig({{L"a", L"Beyond One", pcm(16)}, {L"b", L"Beyond Two", pcm(16)}});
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
    EXPECT_FALSE(info.isDefault);
}

TEST(WASAPIAudioCapture, UnknownIdentifierFailsAndKeepsStateEmpty) {
    Rig rig;
    testing::LogCapture log;
    EXPECT_FALSE(rig.capture->selectDevice(L"nope"));
    EXPECT_EQ(log.messages(LogLevel::Error).size(), 1u);
    EXPECT_TRUE(log.contains(LogLevel::Error, "Failed to get device: "));
    const auto info = rig.capture->getCurrentDevice();
    EXPECT_TRUE(info.id.empty());
    EXPECT_EQ(info.sampleRate, 0u);
}

TEST(WASAPIAudioCapture, DeviceNameIsLoggedInSevenBitUnits) {
    Rig rig({{L"x", L"Mikrof\u00f3n \u00e9", pcm(16)}});
    testing::LogCapture log;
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
        ASSERT_TRUE(rig.capture->start());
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

TEST(WASAPIAudioCapture, NoEnumeratorMeansNoDevices) {
    auto system = ScriptedAudioSystem::create();
    system->addDevice({L"a", L"Beyond", pcm(16)});
    system->failStep(Step::Create, -2147221164);
    testing::LogCapture log;
    WASAPIAudioCapture capture(system->factory());
    EXPECT_EQ(log.messages(LogLevel::Error), std::vector<std::string>{"Failed to create device enumerator: -2147221164"});
    EXPECT_TRUE(capture.enumerateDevices().empty());
    log.clear();
    EXPECT_FALSE(capture.selectDevice(L"a"));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(capture.selectDeviceByName(L"Beyond"));
    EXPECT_EQ(log.messages(LogLevel::Warn), std::vector<std::string>{"No device found matching pattern"});
    EXPECT_FALSE(capture.start());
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
