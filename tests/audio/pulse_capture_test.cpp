/*
 * Runs the capture engine against a private PulseAudio server started for each test by
 * PulseServer, whose sources are fed test signals through write. The fixture creates the capture
 * through createAudioCapture, points its callback at a CaptureCollector and checks what arrives.
 * The tests cover device listing and selection, exact conversion of each supported sample format
 * to mono float, rejection of unsupported formats, behaviour when a source or the whole server
 * disappears and comes back, and whether start and stop leave threads behind. Log lines are
 * checked through LogCapture. The last two tests run with no working server: one address refuses
 * connections and the other never answers.
 */
#include <pulse/def.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_capture_factory.h"
#include "audio/backends/pulse_endpoint_enumerator.h"
#include "audio/capture_collector.h"
#include "audio/pulse_test_signals.h"
#include "audio/wasapi_audio_capture.h"
#include "fixtures/pulse_server.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace sorbel::audio {
namespace {

using common::LogLevel;
using testing::PulseServer;
using testing::encode;
using testing::sine;
using namespace std::chrono_literals;

// Reads the kernel's thread count for this process from /proc/self/status, returning -1 if no
// "Threads:" line is found.
int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

// Each test gets a fresh server. Members are declared so that the capture is destroyed before got,
// and TearDown releases the capture before the server.
class PulseCapture : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here ends the test before its body runs, so no test body runs without a
        // server.
        ASSERT_NO_THROW(server = std::make_unique<PulseServer>());
    }
    void TearDown() override {
        capture.reset();
        server.reset();
    }
    // The defaults describe a stereo 48 kHz 16-bit little-endian source, which is the shape
    // playPacket encodes.
    void addSource(const std::string& name, const std::string& description, const std::string& format = "s16le",
                   unsigned rate = 48000, unsigned channels = 2) {
        ASSERT_NO_THROW(server->addSource({name, description, format, rate, channels}));
    }
    void makeCapture() { capture = createAudioCapture(); }
    // A new capture from the source, its blocks into `got`.
    ::testing::AssertionResult startCapture(const wchar_t* id) {
        // The callback is installed before the device is selected and started. Each failure names
        // its step, so ASSERT_TRUE on the result reports where it stopped.
        makeCapture();
        capture->setAudioCallback(got.callback());
        if (!capture->selectDevice(id)) return ::testing::AssertionFailure() << "cannot select " << id;
        if (!capture->start()) return ::testing::AssertionFailure() << "capture from " << id << " does not start";
        return ::testing::AssertionSuccess();
    }
    // One 10 ms packet of a tone, as a stereo 48 kHz source of 16-bit samples carries it.
    void playPacket(const std::string& source) {
        // 480 frames at 48000 Hz is the 10 ms the comment names.
        server->write(source, encode("s16le", sine(440.0, 0.25, 480, 2, 48000)));
    }

    std::unique_ptr<PulseServer> server;
    testing::CaptureCollector got;  // outlives the capture that calls it
    std::unique_ptr<IAudioCapture> capture;
};

// The listing must hold exactly the two sources, in creation order, each with its rate, channels
// and bit depth: float32le reports 32 bits and s16le reports 16. The default flag follows
// setDefaultSource.
TEST_F(PulseCapture, ListsCaptureSourcesWithFormatsAndDefault) {
    addSource("headset", "Headset Microphone", "s16le", 44100, 1);
    addSource("beyond", "Beyond Mic", "float32le", 48000, 2);
    ASSERT_NO_THROW(server->pactl({"load-module", "module-null-sink", "sink_name=speakers"}));
    ASSERT_NO_THROW(server->setDefaultSource("beyond"));
    makeCapture();
    const auto devices = capture->enumerateDevices();
    ASSERT_EQ(devices.size(), 2u);  // the sink's monitor is no capture device
    EXPECT_EQ(devices[0].id, L"headset");
    EXPECT_EQ(devices[0].name, L"Headset Microphone");
    EXPECT_EQ(devices[0].sampleRate, 44100u);
    EXPECT_EQ(devices[0].channels, 1);
    EXPECT_EQ(devices[0].bitsPerSample, 16);
    EXPECT_FALSE(devices[0].isDefault);
    EXPECT_EQ(devices[1].id, L"beyond");
    EXPECT_EQ(devices[1].name, L"Beyond Mic");
    EXPECT_EQ(devices[1].sampleRate, 48000u);
    EXPECT_EQ(devices[1].channels, 2);
    EXPECT_EQ(devices[1].bitsPerSample, 32);
    EXPECT_TRUE(devices[1].isDefault);

    // Making the monitor the default leaves no listed device marked default, because the monitor
    // itself is not listed.
    ASSERT_NO_THROW(server->setDefaultSource("speakers.monitor"));
    for (const auto& d : capture->enumerateDevices()) EXPECT_FALSE(d.isDefault);
}

