#pragma once

#include <array>
#include <cstddef>

#include "detection/block_judge.h"

namespace sorbel::detection {

// The standard mode's judgement, the one every profile was first made with: a block loud enough
// opens a 500 ms onset window; a block's confidence weighs its level against the trained one, the
// steadiness of the latest levels and its similarity; votes among the latest blocks start a
// detection within the window and hold it. Its confidence rises and falls with the noise, so the
// trigger state machine may fire on it too.
class StandardJudge : public BlockJudge {
public:
    RunFiring firing() const override { return RunFiring::LatchAndStateMachine; }
    bool refusesRoom() const override { return false; }
    // Neither moves the standard judgement.
    void setSensitivity(float) override {}
    void setRhythm(float) override {}

    // Every block is compared with the profile.
    bool hear(const float* samples, std::size_t count, float energy, float trainedEnergy, TimePoint now) override;
    Step judge(bool heard, float similarity, bool detecting, TimePoint now) override;

private:
    static constexpr std::size_t kEnergyHistory = 10;
    static constexpr std::size_t kVoteHistory = 12;

    // Weighs the latest levels' steadiness: 1 for a level that holds, 0.5 before there are three.
    float stability() const;

    float energy_ = 0.0f;         // the latest block's
    float trainedEnergy_ = 0.0f;  // the profile's
    bool spike_ = false;
    TimePoint spikeStart_{};
    std::array<float, kEnergyHistory> energyHistory_{};
    std::size_t energyCount_ = 0;
    std::size_t energyPos_ = 0;
    std::array<bool, kVoteHistory> votes_{};
    std::size_t voteCount_ = 0;
    std::size_t votePos_ = 0;
};

}  // namespace sorbel::detection
