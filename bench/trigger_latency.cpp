// From the audio block that completes the detection time to the system button's press in
// vrsim, through the controller's pipeline, the real driver client and the built driver; and
// the release's delay after its due time (press + 100 ms). Usage: bench_trigger_latency [TRIGGERS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "app/application.h"
#include "support/fake_parts.h"
#include "common/driver_protocol.h"
#include "common/logger.h"
#include "support/ports.h"
#include "fixtures/vrsim_process.h"
#include "steamvr/driver_client.h"

namespace {

using namespace sorbel;

// Nearest rank on a sorted copy: with 20 values, p = 99 gives 0.99 x 19 + 0.5 = 19.31, index 19
// (the max), and p = 50 gives index 10; p = 100 always picks the last.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// Steady-clock nanoseconds, subtracted below from the changedNs stamps vrsim reports.
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    const int triggers = argc > 1 ? std::atoi(argv[1]) : 20;
    if (triggers <= 0) return 2;
    try {
        common::setLogger(std::make_shared<common::ConsoleLogger>(common::LogLevel::Warn));
        testing::VrsimProcess vrsim;
        const std::string serial = "SORBEL_CONTROLLER_001";

        testing::FakeRig rig;
        auto parts = rig.parts();
        const int first = testing::testDriverPortBase();
        const int last = first + testing::kDriverPortCount - 1;
        // The real driver client searches the same port range that the test vrsim's driver uses.
        parts.makeDriverClient = [first, last] {
            return std::make_unique<steamvr::DriverClient>(protocol::kHost, first, last);
        };
        parts.makeVRInput = nullptr;  // the driver route: a click of "system"
        parts.makeDashboardManager = nullptr;
        app::Application app(std::move(parts));
        app.initialize();
        // The check right after expects the driver client to be connected once this returns.
        app.connectInBackground();
        if (!app.driverConnected()) {
            std::fprintf(stderr, "the driver client did not connect\n");
            return 1;
        }

        std::vector<float> block(480, 0.05f);
        // Each call is one block of pipeline time: the manual clock moves 10 ms, the detector is
        // told its next verdict and the block goes through the capture callback.
        auto feed = [&](bool detected) {
            rig.clock.advanceMs(10);
            rig.detector()->next = testing::ScriptedDetector::verdict(detected, 0.5f);
            rig.capture->callback(block.data(), block.size());
        };
        std::vector<double> latencyMs, releaseDelayMs;
        for (int i = 0; i < triggers; ++i) {
            feed(false);
            rig.clock.advanceMs(400);  // past the pipeline's 300 ms gap
            for (int b = 0; b < 30; ++b) feed(true);  // 300 ms of detected blocks, one short of firing
            // The stamp is taken just before the firing block, so the latency includes the
            // pipeline's handling of that block.
            const std::int64_t blockStart = nowNs();
            feed(true);  // completes the detection time: fires
            // Press and release are each waited for up to 2000 ms; a missing one ends the run with
            // 1.
            const auto pressed = vrsim.command("wait-input " + serial + " system true 2000");
            const auto released = vrsim.command("wait-input " + serial + " system false 2000");
            if (!pressed.value("ok", false) || !released.value("ok", false)) {
                std::fprintf(stderr, "no press or release seen: %s %s\n", pressed.dump().c_str(), released.dump().c_str());
                return 1;
            }
            const std::int64_t pressNs = pressed["input"]["changedNs"];
            const std::int64_t releaseNs = released["input"]["changedNs"];
            latencyMs.push_back(static_cast<double>(pressNs - blockStart) / 1e6);
            // The release's delay after its due time: press at 0 and release at 103 ms give 103 -
            // 0 - 100 = 3 ms.
            releaseDelayMs.push_back(static_cast<double>(releaseNs - pressNs - 100'000'000) / 1e6);
        }
        std::printf("triggers %d\n", triggers);
        std::printf("block to press: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", percentile(latencyMs, 50),
                    percentile(latencyMs, 99), percentile(latencyMs, 100));
        std::printf("release after its due time: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                    percentile(releaseDelayMs, 50), percentile(releaseDelayMs, 99), percentile(releaseDelayMs, 100));
        app.shutdown();
        return vrsim.quit() == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