TEST_F(PulseCapture, SelectsByPatternAndIdentifier) {
    addSource("headset", "Headset Microphone");
    addSource("beyond", "Beyond Mic");
    ASSERT_NO_THROW(server->pactl({"load-module", "module-null-sink", "sink_name=speakers"}));
    makeCapture();
    testing::LogCapture log;
    // The pattern is matched case-sensitively against the description: "Beyond" finds "Beyond
    // Mic", while "beyond" finds nothing even though it is a device id.
    EXPECT_TRUE(capture->selectDeviceByName(L"Beyond"));
    EXPECT_EQ(capture->getCurrentDevice().id, L"beyond");
    EXPECT_EQ(capture->getCurrentDevice().name, L"Beyond Mic");
    EXPECT_FALSE(capture->selectDeviceByName(L"beyond"));
    EXPECT_TRUE(log.contains(LogLevel::Warn, "No device found matching pattern"));
    EXPECT_TRUE(capture->selectDevice(L"headset"));
    EXPECT_EQ(capture->getCurrentDevice().name, L"Headset Microphone");
    // After clearing, only the two failures below are logged. A monitor and an unknown name both
    // fail with PA_ERR_NOENTITY, and the earlier selection of headset is kept.
    log.clear();
    EXPECT_FALSE(capture->selectDevice(L"speakers.monitor"));
    EXPECT_FALSE(capture->selectDevice(L"missing"));
    const std::string notFound = "Failed to get device: " + std::to_string(PA_ERR_NOENTITY);
    EXPECT_EQ(log.messages(LogLevel::Error), (std::vector<std::string>{notFound, notFound}));
    EXPECT_EQ(capture->getCurrentDevice().id, L"headset");
}

// Half a second of a 1 kHz stereo sine at amplitude 0.5 must come back as mono. Its RMS should be
// 0.5/√2 ≈ 0.354, and it should have about 500 rising zero crossings; dividing by 0.5 s gives the
// 1000 Hz that is checked within 4.
TEST_F(PulseCapture, DeliversAKnownSignalThroughTheCallback) {
    addSource("beyond", "Beyond Mic");
    makeCapture();
    capture->setAudioCallback(got.callback());
    ASSERT_TRUE(capture->selectDeviceByName(L"Beyond"));
    ASSERT_TRUE(capture->start());
    EXPECT_EQ(capture->getSampleRate(), 48000);
    EXPECT_EQ(capture->getChannels(), 1);
    constexpr std::size_t kFrames = 24000;  // half a second
    server->write("beyond", encode("s16le", sine(1000.0, 0.5, kFrames, 2, 48000)));
    ASSERT_TRUE(got.waitForSamples(kFrames));
    const auto samples = got.samples();
    // The exact size is checked on top of waitForSamples, so no samples may arrive beyond the
    // frames written.
    ASSERT_EQ(samples.size(), kFrames);
    double energy = 0.0;
    int rising = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        energy += static_cast<double>(samples[i]) * samples[i];
        if (i > 0 && samples[i - 1] < 0.0f && samples[i] >= 0.0f) ++rising;
    }
    EXPECT_NEAR(std::sqrt(energy / kFrames), 0.5 / std::sqrt(2.0), 1e-3);
    EXPECT_NEAR(rising / 0.5, 1000.0, 4.0);
    // Whatever chunks the server passes on, the callback sees 10 ms blocks.
    EXPECT_EQ(got.blocks(), std::vector<std::size_t>(kFrames / 480, 480));
    std::vector<float> buffered;
    // The buffered copy must match what the callback received, sample for sample and in order.
    ASSERT_TRUE(capture->getBufferedSamples(buffered));
    EXPECT_EQ(buffered, samples);
}

