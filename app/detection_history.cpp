/*
 * Turns pipeline steps into plot points and keeps the latest in a fixed ring shared by the capture
 * and interface threads. add writes at next_ and wraps around. snapshot copies oldest first under
 * the same mutex. version_ lets a reader skip the copy when nothing changed.
 */
#include "app/detection_history.h"

#include <algorithm>
#include <cmath>

namespace sorbel::app {

bool looksAlike(const HistoryPoint& a, const HistoryPoint& b) {
    // Two values match when they round to the same step: 3.4 and 3.6 dB round to 3 and 4, so they
    // differ, while 3.6 and 4.4 both round to 4.
    const auto near = [](float x, float y, float step) { return std::lround(x / step) == std::lround(y / step); };
    return a.kind == b.kind && a.matched == b.matched && a.hasFloor == b.hasFloor && a.detected == b.detected &&
           a.fired == b.fired && near(a.levelDb, b.levelDb, 1.0f) && near(a.match, b.match, 0.01f) &&
           near(a.matchThreshold, b.matchThreshold, 0.01f) && near(a.levelThresholdDb, b.levelThresholdDb, 1.0f) &&
           near(a.floorDb, b.floorDb, 1.0f);
}

HistoryPoint historyPoint(const core::PipelineStep& step, std::chrono::steady_clock::time_point at) {
    HistoryPoint point;
    point.kind = step.mode;
    point.at = at;
    point.fired = step.fired.any();
    if (step.mode != core::PipelineStep::Mode::Detection) {
        // Blocks that are not judged carry only rms, turned into decibels and floored at -120; an
        // rms of 0.01 gives -40 dB.
        point.levelDb = step.rms > 0.0f ? std::max(20.0f * std::log10(step.rms), -120.0f) : -120.0f;
        return point;
    }
    const detection::DetectionResult& r = step.result;
    point.levelDb = r.levelDb;
    point.match = r.match;
    point.matchThreshold = r.matchThreshold;
    point.matched = r.matched;
    point.levelThresholdDb = r.levelThresholdDb;
    point.hasFloor = r.hasFloor;
    point.floorDb = r.floorDb;
    point.detected = r.detected;
    return point;
}

DetectionHistory::DetectionHistory() : id_([] {
    // A process-wide counter that starts ids at 1, so no history shares the 0 a fresh plot copy
    // starts from.
    static std::atomic<std::uint64_t> made{0};
    return ++made;
}()) {}

// The version moves under the lock, so a copy and the version it reports always agree.
void DetectionHistory::add(const HistoryPoint& point) {
    std::lock_guard lock(mutex_);
    points_[next_] = point;
    // Once the ring is full, next_ points at the oldest point, which the next add overwrites.
    next_ = (next_ + 1) % kCapacity;
    count_ = std::min(count_ + 1, kCapacity);
    version_.fetch_add(1, std::memory_order_release);
}

void DetectionHistory::clear() {
    std::lock_guard lock(mutex_);
    // The old points stay in the array but cannot be reached once count_ is zero.
    count_ = 0;
    next_ = 0;
    version_.fetch_add(1, std::memory_order_release);
}

std::uint64_t DetectionHistory::snapshot(std::vector<HistoryPoint>& out) const {
    std::lock_guard lock(mutex_);
    out.resize(count_);
    // The oldest point sits count_ places behind next_; with next_ 3 and count_ 1024 that is index
    // 3, the point due to be overwritten next.
    const std::size_t first = (next_ + kCapacity - count_) % kCapacity;
    for (std::size_t i = 0; i < count_; ++i) out[i] = points_[(first + i) % kCapacity];
    return version_.load(std::memory_order_acquire);
}

}  // namespace sorbel::app
