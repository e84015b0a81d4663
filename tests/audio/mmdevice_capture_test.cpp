// Windows Core Audio under the capture engine. The format and notice cases need nothing; the rest
// run against the private sound server whose address the test's environment holds (PULSE_SERVER,
// read by wine's audio driver): its virtual microphone "Beyond Virtual Microphone" hears what is
// played into its only sink, the default render endpoint.

#include <windows.h>

#include <audioclient.h>
#include <ks.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_capture_factory.h"
#include "audio/backends/mmdevice_com.h"
#include "audio/backends/mmdevice_format.h"
#include "audio/backends/mmdevice_notification_client.h"
#include "audio/capture_collector.h"
#include "audio/sample_format.h"
#include "detection/fft_noise_detector.h"

namespace sorbel::audio {
namespace {

using namespace std::chrono_literals;

constexpr const wchar_t* kVirtualMicrophone = L"Beyond Virtual Microphone";

// --- formats -------------------------------------------------------------------------------

WAVEFORMATEXTENSIBLE waveFormat(WORD tag, WORD bits, WORD validBits = 0, GUID subFormat = GUID_NULL) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = tag;
    f.Format.nChannels = 2;
    f.Format.nSamplesPerSec = 44100;
    f.Format.wBitsPerSample = bits;
    f.Format.nBlockAlign = static_cast<WORD>(2 * bits / 8);
    f.Format.nAvgBytesPerSec = f.Format.nSamplesPerSec * f.Format.nBlockAlign;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        f.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
        f.Samples.wValidBitsPerSample = validBits ? validBits : bits;
        f.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
        f.SubFormat = subFormat;
    }
    return f;
}

