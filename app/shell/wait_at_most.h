#pragma once

#include <chrono>
#include <functional>

namespace sorbel::app::shell {

// Runs `work` on a thread nobody joins and waits for it at most `patience`: true when it ended
// in time. Work still running when the process ends ends with it.
bool waitAtMost(std::function<void()> work, std::chrono::milliseconds patience);

}  // namespace sorbel::app::shell
