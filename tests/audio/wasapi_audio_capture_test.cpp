/*
 * Tests that drive WASAPIAudioCapture through a Rig over a scripted endpoint layer, checking what
 * reaches the audio callback, the one-second buffer, the log and the scripted stream records. Each
 * test builds a Rig, optionally sets a callback, selects a device and starts, then pushes packets
 * through the scripted system. The capture reads those packets on its own thread, so results are
 * awaited through the collector or waitUntilDrained rather than read at once. Pure helpers
 * (convertToMono, classifySampleFormat) are also called directly to check every sample format and
 * channel count.
 */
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
#include "audio/wasapi_capture_rig.h"

namespace sorbel::audio {
namespace {

using namespace capture_rig;

TEST(WASAPIAudioCapture, ConvertsEveryFormatToMonoExactly) {
    struct Case {
        const char* what;
        MixFormat format;
        std::vector<std::uint8_t> data;
        std::vector<float> expected;
    };
    // Worked cases: 16384 and -16384 over 32768 are 0.5 and -0.5, averaging 0; int24 bytes are
    // little-endian, so 00 00 40 is 0.5 and 00 00 C0 is -0.5; 0x40000000 over 2^31 is 0.5; the
    // four floats sum to 1.0, and 1.0 over 4 is 0.25.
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
        // Declared before the rig, so it is destroyed after the capture that holds its callback.
        testing::CaptureCollector got;  // outlives the capture that calls it
        // Each case gets its own rig with a single device in the case's format, so one format
        // never leaks into the next.
        Rig rig({{L"dev", L"Device", c.format}});
        rig.capture->setAudioCallback(got.callback());
        ASSERT_TRUE(rig.capture->selectDevice(L"dev"));
        ASSERT_TRUE(rig.capture->start());
        // The output is mono, so each expected value is one frame and the packet's frame count is
        // the expected size.
        const auto frames = static_cast<std::uint32_t>(c.expected.size());
        ASSERT_TRUE(rig.system->pushPacket(L"dev", c.data, frames));
        ASSERT_TRUE(got.waitForSamples(frames));
        EXPECT_EQ(got.samples(), c.expected);
        // The reported format is the converted output, one channel, at the device's rate (48000 is
        // the pcm and ieeeFloat default).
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
    // A fixed seed keeps the pseudo-random bytes the same on every run.
    std::uint32_t seed = 7;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format) * 100 + c.channels);
        const std::size_t width = bytesPerSample(c.format);
        std::vector<std::uint8_t> data(kFrames * c.channels * width);
        // A linear congruential step; the byte is taken from bits 16 and up of the new state.
        for (auto& b : data) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
        if (c.format == SampleFormat::Float32)  // finite values of every size and sign, some -0
            for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
                // i steps by 4, so every tenth float is -0; the others are (byte-128) scaled by 2
                // to a power from -30 to 9, always finite.
                const float v = i % 40 == 0 ? -0.0f : std::ldexp(static_cast<float>(data[i] - 128), data[i + 1] % 40 - 30);
                std::memcpy(&data[i], &v, 4);
            }
        // Prefilled with 9 so any frame the converter fails to write shows as a mismatch.
        std::vector<float> got(kFrames, 9.0f);
        convertToMono(data.data(), kFrames, c.channels, c.format, got.data());
        for (std::uint32_t f = 0; f < kFrames; ++f) {
            float sum = 0.0f;
            for (std::uint16_t ch = 0; ch < c.channels; ++ch) {
                // Each sample is copied out and converted alone as a one-frame mono packet, which
                // gives the reference value for that channel.
                std::vector<std::uint8_t> one(data.begin() + static_cast<std::ptrdiff_t>((f * c.channels + ch) * width),
                                              data.begin() + static_cast<std::ptrdiff_t>((f * c.channels + ch + 1) * width));
                float v = 0.0f;
                convertToMono(one.data(), 1, 1, c.format, &v);
                sum += v;
            }
            const float want = sum / static_cast<float>(c.channels);
            // A bitwise compare, so a different summing order that changes the last bit, or +0
            // against -0, fails where operator== would not.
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
    // The bit count is printed so a failing case can be told apart from the others.
    for (const auto& c : cases) EXPECT_EQ(classifySampleFormat(c.format), c.expected) << c.format.bitsPerSample;
}

TEST(WASAPIAudioCapture, SilentPacketIsZerosWhateverItHolds) {
    testing::CaptureCollector got;
    Rig rig;
    rig.capture->setAudioCallback(got.callback());
    ASSERT_TRUE(rig.capture->selectDevice(L"mic-1"));
    ASSERT_TRUE(rig.capture->start());
    // The default mic-1 is stereo int16, so four values are two frames; the last argument marks
    // the packet silent, so its nonzero data must not come through.
    ASSERT_TRUE(rig.system->pushPacket(L"mic-1", bytesOf<std::int16_t>({12000, 12000, -7, 5}), 2, true));
    ASSERT_TRUE(rig.system->pushPacket(L"mic-1", {}, 3, true));  // a hole carries no data at all
    ASSERT_TRUE(got.waitForSamples(5));
    EXPECT_EQ(got.samples(), std::vector<float>(5, 0.0f));
    // Each callback is one block, and a silent packet keeps its own frame count.
    EXPECT_EQ(got.blocks(), (std::vector<std::size_t>{2, 3}));
}