// One parameter per source: the format name as the server takes it and the channel count.
struct FormatCase {
    std::string format;
    unsigned channels;
};

class PulseFormats : public PulseCapture, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(PulseFormats, ConvertsExactly) {
    const auto& param = GetParam();
    addSource("mic", "Mic", param.format, 48000, param.channels);
    ASSERT_TRUE(startCapture(L"mic"));
    // One 10 ms packet of values every format holds exactly, different on each channel, and
    // full scale at the end.
    std::vector<float> interleaved, expected;
    for (int k = 0; k < 480; ++k) {
        float sum = 0.0f;
        for (unsigned c = 0; c < param.channels; ++c) {
            // Each value is ((k·(c+1)) mod 128 − 64) / 64, a multiple of 1/64 in [−1, 63/64]. For
            // example, k = 10 and c = 1 give (20 − 64)/64 = −0.6875. Frame 479 is −1 on every
            // channel.
            const float v = k == 479 ? -1.0f : static_cast<float>((k * static_cast<int>(c + 1)) % 128 - 64) / 64.0f;
            interleaved.push_back(v);
            sum += v;
        }
        // EXPECT_EQ compares exactly, so the downmix must produce exactly this float mean of the
        // channels.
        expected.push_back(sum / static_cast<float>(param.channels));
    }
    server->write("mic", encode(param.format, interleaved));
    ASSERT_TRUE(got.waitForSamples(expected.size()));
    EXPECT_EQ(got.samples(), expected);
    // A single 480-frame packet yields exactly one block.
    EXPECT_EQ(got.blocks(), std::vector<std::size_t>{480});
}

INSTANTIATE_TEST_SUITE_P(Supported, PulseFormats,
                         ::testing::Values(FormatCase{"float32le", 2}, FormatCase{"s16le", 2}, FormatCase{"s24le", 2},
                                           FormatCase{"s32le", 1}, FormatCase{"s24-32le", 4}),
                         [](const auto& info) {
                             // gtest parameter names may hold only letters, digits and
                             // underscores, so '-' is removed: "s24-32le" becomes "s2432le".
                             std::string name = info.param.format;
                             std::erase(name, '-');
                             return name;
                         });

TEST_F(PulseCapture, UnsupportedFormatsDoNotStart) {
    addSource("u8mic", "Eight bit", "u8", 16000, 1);
    addSource("bemic", "Big endian", "s16be", 48000, 2);
    makeCapture();
    // u8 and big-endian s16be are both rejected at start. The format is still logged at Info,
    // followed by the single Error "Unsupported audio format". A fresh LogCapture for each source
    // keeps each iteration's lines apart.
    for (const auto& [id, formatLine] : {std::pair{L"u8mic", "Audio format: 16000 Hz, 1 channels, 8 bits"},
                                         std::pair{L"bemic", "Audio format: 48000 Hz, 2 channels, 16 bits"}}) {
        testing::LogCapture log;
        ASSERT_TRUE(capture->selectDevice(id));
        EXPECT_FALSE(capture->start());
        EXPECT_FALSE(capture->isCapturing());
        EXPECT_TRUE(log.contains(LogLevel::Info, formatLine));
        EXPECT_EQ(log.messages(LogLevel::Error), std::vector<std::string>{"Unsupported audio format"});
    }
}

