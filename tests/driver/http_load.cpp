/*
 * Drives a local HTTP server from several threads with a seeded random mix of requests, and checks
 * each answer against an exact status and body. Each worker fills its own HttpLoadResult without
 * locking and merges it into the shared total under a mutex once, when it finishes. The caller
 * reads throughput and percentiles from the returned total.
 */
#include "driver/http_load.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

namespace sorbel::testing {

// Rounds to the nearest rank: index = p/100·(n−1) + 0.5, truncated. With n = 5, p = 90 gives 4.1,
// which is index 4, and p = 50 gives index 2. The min clamps values of p above 100.
double HttpLoadResult::percentileMs(double p) const {
    if (latenciesMs.empty()) return 0;
    std::vector<double> sorted = latenciesMs;
    std::sort(sorted.begin(), sorted.end());
    auto index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

HttpLoadResult runHttpLoad(int port, int clients, int perClient, unsigned seed) {
    static const char* const kButtons[] = {"system", "a", "trigger"};
    HttpLoadResult total;
    std::mutex mutex;
    const std::string statusBody = "{\"status\":\"ok\",\"driver\":\"sorbel\",\"version\":\"0.1.0\",\"port\":" +
                                   std::to_string(port) + ",\"controller_active\":true}";

    auto worker = [&](int id) {
        // seed·1000 + id gives each worker its own stream, and the same stream on every run with
        // the same seed.
        std::mt19937 random(seed * 1000 + static_cast<unsigned>(id));
        HttpLoadResult mine;
        auto send = [&](bool post, const std::string& path, int status, const std::string& body) {
            // A new client per request means one connection per request, so each latency includes
            // the connect.
            httplib::Client client("127.0.0.1", port);
            client.set_connection_timeout(5);
            client.set_read_timeout(10);
            auto start = std::chrono::steady_clock::now();
            httplib::Result res = post ? client.Post(path.c_str()) : client.Get(path.c_str());
            mine.latenciesMs.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            ++mine.requests;
            // An answer is wrong if it is missing, has another status, or has a body that is not
            // byte-identical. Each worker keeps three descriptions and the total keeps five.
            if (!res || res->status != status || res->body != body) {
                ++mine.wrongAnswers;
                if (mine.firstWrong.size() < 3) {
                    mine.firstWrong.push_back(path + " -> " + (res ? std::to_string(res->status) + " " + res->body
                                                                   : std::string("no answer")));
                }
            }
        };
        auto action = [](const char* what, const char* button) {
            return std::string("{\"status\":\"ok\",\"action\":\"") + what + "\",\"button\":\"" + button + "\"}";
        };
        int sent = 0;
        while (sent < perClient) {
            // Picks: 0 health, 1 port, 2 status, 3 refused button, 4–6 click, 7–9 press then
            // release. A pair counts as two sends, so on the last slot picks 7–9 become a click to
            // avoid overshooting perClient.
            int pick = static_cast<int>(random() % 10);
            int b = static_cast<int>(random() % 3);
            const char* button = kButtons[b];
            if (pick == 0) {
                send(false, "/health", 200, "{\"status\":\"healthy\"}");
            } else if (pick == 1) {
                send(false, "/port", 200, "{\"port\":" + std::to_string(port) + "}");
            } else if (pick == 2) {
                send(false, "/status", 200, statusBody);
            } else if (pick == 3) {
                // B followed by the worker id is not a known button, so a 400 with that name is
                // expected.
                send(true, "/press?button=B" + std::to_string(id), 400,
                     "{\"error\":\"Unknown button: B" + std::to_string(id) + "\"}");
            } else if (pick <= 6 || sent + 1 == perClient) {
                // random() % 21 gives 0..20, shifted to −2..18. Negative durations are still
                // expected to be accepted.
                int duration = static_cast<int>(random() % 21) - 2;  // -2..18 ms
                send(true, "/click?button=" + std::string(button) + "&duration=" + std::to_string(duration), 200,
                     action("click", button));
                // A click is expected to give two updates, press and release. clicks is kept
                // beside it because a still-pending release can merge with a later click.
                mine.expectedUpdates[b] += 2;
                ++mine.clicks[b];
            } else {
                send(true, "/press?button=" + std::string(button), 200, action("press", button));
                send(true, "/release?button=" + std::string(button), 200, action("release", button));
                mine.expectedUpdates[b] += 2;
                ++sent;
            }
            ++sent;
        }
        std::lock_guard lock(mutex);
        total.requests += mine.requests;
        total.wrongAnswers += mine.wrongAnswers;
        for (auto& w : mine.firstWrong) {
            if (total.firstWrong.size() < 5) total.firstWrong.push_back(w);
        }
        total.latenciesMs.insert(total.latenciesMs.end(), mine.latenciesMs.begin(), mine.latenciesMs.end());
        for (int i = 0; i < 3; ++i) {
            total.expectedUpdates[i] += mine.expectedUpdates[i];
            total.clicks[i] += mine.clicks[i];
        }
    };

    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    // The workers capture total and mutex by reference, so all of them are joined before total is
    // read.
    for (int i = 0; i < clients; ++i) threads.emplace_back(worker, i);
    for (auto& t : threads) t.join();
    // Covers wall time from the first thread start to the last join, which requestsPerSecond
    // divides into.
    total.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return total;
}

}  // namespace sorbel::testing
