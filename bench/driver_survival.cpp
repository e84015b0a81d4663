// The driver in vrsim under hostile local load. Prints:
//  - the latency of normal requests while 1000 idle connections are open (median, max);
//  - the host's memory growth and its idle CPU after a flood of long clicks;
//  - how long the driver's Cleanup takes when the runtime quits in the middle of a click flood.
// Usage: bench_driver_survival [IDLE_CONNECTIONS [FLOOD_CLICKS]]
#include <sys/resource.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ports.h"
#include "fixtures/vrsim_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using sorbel::testing::RawConnection;
using sorbel::testing::VrsimProcess;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The VmRSS value in /proc/<pid>/status is in kB and atol skips the spaces after the label; -1
// when the file or line is missing.
long rssKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// User + system CPU time of the process, in clock ticks.
long long cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold spaces, so fields are read from two characters past
    // the last ')', where field 3 (the state) begins; utime and stime are fields 14 and 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) {
            stime = std::atoll(field.c_str());
            break;
        }
    }
    return utime + stime;
}

// Keep-alive is off, so every request on this client opens a new connection; 30 s timeouts cover
// slow answers under load.
std::unique_ptr<httplib::Client> client(int port) {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
    c->set_connection_timeout(30, 0);
    c->set_read_timeout(30, 0);
    c->set_keep_alive(false);
    return c;
}

