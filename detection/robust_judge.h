#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sorbel::detection {

class KissFFTAnalyzer;

// The robust mode's judgement of blocks against a profile: a block matches when its spectrum's
// shape is close to the profile's, it is a noise rather than notes, and it stands clear of the
// room's noise; its level may be far from the trained one. A run of matches starts a detection.
// The detector owns the profile, the similarity and the detection state; this owns the rest.
class RobustJudge {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // What one block did to the run of matches.
    struct Step {
        float confidence = 0.0f;  // share of the latest start window that matched
        bool start = false;       // a detection starts, dated from `firstMatch`
        bool lose = false;        // the detection under way ends
        TimePoint firstMatch{};
    };

    RobustJudge(std::uint32_t sampleRate, std::size_t fftSize);
    ~RobustJudge();

    // Takes in the block's samples and level; true when the block is loud enough over the room,
    // and near enough the trained level, to be compared with the profile at all.
    bool hear(const float* samples, std::size_t count, float energy, float trainedEnergy, TimePoint now);
    // Adds the block (its similarity to the profile, when heard) to the run of matches.
    Step judge(bool heard, float similarity, bool detecting, TimePoint now);

private:
    static constexpr std::size_t kMatchHistory = 20;
    static constexpr std::size_t kToneWindows = 4;  // the peaks' window, in FFT sizes
    // Blocks a tonal share is used for: the window moves by a tenth of itself meanwhile.
    static constexpr std::uint64_t kToneReuse = 4;

    // Share of the power of the latest kToneWindows FFT sizes that sits in narrow peaks: near 0
    // for a noise, most of it for notes and chords. Taken afresh at most every kToneReuse blocks.
    float tonalShare();
    // The latest `window` blocks' matches, and the first match's time among them.
    std::size_t recentMatches(std::size_t window, TimePoint* first) const;

    // The room's noise floor in dB: rising slowly, falling at once.
    bool floorKnown_ = false;
    float floorDb_ = 0.0f;
    TimePoint floorTime_{};

    // Which of the latest blocks matched, with their times.
    std::array<bool, kMatchHistory> matches_{};
    std::array<TimePoint, kMatchHistory> matchTimes_{};
    std::size_t matchCount_ = 0;
    std::size_t matchPos_ = 0;  // where the next block goes

    std::uint64_t blocks_ = 0;
    std::uint64_t toneBlock_ = 0;  // blocks_ when the share was taken, 0 for never
    float toneShare_ = 0.0f;
    std::unique_ptr<KissFFTAnalyzer> toneAnalyzer_;
    std::vector<float> recentSamples_;  // the latest kToneWindows FFT sizes of samples, oldest first
    std::vector<float> toneMagnitudes_;
    std::vector<float> toneLogs_;
};

}  // namespace sorbel::detection
