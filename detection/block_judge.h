#pragma once

#include <chrono>
#include <cstddef>

#include "common/noise_detector.h"

namespace sorbel::detection {

// One detection mode's judgement of blocks against a profile. The detector owns what the modes
// share (the profile, a block's similarity to it, the room's sounds, the detection state and its
// minimum duration) and asks its mode's judge, block by block, whether a detection starts or
// ends. A judge hears a block first, then judges it with its similarity when it was heard.
class BlockJudge {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // What one block did to the run, and what the judgement rested on, for a view of it.
    struct Step {
        float confidence = 0.0f;
        bool start = false;  // a detection starts, dated from `firstMatch`
        bool lose = false;   // the detection under way ends
        TimePoint firstMatch{};
        bool match = false;        // the block counted towards a detection
        float score = 0.0f;        // what the block's match weighs against `scoreNeeded`
        float scoreNeeded = 0.0f;
        float levelNeededDb = 0.0f;  // the level the mode asks of a block
        bool hasFloor = false;       // whether the mode follows the room's noise floor
        float floorDb = 0.0f;
        // The onset window opened (at `onsetDb`) or closed with this block.
        bool onset = false;
        float onsetDb = 0.0f;
        bool onsetExpired = false;
        // The robust mode's further reasons; 0 in the standard mode.
        float tonalShare = 0.0f;
        float strokes = 0.0f;
        float strokesNeeded = 0.0f;
        float fallDb = 0.0f;
        float periodicity = 0.0f;
    };

    virtual ~BlockJudge() = default;

    // How the runs this judge detects fire.
    virtual RunFiring firing() const = 0;
    // Whether a block nearer one of the room's sounds than the profile is refused.
    virtual bool refusesRoom() const = 0;
    // The user's sensitivity, 0..1.
    virtual void setSensitivity(float sensitivity) = 0;
    // The profile's stroke strength; 0 for a profile without one.
    virtual void setRhythm(float strength) = 0;

    // Takes in the block's samples and level; true when the block is to be compared with the
    // profile (trained at `trainedEnergy`) at all.
    virtual bool hear(const float* samples, std::size_t count, float energy, float trainedEnergy, TimePoint now) = 0;
    // Adds the block, with its similarity to the profile when heard, to the run.
    virtual Step judge(bool heard, float similarity, bool detecting, TimePoint now) = 0;
};

}  // namespace sorbel::detection