// Removing the selected source stops capture. Starting the same selection afterwards returns true
// but logs nothing and does not capture. Only selecting another source and starting brings
// delivery back.
TEST_F(PulseCapture, UnpluggedSourceEndsCaptureUntilANewSelection) {
    addSource("beyond", "Beyond Mic");
    addSource("spare", "Spare Mic");
    ASSERT_TRUE(startCapture(L"beyond"));
    playPacket("beyond");
    ASSERT_TRUE(got.waitForSamples(480));

    testing::LogCapture log;
    ASSERT_NO_THROW(server->removeSource("beyond"));
    ASSERT_TRUE(log.waitFor(LogLevel::Warn, "Audio device disconnected"));
    EXPECT_FALSE(capture->isCapturing());
    // The collector keeps accumulating across sources, so the spare's packet is counted on top of
    // what was already delivered.
    const auto delivered = got.samples().size();

    log.clear();
    EXPECT_TRUE(capture->start());  // the capture flag is still up: nothing happens
    EXPECT_TRUE(log.messages(LogLevel::Info).empty());
    EXPECT_FALSE(capture->isCapturing());

    ASSERT_TRUE(capture->selectDevice(L"spare"));
    ASSERT_TRUE(capture->start());
    EXPECT_TRUE(capture->isCapturing());
    playPacket("spare");
    ASSERT_TRUE(got.waitForSamples(delivered + 480));
}

// When the server stops, the stream ends with a Warn. Afterwards the listing is empty, start
// fails, and selection fails with a "Failed to get device" error.
TEST_F(PulseCapture, ServerGoingAwayInvalidatesTheStream) {
    addSource("beyond", "Beyond Mic");
    ASSERT_TRUE(startCapture(L"beyond"));
    testing::LogCapture log;
    server->stop();
    ASSERT_TRUE(log.waitFor(LogLevel::Warn, "Audio device invalidated during capture"));
    EXPECT_FALSE(capture->isCapturing());
    EXPECT_TRUE(capture->enumerateDevices().empty());
    capture->stop();
    EXPECT_FALSE(capture->start());
    EXPECT_FALSE(capture->selectDevice(L"beyond"));
    EXPECT_TRUE(log.contains(LogLevel::Error, "Failed to get device: "));
}

// Once the first server is gone, the same capture object must list, select and capture from a new
// server, logging "Reconnected to PulseAudio".
TEST_F(PulseCapture, DeviceCanBeChosenAgainAfterTheSoundServerRestarts) {
    addSource("beyond", "Beyond Mic");
    ASSERT_TRUE(startCapture(L"beyond"));
    testing::LogCapture log;
    server->stop();
    ASSERT_TRUE(log.waitFor(LogLevel::Warn, "Audio device invalidated during capture"));
    capture->stop();
    server.reset();

    // The new server is reached the way the first was ($PULSE_SERVER).
    ASSERT_NO_THROW(server = std::make_unique<PulseServer>());
    addSource("beyond", "Beyond Mic");
    const auto devices = capture->enumerateDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, L"Beyond Mic");
    ASSERT_TRUE(capture->selectDevice(L"beyond"));
    ASSERT_TRUE(capture->start());
    // The packet is counted on top of whatever got already holds.
    const std::size_t delivered = got.samples().size();
    playPacket("beyond");
    EXPECT_TRUE(got.waitForSamples(delivered + 480));
    EXPECT_TRUE(log.contains(LogLevel::Info, "Reconnected to PulseAudio"));
}

