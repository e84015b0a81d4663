#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace sorbel::testing {

// Another process changes the state: ask again until it shows, for a bounded time. The bound
// allows for a loaded machine (windows and sound servers start slowly there).
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20),
                       std::chrono::milliseconds pollEvery = std::chrono::milliseconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(pollEvery);
    }
    return true;
}

}  // namespace sorbel::testing
