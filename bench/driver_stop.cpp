// Time the driver's HTTP server takes to stop while clients hold connections open: idle ones,
// half-sent requests and clients in the middle of a slow header. The goal is well under 100 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "fixtures/test_host.h"
#include "driver/http_server.h"
#include "support/ports.h"
#include "driver/virtual_controller.h"

namespace {

using namespace sorbel;

void StopWithOpenConnections(benchmark::State& state) {
    testing::TestHost host;
    testing::HostScope scope(host);
    driver::VirtualController controller;
    // The benchmark argument is the count of each kind of connection: Arg(1) opens 3 connections
    // and Arg(4) opens 12.
    const auto perKind = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // A new server is made in each iteration because stop ends the previous one; pickFreePort
        // avoids a clash with the port just released.
        driver::HttpServer server(&controller, testing::pickFreePort(), "127.0.0.1");
        if (!server.start()) {
            state.SkipWithError("server did not start");
            break;
        }
        const std::string hostHeader = "Host: 127.0.0.1:" + std::to_string(server.getPort()) + "\r\n";
        std::vector<std::unique_ptr<testing::RawConnection>> clients;
        // Each pass opens one idle connection, one POST cut off in the middle of a header name and
        // one GET cut off inside an unfinished header line.
        for (int i = 0; i < perKind; ++i) {
            clients.push_back(std::make_unique<testing::RawConnection>(server.getPort()));
            clients.push_back(std::make_unique<testing::RawConnection>(server.getPort()));
            clients.back()->send("POST /press HTTP/1.1\r\n" + hostHeader + "Content-Le");
            clients.push_back(std::make_unique<testing::RawConnection>(server.getPort()));
            clients.back()->send("GET /health HTTP/1.1\r\nX-Slow: 1\r\nX-Sl");
        }
        // Polls for up to 5000 x 1 ms until the server counts every client, so stop is timed with
        // all of them open; after 5 s it goes ahead anyway.
        for (int i = 0; i < 5000 && server.openConnections() != clients.size(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Only stop() is timed; UseManualTime reports this figure rather than the whole loop body.
        const auto start = std::chrono::steady_clock::now();
        server.stop();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // Takes the lines the host collected during this iteration, so they do not carry into the
        // next.
        host.takeLines();
    }
}
BENCHMARK(StopWithOpenConnections)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