// With no new selection, the capture must find the source again once it is re-added, in two rounds
// in a row. isRecovering turns true within a second of the removal and false once the resume line
// is logged.
TEST_F(PulseCapture, CaptureResumesByItselfWhenTheSourceIsAddedBack) {
    addSource("spare", "Spare Mic");
    addSource("beyond", "Beyond Mic");
    ASSERT_TRUE(startCapture(L"beyond"));
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // A fresh LogCapture each round means the checks at the end of the round see only that
        // round's lines.
        testing::LogCapture log;
        ASSERT_NO_THROW(server->removeSource("beyond"));
        ASSERT_TRUE(log.waitFor(LogLevel::Warn, "Audio device disconnected"));
        EXPECT_TRUE(testing::eventually([&] { return capture->isRecovering(); }, std::chrono::seconds(1)));
        EXPECT_FALSE(capture->isCapturing());
        addSource("beyond", "Beyond Mic");
        ASSERT_TRUE(log.waitFor(LogLevel::Info, "Audio capture resumed on Beyond Mic"));
        EXPECT_TRUE(capture->isCapturing());
        EXPECT_FALSE(capture->isRecovering());
        EXPECT_EQ(capture->getCurrentDevice().id, L"beyond");
        const std::size_t delivered = got.samples().size();
        playPacket("beyond");
        ASSERT_TRUE(got.waitForSamples(delivered + 480));
        // The loss is told by the removal notice (and by the stream, when it ends first); the
        // search itself says nothing until it succeeds.
        for (const auto& line : log.messages(LogLevel::Warn))
            EXPECT_TRUE(line == "Audio device disconnected" || line == "Audio device invalidated during capture") << line;
        EXPECT_EQ(log.messages(LogLevel::Info), std::vector<std::string>{"Audio capture resumed on Beyond Mic"});
        EXPECT_TRUE(log.messages(LogLevel::Error).empty());
    }
}

TEST_F(PulseCapture, CaptureResumesByItselfWhenTheSoundServerRestarts) {
    addSource("beyond", "Beyond Mic");
    ASSERT_TRUE(startCapture(L"beyond"));
    testing::LogCapture log;
    server->stop();
    ASSERT_TRUE(log.waitFor(LogLevel::Warn, "Audio device invalidated during capture"));
    server.reset();
    // Attempts fail while the new server starts; the failure is told once only, in words.
    ASSERT_TRUE(log.waitFor(LogLevel::Error, "Could not reconnect to PulseAudio"));
    ASSERT_EQ(log.messages(LogLevel::Error).size(), 1u);
    const std::string failure = log.messages(LogLevel::Error)[0];
    // find_first_not_of searches past the prefix for a character that is neither a digit nor '-'.
    // This shows the reason is given in words rather than as a bare error number.
    EXPECT_NE(failure.find_first_not_of("0123456789-", std::string("Could not reconnect to PulseAudio: ").size()),
              std::string::npos)
        << failure;
    ASSERT_NO_THROW(server = std::make_unique<PulseServer>());
    addSource("beyond", "Beyond Mic");
    ASSERT_TRUE(log.waitFor(LogLevel::Info, "Audio capture resumed on Beyond Mic"));
    EXPECT_TRUE(capture->isCapturing());
    const std::size_t delivered = got.samples().size();
    playPacket("beyond");
    EXPECT_TRUE(got.waitForSamples(delivered + 480));
    EXPECT_EQ(log.messages(LogLevel::Error).size(), 1u);
}

// Calling stop during recovery cancels it. Re-adding the source then brings no resume within 500
// ms, and start alone fails. Only an explicit selectDevice lets start succeed again.
TEST_F(PulseCapture, StopEndsTheSearchForALostDevice) {
    addSource("beyond", "Beyond Mic");
    makeCapture();
    ASSERT_TRUE(capture->selectDevice(L"beyond"));
    ASSERT_TRUE(capture->start());
    testing::LogCapture log;
    ASSERT_NO_THROW(server->removeSource("beyond"));
    ASSERT_TRUE(log.waitFor(LogLevel::Warn, "Audio device disconnected"));
    ASSERT_TRUE(testing::eventually([&] { return capture->isRecovering(); }, std::chrono::seconds(1)));
    capture->stop();
    EXPECT_FALSE(capture->isRecovering());
    addSource("beyond", "Beyond Mic");
    EXPECT_FALSE(log.waitFor(LogLevel::Info, "Audio capture resumed", std::chrono::milliseconds(500)));
    EXPECT_FALSE(capture->start());
    ASSERT_TRUE(capture->selectDevice(L"beyond"));
    EXPECT_TRUE(capture->start());
}

