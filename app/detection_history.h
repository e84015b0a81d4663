#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/detection_pipeline.h"

namespace sorbel::app {

// One block as the panel's view of the detector shows it.
struct HistoryPoint {
    using Kind = core::PipelineStep::Mode;
    Kind kind = Kind::NoProfile;
    std::chrono::steady_clock::time_point at{};
    float levelDb = -120.0f;  // every kind; a training take is its levels
    // Judged blocks only.
    float match = 0.0f;
    float matchThreshold = 0.0f;
    bool matched = false;
    float levelThresholdDb = 0.0f;
    bool hasFloor = false;
    float floorDb = 0.0f;
    bool detected = false;
    bool fired = false;  // the trigger action fired on this block, from either source
};

// What the panel's plot of the history spans.
inline constexpr std::chrono::milliseconds kPlotSpan{5000};

// Whether two blocks would be drawn the same, at the plot's resolution (about a pixel): a plot
// whose points all look alike does not move as it scrolls.
bool looksAlike(const HistoryPoint& a, const HistoryPoint& b);

// The block a pipeline step describes, heard at `at`.
HistoryPoint historyPoint(const core::PipelineStep& step, std::chrono::steady_clock::time_point at);

// The latest blocks, for the panel: the capture thread adds, the user-interface thread takes
// copies. A fixed ring, so the capture thread never allocates; the lock is held only for a copy.
class DetectionHistory {
public:
    // Over five seconds of 10 ms blocks, and of 5 ms ones.
    static constexpr std::size_t kCapacity = 1024;

    DetectionHistory();
    DetectionHistory(const DetectionHistory&) = delete;
    DetectionHistory& operator=(const DetectionHistory&) = delete;

    void add(const HistoryPoint& point);
    void clear();
    // Copies the points held, oldest first, into `out`; returns the version they are.
    std::uint64_t snapshot(std::vector<HistoryPoint>& out) const;
    // Moves on with every change: a view drawn from this version has nothing new to show.
    std::uint64_t version() const { return version_.load(std::memory_order_acquire); }
    // Tells this history from any other of the process, for a copy kept across frames.
    std::uint64_t id() const { return id_; }

private:
    const std::uint64_t id_;
    mutable std::mutex mutex_;
    std::array<HistoryPoint, kCapacity> points_{};
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    std::atomic<std::uint64_t> version_{0};
};

}  // namespace sorbel::app