TEST(MMDeviceFormats, MixFormatsClassifyAsTheWaveFormatSays) {
    struct Case {
        const char* what;
        WAVEFORMATEXTENSIBLE format;
        SampleFormat expected;
    };
    WAVEFORMATEXTENSIBLE shortExtension = waveFormat(WAVE_FORMAT_EXTENSIBLE, 32, 32, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    shortExtension.Format.cbSize = 0;
    const std::vector<Case> cases = {
        {"float", waveFormat(WAVE_FORMAT_IEEE_FLOAT, 32), SampleFormat::Float32},
        {"pcm 16", waveFormat(WAVE_FORMAT_PCM, 16), SampleFormat::Int16},
        {"pcm 24", waveFormat(WAVE_FORMAT_PCM, 24), SampleFormat::Int24},
        {"pcm 32", waveFormat(WAVE_FORMAT_PCM, 32), SampleFormat::Int32},
        {"pcm 8 (unsigned)", waveFormat(WAVE_FORMAT_PCM, 8), SampleFormat::Unsupported},
        {"extensible float", waveFormat(WAVE_FORMAT_EXTENSIBLE, 32, 32, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT),
         SampleFormat::Float32},
        {"extensible pcm 16", waveFormat(WAVE_FORMAT_EXTENSIBLE, 16, 16, KSDATAFORMAT_SUBTYPE_PCM), SampleFormat::Int16},
        {"extensible pcm 24 valid in 32", waveFormat(WAVE_FORMAT_EXTENSIBLE, 32, 24, KSDATAFORMAT_SUBTYPE_PCM),
         SampleFormat::Int32},
        {"extensible a-law", waveFormat(WAVE_FORMAT_EXTENSIBLE, 8, 8, KSDATAFORMAT_SUBTYPE_ALAW), SampleFormat::Unsupported},
        {"extensible without its extension", shortExtension, SampleFormat::Unsupported},
        {"a-law", waveFormat(WAVE_FORMAT_ALAW, 8), SampleFormat::Unsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MixFormat mix = mixFormatOf(c.format.Format);
        EXPECT_EQ(classifySampleFormat(mix), c.expected);
        EXPECT_EQ(mix.sampleRate, 44100u);
        EXPECT_EQ(mix.channels, 2u);
        EXPECT_EQ(mix.bitsPerSample, c.format.Format.wBitsPerSample);
    }
}

// --- notices -------------------------------------------------------------------------------
// Wine sends no device notices, so the platform's calls are made here by hand.

struct RecordedNotices : IEndpointNotificationClient {
    struct Notice {
        std::wstring id;
        bool removed = false;
        EndpointState state = EndpointState::Active;
        bool operator==(const Notice&) const = default;
    };
    void onDeviceStateChanged(const std::wstring& id, EndpointState state) override {
        std::lock_guard lock(mutex);
        notices.push_back({id, false, state});
    }
    void onDeviceRemoved(const std::wstring& id) override {
        std::lock_guard lock(mutex);
        notices.push_back({id, true, EndpointState::Active});
    }
    std::mutex mutex;
    std::vector<Notice> notices;
};

TEST(MMDeviceNotices, PlatformNoticesReachTheEndpointClientUntilDetached) {
    auto recorded = std::make_shared<RecordedNotices>();
    auto client = ComRef<MMDeviceNotificationClient>::adopt(new MMDeviceNotificationClient(recorded));
    IMMNotificationClient* platformSide = client.get();

    EXPECT_EQ(platformSide->OnDeviceStateChanged(L"a", DEVICE_STATE_ACTIVE), S_OK);
    EXPECT_EQ(platformSide->OnDeviceStateChanged(L"b", DEVICE_STATE_DISABLED), S_OK);
    EXPECT_EQ(platformSide->OnDeviceStateChanged(L"c", DEVICE_STATE_NOTPRESENT), S_OK);
    EXPECT_EQ(platformSide->OnDeviceStateChanged(L"d", DEVICE_STATE_UNPLUGGED), S_OK);
    EXPECT_EQ(platformSide->OnDeviceStateChanged(L"e", 0x40), S_OK);  // a state this program does not know
    EXPECT_EQ(platformSide->OnDeviceRemoved(L"f"), S_OK);
    EXPECT_EQ(platformSide->OnDeviceAdded(L"g"), S_OK);
    EXPECT_EQ(platformSide->OnDefaultDeviceChanged(eCapture, eConsole, L"h"), S_OK);
    EXPECT_EQ(platformSide->OnPropertyValueChanged(L"i", PROPERTYKEY{}), S_OK);
    const std::vector<RecordedNotices::Notice> expected = {
        {L"a", false, EndpointState::Active},    {L"b", false, EndpointState::Disabled},
        {L"c", false, EndpointState::NotPresent}, {L"d", false, EndpointState::Unplugged},
        {L"f", true, EndpointState::Active},
    };
    EXPECT_EQ(recorded->notices, expected);

    client->detach();
    EXPECT_EQ(platformSide->OnDeviceRemoved(L"j"), S_OK);
    EXPECT_EQ(platformSide->OnDeviceStateChanged(L"k", DEVICE_STATE_UNPLUGGED), S_OK);
    EXPECT_EQ(recorded->notices.size(), expected.size());
}

TEST(MMDeviceNotices, AnswersOnlyForItsOwnInterfaces) {
    auto client = ComRef<MMDeviceNotificationClient>::adopt(new MMDeviceNotificationClient(nullptr));
    void* object = nullptr;
    ASSERT_EQ(client->QueryInterface(__uuidof(IMMNotificationClient), &object), S_OK);
    EXPECT_EQ(object, static_cast<IMMNotificationClient*>(client.get()));
    static_cast<IUnknown*>(object)->Release();
    ASSERT_EQ(client->QueryInterface(__uuidof(IUnknown), &object), S_OK);
    static_cast<IUnknown*>(object)->Release();
    EXPECT_EQ(client->QueryInterface(__uuidof(IAudioClient), &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // Two references now: this holder's and the one taken here.
    EXPECT_EQ(client->AddRef(), 2u);
    EXPECT_EQ(client->Release(), 1u);
}

// --- against the sound server ----------------------------------------------------------------

class SoundServer : public ::testing::Test {
protected:
    void SetUp() override {
        const char* server = std::getenv("PULSE_SERVER");
        ASSERT_TRUE(server && *server) << "PULSE_SERVER is not set: this test needs a private sound server with "
                                          "the virtual microphone (run it through its CTest entry)";
    }
};

// Plays mono samples on the default render endpoint (the sink that feeds the virtual microphone),
// on a thread of its own, paced by the stream's own event. Every channel gets the same samples.
class Player {
public:
    Player() { open(); }
    ~Player() {
        if (thread_.joinable()) thread_.join();
        render_.reset();
        client_.reset();
        if (event_) CloseHandle(event_);
    }

    const std::string& error() const { return error_; }
    std::uint32_t rate() const { return rate_; }

    // Plays them, then the stream's buffer of silence, so that the last sample gets through.
    void play(std::vector<float> samples) {
        samples.resize(samples.size() + bufferFrames_, 0.0f);
        thread_ = std::thread([this, samples = std::move(samples)] { run(samples); });
    }
    // True once everything was handed to the stream.
    bool finish() {
        if (thread_.joinable()) thread_.join();
        return finished_;
    }

private:
    void open() {
        if (!apartment_.usable()) return fail("COM", apartment_.result());
        ComRef<IMMDeviceEnumerator> devices;
        HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                      devices.putVoid());
        if (FAILED(hr)) return fail("enumerator", hr);
        ComRef<IMMDevice> device;
        if (FAILED(hr = devices->GetDefaultAudioEndpoint(eRender, eConsole, device.put()))) return fail("render endpoint", hr);
        if (FAILED(hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client_.putVoid())))
            return fail("activate", hr);
        CoTaskMem<WAVEFORMATEX> format;
        if (FAILED(hr = client_->GetMixFormat(format.put()))) return fail("mix format", hr);
        if (classifySampleFormat(mixFormatOf(*format.get())) != SampleFormat::Float32) return fail("float mix format", E_FAIL);
        rate_ = format.get()->nSamplesPerSec;
        channels_ = format.get()->nChannels;
        if (FAILED(hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 1000000, 0,
                                            format.get(), nullptr)))
            return fail("initialize", hr);
        event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (!event_) return fail("event", E_FAIL);
        if (FAILED(hr = client_->SetEventHandle(event_))) return fail("event handle", hr);
        if (FAILED(hr = client_->GetService(__uuidof(IAudioRenderClient), render_.putVoid()))) return fail("render client", hr);
        if (FAILED(hr = client_->GetBufferSize(&bufferFrames_))) return fail("buffer size", hr);
    }

    void fail(const char* what, HRESULT hr) { error_ = std::string(what) + " failed: " + std::to_string(hr); }

    void run(const std::vector<float>& samples) {
        ComApartment apartment;
        std::size_t at = 0;
        bool started = false;
        while (at < samples.size()) {
            UINT32 padding = 0;
            if (FAILED(client_->GetCurrentPadding(&padding))) break;
            const UINT32 frames = static_cast<UINT32>(std::min<std::size_t>(bufferFrames_ - padding, samples.size() - at));
            BYTE* data = nullptr;
            if (frames && SUCCEEDED(render_->GetBuffer(frames, &data))) {
                auto* out = reinterpret_cast<float*>(data);
                for (UINT32 i = 0; i < frames; ++i)
                    for (UINT32 c = 0; c < channels_; ++c) out[i * channels_ + c] = samples[at + i];
                render_->ReleaseBuffer(frames, 0);
                at += frames;
            }
            if (!started) {
                if (FAILED(client_->Start())) break;
                started = true;
            }
            if (WaitForSingleObject(event_, 2000) != WAIT_OBJECT_0) break;
        }
        if (started) client_->Stop();
        finished_ = at == samples.size();
    }

    ComApartment apartment_;
    ComRef<IAudioClient> client_;
    ComRef<IAudioRenderClient> render_;
    HANDLE event_ = nullptr;
    UINT32 bufferFrames_ = 0;
    std::uint32_t rate_ = 0;
    std::uint32_t channels_ = 0;
    std::string error_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
};

std::vector<float> whiteNoise(std::size_t n, float amplitude, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    std::vector<float> out(n);
    for (float& s : out) s = uniform(rng);
    return out;
}

TEST_F(SoundServer, DeviceListThroughCreateAudioCaptureNamesTheVirtualMicrophone) {
    auto capture = createAudioCapture();
    const auto devices = capture->enumerateDevices();
    const auto beyond = std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d.name == kVirtualMicrophone; });
    ASSERT_NE(beyond, devices.end()) << "the sound server's virtual microphone is not listed";
    // The server runs it at 48 kHz in stereo; shared mode mixes in 32-bit float.
    EXPECT_EQ(beyond->sampleRate, 48000u);
    EXPECT_EQ(beyond->channels, 2u);
    EXPECT_EQ(beyond->bitsPerSample, 32u);
    EXPECT_EQ(std::count_if(devices.begin(), devices.end(), [](const auto& d) { return d.isDefault; }), 1);
    for (const auto& d : devices) {
        EXPECT_FALSE(d.id.empty());
        EXPECT_EQ(std::count_if(devices.begin(), devices.end(), [&](const auto& o) { return o.id == d.id; }), 1);
    }

    ASSERT_TRUE(capture->selectDeviceByName(L"Beyond"));
    const AudioDeviceInfo current = capture->getCurrentDevice();
    EXPECT_EQ(current.id, beyond->id);
    EXPECT_EQ(current.name, kVirtualMicrophone);
    EXPECT_FALSE(current.isDefault);
    EXPECT_FALSE(capture->selectDevice(L"{0.0.1.00000000}.{00000000-0000-0000-0000-000000000000}"));
    EXPECT_EQ(capture->getCurrentDevice().id, beyond->id);
}