TEST(WASAPIAudioCapture, UnsupportedFormatFailsStartAfterTheFormatLine) {
    // 8-bit PCM classifies as Unsupported; the format line is logged before start rejects it.
    Rig rig({{L"dev", L"Eight bit", pcm(8, 1, 22050)}});
    testing::LogCapture log;
    ASSERT_TRUE(rig.capture->selectDevice(L"dev"));
    EXPECT_FALSE(rig.capture->start());
    EXPECT_FALSE(rig.capture->isCapturing());
    EXPECT_EQ(log.messages(LogLevel::Info).back(), "Audio format: 22050 Hz, 1 channels, 8 bits");
    EXPECT_EQ(log.messages(LogLevel::Error), std::vector<std::string>{"Unsupported audio format"});
    // Whatever start opened before the rejection has been released.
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
    // The stream is opened with a one-second buffer in the device's own mix format, not in the
    // mono output format.
    EXPECT_EQ(streams[0].bufferDuration, 1000ms);
    // The exact order of the info lines is checked, not just that they appear.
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
        // Only the chosen step fails; every earlier step succeeds, so this also checks that
        // objects already opened are released.
        rig.system->failStep(c.step, kFail);
        testing::LogCapture log;
        EXPECT_FALSE(rig.capture->start());
        EXPECT_FALSE(rig.capture->isCapturing());
        EXPECT_EQ(log.messages(LogLevel::Error), std::vector<std::string>{c.message});
        EXPECT_EQ(rig.system->liveStreams(), 0);
        // Once the step succeeds again, a new start works, so a failed start leaves nothing behind
        // that blocks a later one.
        rig.system->failStep(c.step, kEndpointOk);
        EXPECT_TRUE(rig.capture->start());
    }
}

TEST(WASAPIAudioCapture, BufferKeepsTheNewestSecondWithoutCallback) {
    Rig rig({{L"dev", L"Device", ieeeFloat(1)}});
    ASSERT_TRUE(rig.capture->selectDevice(L"dev"));
    ASSERT_TRUE(rig.capture->start());
    std::vector<float> out = {42.0f};
    // Nothing has been captured yet: the call returns false and leaves out untouched.
    EXPECT_FALSE(rig.capture->getBufferedSamples(out));
    EXPECT_EQ(out, std::vector<float>{42.0f});
    // Two seconds in 10 ms packets; every sample carries its own index.
    constexpr std::uint32_t kPacket = 480;
    // 200 packets of 480 mono frames make 96000 samples, two seconds at 48 kHz; the buffer keeps
    // only the last 48000, indices 48000 to 95999.
    for (std::uint32_t p = 0; p < 200; ++p) {
        std::vector<float> samples(kPacket);
        for (std::uint32_t i = 0; i < kPacket; ++i) samples[i] = static_cast<float>(p * kPacket + i);
        std::vector<std::uint8_t> bytes(samples.size() * 4);
        std::memcpy(bytes.data(), samples.data(), bytes.size());
        ASSERT_TRUE(rig.system->pushPacket(L"dev", std::move(bytes), kPacket));
    }
    // Packets are read on the capture thread, so the buffer is checked only once all of them are
    // consumed.
    ASSERT_TRUE(rig.system->waitUntilDrained(L"dev", 5s));
    ASSERT_TRUE(rig.capture->getBufferedSamples(out));
    ASSERT_EQ(out.size(), 48000u);
    EXPECT_EQ(out.front(), 48000.0f);
    EXPECT_EQ(out.back(), 95999.0f);
    // A second read with no new data returns false and keeps out as it was.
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

    // A null callback stops delivery without stopping capture.
    rig.capture->setAudioCallback(nullptr);
    // 8 bytes of mono int16 are 4 frames; 3+1+5+4 gives the 13 buffered samples.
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
    // stop on a capture that never started logs nothing.
    rig.capture->stop();
    EXPECT_TRUE(log.lines().empty());
    ASSERT_TRUE(rig.capture->selectDevice(L"mic-1"));
    ASSERT_TRUE(rig.capture->start());
    log.clear();
    // A second start while capturing returns true and opens no second stream.
    EXPECT_TRUE(rig.capture->start());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(rig.system->initializedStreams().size(), 1u);
}

TEST(WASAPIAudioCapture, StartWithoutDeviceFails) {
    Rig rig;
    testing::LogCapture log;
    EXPECT_FALSE(rig.capture->start());
    EXPECT_EQ(log.messages(LogLevel::Error), std::vector<std::string>{"No device selected"});
    // With no stream ever opened, the format queries report 0.
    EXPECT_EQ(rig.capture->getSampleRate(), 0);
    EXPECT_EQ(rig.capture->getChannels(), 0);
}

}  // namespace
}  // namespace sorbel::audio
