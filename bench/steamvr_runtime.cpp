// What the desktop side pays per frame and per command against a running vrsim with the driver.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "common/logger.h"
#include "support/ports.h"
#include "fixtures/vrsim_process.h"
#include "openvr/client/ipc.h"
#include "steamvr/dashboard_manager_impl.h"
#include "steamvr/driver_client.h"
#include "steamvr/open_vr_input.h"

namespace {

using namespace sorbel;

struct Setup {
    Setup() : vrsim(std::make_unique<testing::VrsimProcess>()) {
        ::setenv(vrclient::kSocketPathVariable, vrsim->clientSocketPath().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", vrsim->configHome().c_str(), 1);
    }
    std::unique_ptr<testing::VrsimProcess> vrsim;
};

Setup& setup() {
    static Setup instance;
    return instance;
}

// One frame of upkeep while connected: event drain, visibility query, presence queries.
void BM_DashboardManagerUpdateConnected(benchmark::State& state) {
    setup();
    steamvr::DashboardManagerImpl manager;
    manager.initialize(std::make_shared<steamvr::OpenVRInput>(), steamvr::DashboardConfig{5000, true, false});
    for (auto _ : state) manager.update();
    state.counters["connected"] = manager.isConnected() ? 1 : 0;
    manager.shutdown();
}
BENCHMARK(BM_DashboardManagerUpdateConnected)->Unit(benchmark::kMicrosecond);

void BM_DashboardStateQuery(benchmark::State& state) {
    setup();
    steamvr::OpenVRInput input;
    input.initialize();
    for (auto _ : state) benchmark::DoNotOptimize(input.getDashboardState());
}
BENCHMARK(BM_DashboardStateQuery)->Unit(benchmark::kMicrosecond);

// A driver command: a fresh TCP connection and HTTP exchange each time.
void BM_DriverClientPressRelease(benchmark::State& state) {
    setup();
    const int first = testing::testDriverPortBase();
    steamvr::DriverClient client("127.0.0.1", first, first + testing::kDriverPortCount - 1);
    client.connect();
    for (auto _ : state) {
        client.press("a");
        client.release("a");
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_DriverClientPressRelease)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The driver's per-request log lines would drown the figures.
    common::setLogger(std::make_shared<common::ConsoleLogger>(common::LogLevel::Warn));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