// A shell may have put its thread into a single-threaded apartment first: capture still works
// from there, and leaves that apartment to its owner.
TEST_F(SoundServer, CaptureMadeOnASingleThreadedApartmentListsAndLeavesItAlone) {
    bool listed = false;
    HRESULT again = E_FAIL;
    std::thread shell([&] {
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return;
        {
            auto capture = createAudioCapture();
            for (const auto& d : capture->enumerateDevices()) listed = listed || d.name == kVirtualMicrophone;
        }
        // Still initialised: a second entry only counts up (S_FALSE), in the same apartment.
        again = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (SUCCEEDED(again)) CoUninitialize();
        CoUninitialize();
    });
    shell.join();
    EXPECT_TRUE(listed);
    EXPECT_EQ(again, S_FALSE);
}

// The sound server's remapped source takes a while (up to a few seconds under load) before its
// first packets come; what is played before then would be lost, so playing waits for them.
constexpr std::size_t kBlocksBeforePlaying = 10;
// After the last sample was handed to the sink, what the capture still has to bring: the sink's
// and the source's latency, with room for a busy machine.
constexpr std::size_t kBlocksAfterPlaying = 50;
constexpr auto kPacketWait = 10s;

TEST_F(SoundServer, PlayedSineComesBackAtItsLevelInTenMillisecondBlocks) {
    auto capture = createAudioCapture();
    ASSERT_TRUE(capture->selectDeviceByName(L"Beyond"));
    testing::CaptureCollector got;
    capture->setAudioCallback(got.callback());
    Player player;
    ASSERT_EQ(player.error(), "");
    ASSERT_TRUE(capture->start());
    EXPECT_EQ(capture->getSampleRate(), 48000);
    EXPECT_EQ(capture->getChannels(), 1);
    ASSERT_TRUE(got.waitForBlocks(kBlocksBeforePlaying, kPacketWait)) << "the microphone delivers nothing";

    std::vector<float> sine(player.rate() * 2 / 5);
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.5f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 1000.0 * static_cast<double>(i) / player.rate()));
    player.play(sine);
    ASSERT_TRUE(player.finish());
    ASSERT_TRUE(got.waitForBlocks(got.blocks().size() + kBlocksAfterPlaying, kPacketWait));
    capture->stop();

    const auto blocks = got.blocks();
    EXPECT_EQ(std::count(blocks.begin(), blocks.end(), 480u), static_cast<std::ptrdiff_t>(blocks.size()))
        << "not every packet was 10 ms";
    // The loudest 200 ms: the sine, wherever it landed in the capture.
    const auto samples = got.samples();
    const std::size_t window = 9600;
    ASSERT_GT(samples.size(), window);
    double best = 0.0;
    std::size_t bestAt = 0;
    for (std::size_t at = 0; at + window <= samples.size(); at += 480) {
        double squares = 0.0;
        for (std::size_t i = at; i < at + window; ++i) squares += static_cast<double>(samples[i]) * samples[i];
        if (squares > best) best = squares, bestAt = at;
    }
    EXPECT_NEAR(std::sqrt(best / window), 0.5 / std::sqrt(2.0), 0.01);
    // 1 kHz: 200 cycles in the window, so twice as many sign changes.
    int crossings = 0;
    for (std::size_t i = bestAt + 1; i < bestAt + window; ++i) crossings += (samples[i - 1] < 0.0f) != (samples[i] < 0.0f);
    EXPECT_NEAR(crossings, 400, 4);
}