// The thread count is taken before the capture exists and again after it is made, which includes
// its connection's threads. Over ten rounds, each start must add exactly one thread and each stop
// must remove it. Destroying the capture must return the count to its starting value.
TEST_F(PulseCapture, RepeatedStartAndStopLeavesNoThreadsBehind) {
    addSource("beyond", "Beyond Mic");
    const int before = threadCount();
    makeCapture();
    const int withConnection = threadCount();
    capture->setAudioCallback(got.callback());
    ASSERT_TRUE(capture->selectDevice(L"beyond"));
    // A joined thread may stay listed for a moment while the kernel finishes its exit.
    const auto threadsSettleAt = [](int expected) {
        return testing::eventually([&] { return threadCount() == expected; }, std::chrono::seconds(1));
    };
    for (int round = 1; round <= 10; ++round) {
        ASSERT_TRUE(capture->start());
        EXPECT_TRUE(threadsSettleAt(withConnection + 1)) << threadCount();
        // 2 × 480 interleaved values form one 480-frame stereo packet, so after round n the mono
        // collector holds n·480 samples.
        server->write("beyond", encode("s16le", std::vector<float>(2 * 480, 0.125f)));
        ASSERT_TRUE(got.waitForSamples(static_cast<std::size_t>(round) * 480));
        capture->stop();
        EXPECT_TRUE(threadsSettleAt(withConnection)) << threadCount();
    }
    capture.reset();
    EXPECT_TRUE(threadsSettleAt(before)) << threadCount();
}

// Points libpulse at an address for one test.
class ScopedPulseServer {
public:
    // Saves any existing PULSE_SERVER so the destructor can restore it, or unset it if there was
    // none. The last argument 1 makes setenv overwrite.
    explicit ScopedPulseServer(const std::string& address) {
        if (const char* old = std::getenv("PULSE_SERVER")) saved_ = old;
        ::setenv("PULSE_SERVER", address.c_str(), 1);
    }
    ~ScopedPulseServer() {
        if (saved_)
            ::setenv("PULSE_SERVER", saved_->c_str(), 1);
        else
            ::unsetenv("PULSE_SERVER");
    }

private:
    std::optional<std::string> saved_;
};

TEST(PulseWithoutServer, NoServerMeansNoDevices) {
    // No socket exists at this address, so construction logs the enumerator failure with
    // PA_ERR_CONNECTIONREFUSED.
    ScopedPulseServer env("unix:/nonexistent/sorbel/native");
    testing::LogCapture log;
    auto capture = createAudioCapture();
    EXPECT_EQ(log.messages(LogLevel::Error),
              std::vector<std::string>{"Failed to create device enumerator: " + std::to_string(PA_ERR_CONNECTIONREFUSED)});
    EXPECT_TRUE(capture->enumerateDevices().empty());
    // Even an empty pattern finds nothing, as there are no devices at all.
    EXPECT_FALSE(capture->selectDeviceByName(L""));
    EXPECT_FALSE(capture->start());
}

TEST(PulseWithoutServer, ServerThatNeverAnswersTimesOut) {
    // A socket that accepts connections into its backlog and never speaks.
    testing::TempDir dir;
    const std::string path = (dir / "native").string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying at most size − 1 bytes keeps the last byte zero from the value-initialised addr, so
    // a too-long path is cut short but still terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    {
        testing::LogCapture log;
        // Connections land in the listen backlog of 4 and never get a reply, so the client gives
        // up after the 200 ms timeout passed here and reports PA_ERR_TIMEOUT.
        WASAPIAudioCapture capture(makePulseEnumeratorFactory({"unix:" + path, 200ms}));
        EXPECT_EQ(log.messages(LogLevel::Error),
                  std::vector<std::string>{"Failed to create device enumerator: " + std::to_string(PA_ERR_TIMEOUT)});
        EXPECT_TRUE(capture.enumerateDevices().empty());
    }
    ::close(fd);
}

}  // namespace
}  // namespace sorbel::audio
