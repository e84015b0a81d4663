// Feeds a PulseAudio pipe source in real time and prints the packet sizes the capture callback
// receives and the time from writing a sample into the FIFO to its delivery.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/audio_capture_factory.h"
#include "common/audio_capture.h"
#include "common/logger.h"
#include "fixtures/pulse_server.h"

using Clock = std::chrono::steady_clock;

namespace {

struct Delivery {
    Clock::time_point at;
    std::size_t frames;
};

// Nearest-rank by truncation: the index is p*(n-1) rounded down, so with 5 values p=0.95 picks
// index 3 (3.8). The vector is taken by value, so sorting leaves the caller's order alone; empty
// input gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void probe(sorbel::testing::PulseServer& server, sorbel::audio::IAudioCapture& capture, std::size_t chunkFrames,
           std::size_t chunks) {
    constexpr unsigned kRate = 48000;
    std::mutex mutex;
    std::vector<Delivery> deliveries;
    // The callback runs on the capture's thread, so each delivery is recorded under the mutex;
    // only the arrival time and frame count are kept.
    capture.setAudioCallback([&](const float*, std::size_t n) {
        std::lock_guard lock(mutex);
        deliveries.push_back({Clock::now(), n});
    });
    if (!capture.start()) {
        std::printf("start failed\n");
        return;
    }
    // Interleaved stereo frames of a constant value, matching the two channels the source is given
    // in main.
    std::vector<std::int16_t> chunk(chunkFrames * 2, 1000);
    std::vector<Clock::time_point> written;
    // Whole microseconds per chunk at 48 kHz: 48 frames give 1000 us, 480 give 10000, 2400 give
    // 50000.
    const auto period = std::chrono::microseconds(chunkFrames * 1'000'000 / kRate);
    auto next = Clock::now();
    for (std::size_t i = 0; i < chunks; ++i) {
        // Sleeping until a deadline advanced by a fixed period keeps the write cadence from
        // drifting with the time each write takes.
        std::this_thread::sleep_until(next);
        written.push_back(Clock::now());
        server.write("mic", chunk);
        next += period;
    }
    // Lets the last written chunks reach the callback before the capture stops.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    capture.stop();
    // The callback captures locals by reference, so it is cleared before they go out of scope.
    capture.setAudioCallback(nullptr);

    std::vector<double> sizes, newest, oldest;
    std::size_t total = 0;
    auto since = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(a - b).count();
    };
    for (const auto& d : deliveries) {
        sizes.push_back(static_cast<double>(d.frames));
        // Frames delivered so far place this packet's first frame in a chunk, and its last frame
        // lands in lastChunk. With 480-frame chunks, 900 frames before and 120 now: first chunk 1,
        // last chunk 1019/480 = 2. Both are clamped to the last chunk written.
        const std::size_t firstChunk = std::min(total / chunkFrames, written.size() - 1);
        total += d.frames;
        const std::size_t lastChunk = std::min((total - 1) / chunkFrames, written.size() - 1);
        newest.push_back(since(d.at, written[lastChunk]));
        oldest.push_back(since(d.at, written[firstChunk]));
    }
    std::printf("writes of %zu frames (%.1f ms) x %zu: %zu packets, %zu/%zu frames delivered\n", chunkFrames,
                1000.0 * static_cast<double>(chunkFrames) / kRate, chunks, deliveries.size(), total,
                chunkFrames * chunks);
    std::printf("  packet frames  min %.0f  median %.0f  max %.0f\n", percentile(sizes, 0), percentile(sizes, 0.5),
                percentile(sizes, 1));
    // Each pair points at a latency series, so one printf reports both.
    for (const auto& [what, v] : {std::pair{"newest sample", &newest}, std::pair{"oldest sample", &oldest}})
        std::printf("  %s latency ms  min %.2f  median %.2f  p95 %.2f  max %.2f\n", what, percentile(*v, 0),
                    percentile(*v, 0.5), percentile(*v, 0.95), percentile(*v, 1));
}

// A clocked source (module-null-source) paces packets itself: sizes and spacing of one second.
void probeClocked(sorbel::audio::IAudioCapture& capture) {
    std::mutex mutex;
    std::vector<Delivery> deliveries;
    capture.setAudioCallback([&](const float*, std::size_t n) {
        std::lock_guard lock(mutex);
        deliveries.push_back({Clock::now(), n});
    });
    if (!capture.start()) return;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    capture.stop();
    capture.setAudioCallback(nullptr);
    std::vector<double> sizes, gaps;
    // Nothing is written here, so each gap is the spacing between consecutive callback deliveries.
    for (std::size_t i = 0; i < deliveries.size(); ++i) {
        sizes.push_back(static_cast<double>(deliveries[i].frames));
        if (i > 0) gaps.push_back(std::chrono::duration<double, std::milli>(deliveries[i].at - deliveries[i - 1].at).count());
    }
    std::printf("clocked null source, 1 s: %zu packets\n", deliveries.size());
    std::printf("  packet frames  min %.0f  median %.0f  max %.0f\n", percentile(sizes, 0), percentile(sizes, 0.5),
                percentile(sizes, 1));
    std::printf("  spacing ms     min %.2f  median %.2f  p95 %.2f  max %.2f\n", percentile(gaps, 0),
                percentile(gaps, 0.5), percentile(gaps, 0.95), percentile(gaps, 1));
}

}  // namespace

int main() {
    sorbel::testing::PulseServer server;
    server.addSource({"mic", "Probe Mic", "s16le", 48000, 2});
    sorbel::common::getLogger()->setLevel(sorbel::common::LogLevel::Debug);
    auto capture = sorbel::audio::createAudioCapture();
    // Exits with 1 if no device matches the source name.
    if (!capture->selectDevice(L"mic")) return 1;
    probe(server, *capture, 48, 300);    // 1 ms writes
    probe(server, *capture, 480, 200);   // 10 ms writes
    probe(server, *capture, 2400, 40);   // 50 ms writes
    // The null source is loaded only now, after the pipe runs, and is then selected by the name
    // given here.
    server.pactl({"load-module", "module-null-source", "source_name=clocked", "rate=48000", "channels=2"});
    if (!capture->selectDevice(L"clocked")) return 1;
    probeClocked(*capture);
    return 0;
}
