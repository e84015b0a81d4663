/*
 * Judges each block in the standard mode. hear stores the block's level and the trained level and
 * keeps the latest 10 levels in a ring; judge, which reads what hear stored and so must follow it
 * for each block, opens a 500 ms onset window on a level above -10 dB, blends level match,
 * steadiness and similarity into a confidence, and keeps the latest 12 votes of whether the
 * confidence reached 0.6. Those votes start a detection inside the window and end one when they
 * run short.
 */
#include "detection/standard_judge.h"

#include <algorithm>
#include <cmath>

#include "common/logger.h"
#include "detection/bin_kernels.h"

namespace sorbel::detection {

namespace {

constexpr auto kOnsetWindow = std::chrono::milliseconds(500);
constexpr float kOnsetDb = -10.0f;
constexpr float kVoteConfidence = 0.6f;
constexpr std::size_t kVotesToStart = 4;
constexpr std::size_t kVotesToHold = 2;

// Scores a level against the trained one by their ratio: 0 outside 0.3..5, a ramp from 0.3 to 1 (r
// = 0.65 gives 0.5), then 0.8 + 0.04r capped at 1 (r = 1 gives 0.84, r = 5 gives 1).
float energyScore(float energy, float reference) {
    if (reference <= 1e-10f) return 0.0f;
    const float r = energy / reference;
    if (r < 0.3f || r > 5.0f) return 0.0f;
    if (r < 1.0f) return (r - 0.3f) / 0.7f;
    return std::min(1.0f, 0.8f + 0.04f * r);
}

}  // namespace

bool StandardJudge::hear(const float* /*samples*/, std::size_t /*count*/, float energy, float trainedEnergy,
                         TimePoint /*now*/) {
    energy_ = energy;
    trainedEnergy_ = trainedEnergy;
    // The ring fills in order, then overwrites the oldest slot; stability sums every filled slot,
    // so slot order does not matter.
    if (energyCount_ < kEnergyHistory) {
        energyHistory_[energyCount_++] = energy;
    } else {
        energyHistory_[energyPos_] = energy;
        energyPos_ = (energyPos_ + 1) % kEnergyHistory;
    }
    return true;
}

// One minus the levels' standard deviation over their mean: levels 1, 1, 1 give 1; levels 0.5,
// 1.5, 1 give about 0.59.
float StandardJudge::stability() const {
    if (energyCount_ < 3) return 0.5f;
    float sum = 0.0f;
    for (std::size_t i = 0; i < energyCount_; ++i) sum += energyHistory_[i];
    const float mean = sum / static_cast<float>(energyCount_);
    if (mean < 1e-10f) return 0.0f;
    float squares = 0.0f;
    for (std::size_t i = 0; i < energyCount_; ++i) {
        const float d = energyHistory_[i] - mean;
        squares += d * d;
    }
    const float sd = std::sqrt(squares / static_cast<float>(energyCount_));
    return std::max(0.0f, 1.0f - sd / mean);
}

StandardJudge::Step StandardJudge::judge(bool /*heard*/, float similarity, bool detecting, TimePoint now) {
    Step step;
    // The level only matters for opening a window, and far below -10 dB it cannot.
    if (!spike_ && energy_ > 0.05f) {
        const float db = 10.0f * kernels::log10Of(energy_);
        if (db > kOnsetDb) {
            spike_ = true;
            spikeStart_ = now;
            common::logDebug("SPIKE detected! Energy: {} dB", db);
            step.onset = true;
            step.onsetDb = db;
        }
    }
    bool inWindow = false;
    if (spike_) {
        inWindow = (now - spikeStart_) < kOnsetWindow;
        // The window only closes while not detecting, so spike_ stays set through a detection and
        // no new onset can open until it ends.
        if (!inWindow && !detecting) {
            spike_ = false;
            common::logDebug("Spike expired");
            step.onsetExpired = true;
        }
    }

    const float steadiness = stability();
    const float energyPart = energyScore(energy_, trainedEnergy_);
    // The weights sum to 1: energyPart 0.84, steadiness 1 and similarity 0.5 give 0.294 + 0.35 +
    // 0.15 = 0.794, a match.
    step.confidence = 0.35f * energyPart + 0.35f * steadiness + 0.3f * similarity;

    const bool above = step.confidence >= kVoteConfidence;
    step.match = above;
    step.score = step.confidence;
    step.scoreNeeded = kVoteConfidence;
    step.levelNeededDb = kOnsetDb;
    if (voteCount_ < kVoteHistory) {
        votes_[voteCount_++] = above;
    } else {
        votes_[votePos_] = above;
        votePos_ = (votePos_ + 1) % kVoteHistory;
    }
    // Counts matches over every filled vote slot, up to 12.
    const auto votes = static_cast<std::size_t>(std::count(votes_.begin(), votes_.begin() + voteCount_, true));
    step.firstMatch = now;
    // A detection is lost when fewer than 2 of the latest votes matched; a start needs 4 of them
    // and an open onset window.
    if (detecting)
        step.lose = votes < kVotesToHold;
    else
        step.start = inWindow && votes >= kVotesToStart;
    return step;
}

}  // namespace sorbel::detection
