/*
 * Picks the next frame time from the pacer's state in priority order: invalidation, then pending
 * input frames, then an undrawn revision. drawn clears the invalidation and uses up one input
 * frame.
 */
#include "app/shell/frame_pacer.h"

namespace sorbel::app::shell {

std::optional<FramePacer::TimePoint> FramePacer::nextFrame(std::uint64_t revision) const {
    if (invalidated_) return lastFrame_;
    if (inputFrames_ > 0) return lastFrame_ + framePeriod_;
    // Changes that come faster than changePeriod_ are gathered into one frame.
    if (revision != drawnRevision_) return lastFrame_ + changePeriod_;
    return std::nullopt;
}

bool FramePacer::due(TimePoint now, std::uint64_t revision) const {
    const auto next = nextFrame(revision);
    return next && *next <= now;
}

void FramePacer::drawn(TimePoint now, std::uint64_t revision) {
    lastFrame_ = now;
    drawnRevision_ = revision;
    invalidated_ = false;
    if (inputFrames_ > 0) --inputFrames_;
}

}  // namespace sorbel::app::shell
