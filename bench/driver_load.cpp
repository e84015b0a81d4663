// Load on the driver's HTTP API in vrsim: 16 clients x 500 mixed requests while frames tick.
// Prints requests per second and latency percentiles. Usage: bench_driver_load [CLIENTS [PER_CLIENT]]
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "fixtures/http_load.h"
#include "fixtures/vrsim_process.h"

int main(int argc, char** argv) {
    // atoi gives 0 for non-numeric text, which the check below rejects as a usage error.
    const int clients = argc > 1 ? std::atoi(argv[1]) : 16;
    const int perClient = argc > 2 ? std::atoi(argv[2]) : 500;
    if (clients <= 0 || perClient <= 0) {
        std::fprintf(stderr, "usage: bench_driver_load [CLIENTS [PER_CLIENT]]\n");
        return 2;
    }
    try {
        sorbel::testing::VrsimProcess vrsim;
        const int port = vrsim.driverPort();
        if (port < 0) {
            std::fprintf(stderr, "the driver did not start its HTTP server\n");
            return 1;
        }
        // Each of the clients sends perClient requests, so the defaults make 16 x 500 = 8000
        // requests.
        auto result = sorbel::testing::runHttpLoad(port, clients, perClient);
        std::printf("clients %d, requests %zu, wrong answers %zu\n", clients, result.requests, result.wrongAnswers);
        std::printf("%.0f requests/s, latency p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                    result.requestsPerSecond(), result.percentileMs(50), result.percentileMs(90),
                    result.percentileMs(99), result.percentileMs(100));
        // && short-circuits, so vrsim.quit() runs only when no answer was wrong; otherwise the
        // result is 1 without a quit.
        return result.wrongAnswers == 0 && vrsim.quit() == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