// Clicks from several threads until told to stop or `total` were sent; counts the 200s.
class ClickFlood {
public:
    // All threads share sent_: fetch_add claims a slot before each request, so at most total
    // requests go out across all threads however they interleave.
    ClickFlood(int port, long total, int threads = 8) {
        for (int t = 0; t < threads; ++t) {
            threads_.emplace_back([this, port, total] {
                auto c = client(port);
                // The flood's timeouts are shorter than client()'s, so a driver that stops
                // answering holds a thread for seconds, not half a minute.
                c->set_connection_timeout(1, 0);
                c->set_read_timeout(2, 0);
                while (!stop_ && sent_.fetch_add(1) < total) {
                    auto res = c->Post("/click?button=trigger&duration=2147483647");
                    if (res && res->status == 200) ++ok_;
                }
            });
        }
    }
    ~ClickFlood() { join(); }
    // join raises stop_ so each thread leaves after its current request; wait joins without it, so
    // the threads run until total is reached.
    void join() {
        stop_ = true;
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    void wait() {
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    long answered() const { return ok_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> sent_{0};
    std::atomic<long> ok_{0};
    std::vector<std::thread> threads_;
};

// Milliseconds between two of vrsim's log lines, from their "[HH:MM:SS.mmm]" stamps.
double logSpanMs(const std::string& log, const std::string& from, const std::string& to) {
    const auto stampOf = [&](const std::string& text) -> double {
        // The text is put into the pattern unescaped, so a '.' in it matches any character; the
        // first matching line in the log is used.
        const std::regex line("\\[(\\d+):(\\d+):(\\d+)\\.(\\d+)\\] \\[[A-Z]+\\] " + text);
        std::smatch m;
        if (!std::regex_search(log, m, line)) return -1.0;
        // Hours, minutes, seconds and milliseconds fold into one number: "[01:02:03.456]" gives
        // ((1 x 60 + 2) x 60 + 3) x 1000 + 456 = 3723456.
        return ((std::stod(m[1]) * 60 + std::stod(m[2])) * 60 + std::stod(m[3])) * 1000 + std::stod(m[4]);
    };
    const double a = stampOf(from);
    const double b = stampOf(to);
    // -1 when either line is missing; a span that crosses midnight comes out negative.
    return a < 0 || b < 0 ? -1.0 : b - a;
}

}  // namespace

int main(int argc, char** argv) {
    const int idleCount = argc > 1 ? std::atoi(argv[1]) : 1000;
    const long floodClicks = argc > 2 ? std::atol(argv[2]) : 20000;
    if (idleCount < 0 || floodClicks <= 0) {
        std::fprintf(stderr, "usage: bench_driver_survival [IDLE_CONNECTIONS [FLOOD_CLICKS]]\n");
        return 2;
    }
    // The idle connections and the flood need descriptors beyond the usual 1024.
    rlimit files{};
    // The soft limit is raised to the hard limit; a failure of either call is not checked.
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    try {
        const long ticksPerSecond = sysconf(_SC_CLK_TCK);
        {
            VrsimProcess vrsim;
            const int port = vrsim.driverPort();
            if (port < 0) throw std::runtime_error("the driver did not start its HTTP server");

            std::vector<std::unique_ptr<RawConnection>> idle;
            // Each RawConnection keeps one connection open to the driver's port for the requests
            // that follow.
            for (int i = 0; i < idleCount; ++i) idle.push_back(std::make_unique<RawConnection>(port));
            std::vector<double> latencies;
            int failed = 0;
            // 21 samples make the median exactly latencies[10] after sorting.
            for (int i = 0; i < 21; ++i) {
                const auto start = Clock::now();
                auto res = client(port)->Get("/health");
                latencies.push_back(msSince(start));
                if (!res || res->status != 200) ++failed;
            }
            std::sort(latencies.begin(), latencies.end());
            std::printf("normal request with %d idle connections: median %.2f ms, max %.2f ms, %d of %zu failed\n",
                        idleCount, latencies[latencies.size() / 2], latencies.back(), failed, latencies.size());
            // The idle connections close before the flood, so they do not count in its memory and
            // CPU figures.
            idle.clear();

            const long before = rssKiB(vrsim.pid());
            const auto floodStart = Clock::now();
            ClickFlood flood(port, floodClicks);
            flood.wait();
            const double floodMs = msSince(floodStart);
            std::this_thread::sleep_for(std::chrono::seconds(1));  // let the host settle
            const long after = rssKiB(vrsim.pid());
            // Idle CPU is ticks over a 3 s window: 6 ticks at 100 ticks/s over 3.0 s give 100 x 6
            // / 100 / 3 = 2% of a core.
            const long long ticksBefore = cpuTicks(vrsim.pid());
            const auto idleStart = Clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(3));
            const double idleSeconds = msSince(idleStart) / 1000.0;
            const double idleCpu =
                100.0 * static_cast<double>(cpuTicks(vrsim.pid()) - ticksBefore) / ticksPerSecond / idleSeconds;
            std::printf("click flood: %ld of %ld clicks (duration 2147483647) answered in %.0f ms\n",
                        flood.answered(), floodClicks, floodMs);
            std::printf("host memory growth after the flood: %+ld KiB (%ld -> %ld KiB)\n", after - before, before,
                        after);
            std::printf("host CPU while idle after the flood: %.2f%% of a core\n", idleCpu);
            vrsim.quit();
        }
        {
            // The second phase starts a new vrsim, so memory and state left by the first flood do
            // not affect the cleanup time.
            VrsimProcess vrsim;
            const int port = vrsim.driverPort();
            if (port < 0) throw std::runtime_error("the driver did not start its HTTP server");
            // 1 << 40 clicks is far more than can be sent here, so the flood runs until join()
            // stops it.
            ClickFlood flood(port, 1L << 40);
            // The flood gets half a second to be under way before the runtime is told to quit.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const auto start = Clock::now();
            const int code = vrsim.quit();
            const double quitMs = msSince(start);
            // The flood is stopped only after quit returns, so clicks keep arriving during the
            // whole cleanup.
            flood.join();
            const double cleanupMs =
                logSpanMs(vrsim.log(), "vrsim: cleaning up driver sorbel", "vrsim: driver sorbel cleaned up");
            std::printf("Cleanup in the middle of a click flood: %.0f ms (from vrsim's log); quit to exit %.0f ms, "
                        "exit code %d, %ld clicks answered\n",
                        cleanupMs, quitMs, code, flood.answered());
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
