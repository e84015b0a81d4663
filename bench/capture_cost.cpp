// Captures a clocked 48 kHz stereo s16 source of a private PulseAudio server with a callback that
// only counts, for a number of seconds, and prints the packets delivered and what the whole
// process spent meanwhile: CPU time as a share of one core, and wake-ups (voluntary context
// switches) a second. Under callgrind with --toggle-collect='*drainPackets*' (the capture thread)
// and --toggle-collect='*takeReadable*' (the stream's copy on libpulse's thread) the collected
// instructions divided by the packets are the capture path's cost a packet (scripts/measure-perf.sh).
//   capture_cost [seconds]
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "audio/audio_capture_factory.h"
#include "common/audio_capture.h"
#include "common/logger.h"
#include "fixtures/pulse_server.h"

namespace {

// Voluntary context switches of each thread of this process, by thread id, with its name.
std::map<std::string, std::pair<std::string, long>> threadSwitches() {
    std::map<std::string, std::pair<std::string, long>> out;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        std::string line, name;
        long switches = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) switches = std::stol(line.substr(24));
        }
        out[task.path().filename().string()] = {name, switches};
    }
    return out;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    const double window = argc > 1 ? std::atof(argv[1]) : 10.0;
    sorbel::testing::PulseServer server;
    server.pactl({"load-module", "module-null-source", "source_name=clocked", "rate=48000", "channels=2",
                  "format=s16le"});
    sorbel::common::getLogger()->setLevel(sorbel::common::LogLevel::Warn);
    auto capture = sorbel::audio::createAudioCapture();
    if (!capture->selectDevice(L"clocked")) return 1;

    std::atomic<std::size_t> packets{0}, frames{0};
    capture->setAudioCallback([&](const float*, std::size_t n) {
        packets.fetch_add(1, std::memory_order_relaxed);
        frames.fetch_add(n, std::memory_order_relaxed);
    });
    if (!capture->start()) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the stream's start-up

    rusage before{}, after{};
    const auto threadsBefore = threadSwitches();
    getrusage(RUSAGE_SELF, &before);
    const std::size_t packetsBefore = packets.load();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(window));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    const auto threadsAfter = threadSwitches();
    const std::size_t delivered = packets.load() - packetsBefore;
    capture->stop();

    const double user = seconds(after.ru_utime) - seconds(before.ru_utime);
    const double system = seconds(after.ru_stime) - seconds(before.ru_stime);
    const double switches = static_cast<double>(after.ru_nvcsw - before.ru_nvcsw);
    std::printf("capture %.1f s: %zu packets (%.1f frames each), cpu %.3f%% of a core (user %.3f%%, system %.3f%%), "
                "%.1f wake-ups/s\n",
                wall, delivered, delivered ? static_cast<double>(frames.load()) / static_cast<double>(packets.load()) : 0.0,
                100.0 * (user + system) / wall, 100.0 * user / wall, 100.0 * system / wall, switches / wall);
    for (const auto& [tid, entry] : threadsAfter) {
        const auto was = threadsBefore.find(tid);
        const long start = was == threadsBefore.end() ? 0 : was->second.second;
        std::printf("  thread %s (%s): %.1f wake-ups/s\n", tid.c_str(), entry.first.c_str(),
                    static_cast<double>(entry.second - start) / wall);
    }
    std::printf("packets total %zu\n", packets.load());
    return 0;
}
