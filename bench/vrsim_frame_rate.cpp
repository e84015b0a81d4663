// vrsim's frame rate over a window of wall-clock time, with the driver loaded. The goal is 90
// frames a second. Usage: bench_vrsim_frame_rate [SECONDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "fixtures/vrsim_process.h"

int main(int argc, char** argv) {
    // atoi gives 0 for non-numeric text, which the check below rejects as a usage error.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: bench_vrsim_frame_rate [SECONDS]\n");
        return 2;
    }
    try {
        sorbel::testing::VrsimProcess vrsim;
        // Reads vrsim's frame counter with a "state" command and pairs it with the local time
        // right after the answer arrives.
        auto frameAt = [&] {
            auto frame = vrsim.command("state")["frame"].get<std::uint64_t>();
            return std::make_pair(frame, std::chrono::steady_clock::now());
        };
        const auto [firstFrame, firstTime] = frameAt();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const auto [lastFrame, lastTime] = frameAt();
        // The rate uses local time between the two answers, so the command round trips are
        // included: 450 frames over 5.0 s give 90 frames/s.
        const double elapsed = std::chrono::duration<double>(lastTime - firstTime).count();
        std::printf("%llu frames in %.3f s = %.2f frames/s\n",
                    static_cast<unsigned long long>(lastFrame - firstFrame), elapsed,
                    static_cast<double>(lastFrame - firstFrame) / elapsed);
        return vrsim.quit() == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
