#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace sorbel::app::shell {

// Decides when the window draws a frame: at once when what was on screen is gone, at the
// display's pace for a few frames after input (the UI library settles hover and click states
// over them), at most every change period while what the controller shows changes, and never
// otherwise. Times are handed in, so it runs on any clock.
class FramePacer {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr int kFramesAfterInput = 3;

    FramePacer(std::chrono::nanoseconds framePeriod, std::chrono::nanoseconds changePeriod)
        : framePeriod_(framePeriod), changePeriod_(changePeriod) {}

    // An input event reached the window.
    void input() { inputFrames_ = kFramesAfterInput; }
    // What was on screen is gone (shown again, exposed, resized).
    void invalidate() { invalidated_ = true; }
    // When the next frame is due for the controller's view revision; empty when none is due
    // until something happens. A time in the past means now.
    std::optional<TimePoint> nextFrame(std::uint64_t revision) const;
    bool due(TimePoint now, std::uint64_t revision) const;
    void drawn(TimePoint now, std::uint64_t revision);
    std::uint64_t drawnRevision() const { return drawnRevision_; }

private:
    std::chrono::nanoseconds framePeriod_;
    std::chrono::nanoseconds changePeriod_;
    TimePoint lastFrame_{};
    std::uint64_t drawnRevision_ = 0;
    int inputFrames_ = 0;
    bool invalidated_ = true;
};

}  // namespace sorbel::app::shell
