#pragma once

#include <chrono>

namespace sorbel::app::shell {

// What the window is on every platform: the panel's size, the hidden loop's iteration, how often
// changing readings are drawn, and the frame period for the display's refresh rate.
inline constexpr int kWindowWidth = 500;
inline constexpr int kWindowHeight = 760;
inline constexpr std::chrono::milliseconds kHiddenPause{50};
// While only the readings change (levels moving), the window draws at most this often.
inline constexpr std::chrono::milliseconds kChangeFramePeriod{50};

// 60 Hz when the display does not say (a rate of 0 or less).
inline std::chrono::nanoseconds framePeriodFor(int refreshHz) {
    if (refreshHz <= 0) refreshHz = 60;
    return std::chrono::nanoseconds(1'000'000'000LL / refreshHz);
}

}  // namespace sorbel::app::shell
