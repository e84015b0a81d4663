// What listeners that accept and never answer on the driver's ports cost the desktop side:
// the driver client's first connection and a click, and the VR input's first dashboard-select
// click (which finds the driver with a client of its own), against vrsim hosting the built
// driver, with none and with ten such listeners below the driver's port.
// Usage: bench_silent_ports [SILENT_PORTS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "common/logger.h"
#include "fixtures/vrsim_process.h"
#include "openvr/client/ipc.h"
#include "steamvr/driver_client.h"
#include "steamvr/open_vr_input.h"
#include "support/ports.h"

namespace {

using namespace sorbel;

double secondsTaken(const std::function<bool()>& action, bool& ok) {
    const auto start = std::chrono::steady_clock::now();
    ok = action();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool measure(int silentCount) {
    const int first = testing::testDriverPortBase();
    const int last = first + testing::kDriverPortCount - 1;
    std::vector<std::unique_ptr<testing::HeldPort>> silent;
    for (int i = 0; i < silentCount; ++i) {
        silent.push_back(std::make_unique<testing::HeldPort>(first + i));
        if (!silent.back()->valid()) {
            std::fprintf(stderr, "port %d is taken\n", first + i);
            return false;
        }
    }
    testing::VrsimProcess vrsim;
    ::setenv(vrclient::kSocketPathVariable, vrsim.clientSocketPath().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", vrsim.configHome().c_str(), 1);

    steamvr::DriverClient client(protocol::kHost, first, last);
    bool connected = false;
    bool clicked = false;
    const double connect = secondsTaken([&] { return client.connect(); }, connected);
    const double click = secondsTaken([&] { return client.click("system", 100); }, clicked);

    steamvr::OpenVRInput input(common::steadyClock(), first, last);
    bool selected = false;
    double select = 0;
    if (input.initialize()) select = secondsTaken([&] { return input.sendDashboardSelect(); }, selected);
    std::printf("%2d silent ports, driver on port %d: first connection %.3f s%s, click %.3f s%s, "
                "first dashboard select %.3f s%s\n",
                silentCount, vrsim.driverPort() - first, connect, connected ? "" : " (failed)", click,
                clicked ? "" : " (failed)", select, selected ? "" : " (failed)");
    input.shutdown();
    return connected && clicked && selected;
}

}  // namespace

int main(int argc, char** argv) {
    const int silent = argc > 1 ? std::atoi(argv[1]) : 10;
    if (silent < 0 || silent >= testing::kDriverPortCount) return 2;
    try {
        common::setLogger(std::make_shared<common::ConsoleLogger>(common::LogLevel::Error));
        const bool ok = measure(0) && measure(silent);
        return ok ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