TEST_F(SoundServer, PlayedNoiseIsCapturedIntoTheDetectorAndTriggersIt) {
    constexpr std::uint32_t kRate = 48000;
    constexpr std::size_t kBlock = 480;
    detection::FFTNoiseDetector detector(kRate, 2048);
    // The profile: the noise as it will be played, made beforehand, as training would.
    detector.startTraining();
    const auto training = whiteNoise(150 * kBlock, 0.8f, 7);
    for (std::size_t at = 0; at < training.size(); at += kBlock) detector.addTrainingSample(&training[at], kBlock);
    ASSERT_TRUE(detector.finishTraining());
    detector.setMinDuration(300);

    auto capture = createAudioCapture();
    ASSERT_TRUE(capture->selectDeviceByName(L"Beyond"));
    ASSERT_EQ(capture->getCurrentDevice().sampleRate, kRate);
    // Per captured block: its mean square and the detector's verdict. Only the capture thread
    // writes them, and they are read once it has stopped.
    std::vector<double> levels;
    std::vector<bool> detected;
    testing::CaptureCollector got;
    capture->setAudioCallback([&, count = got.callback()](const float* samples, std::size_t n) {
        double squares = 0.0;
        for (std::size_t i = 0; i < n; ++i) squares += static_cast<double>(samples[i]) * samples[i];
        levels.push_back(n ? squares / static_cast<double>(n) : 0.0);
        detected.push_back(detector.process(samples, n).detected);
        count(samples, n);
    });

    Player player;
    ASSERT_EQ(player.error(), "");
    ASSERT_EQ(player.rate(), kRate);
    ASSERT_TRUE(capture->start());
    ASSERT_TRUE(got.waitForBlocks(kBlocksBeforePlaying, kPacketWait)) << "the microphone delivers nothing";
    // A fifth of a second of quiet, then a second of the noise.
    std::vector<float> take(kRate / 5, 0.0f);
    const auto noise = whiteNoise(kRate, 0.8f, 99);
    take.insert(take.end(), noise.begin(), noise.end());
    player.play(take);
    ASSERT_TRUE(player.finish());
    ASSERT_TRUE(got.waitForBlocks(got.blocks().size() + kBlocksAfterPlaying, kPacketWait));
    capture->stop();

    // The noise's mean square is 0.8^2 / 3; where the capture first comes near it, the noise began.
    const auto onset = std::find_if(levels.begin(), levels.end(), [](double level) { return level > 0.1; });
    ASSERT_NE(onset, levels.end()) << "the played noise never reached the capture (" << levels.size() << " blocks)";
    const auto noiseStart = static_cast<std::size_t>(onset - levels.begin());
    const auto firstDetected = static_cast<std::size_t>(std::find(detected.begin(), detected.end(), true) - detected.begin());
    ASSERT_LT(firstDetected, detected.size()) << "the noise was captured but never detected";
    EXPECT_GE(firstDetected, noiseStart) << "detected before the noise came";
    // 300 ms of minimum duration and an onset to see: well within the noise's 100 blocks.
    EXPECT_LT(firstDetected, noiseStart + 100);
}

}  // namespace
}  // namespace sorbel::audio
