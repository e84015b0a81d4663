#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "detection/block_judge.h"

struct kiss_fftr_state;

namespace sorbel::detection {

class KissFFTAnalyzer;

// The robust mode's judgement of blocks against a profile: a block matches when its spectrum's
// shape is close to the profile's, it is a noise rather than notes, and it stands clear of the
// room's noise; its level may be far from the trained one. A run of matches starts a detection.
// Its confidence, the share of the latest start window that matched, stays high through a whole
// hold: its runs fire through the pipeline's latch alone. The step's periodicity is the latest
// tone window's.
class RobustJudge : public BlockJudge {
public:
    RobustJudge(std::uint32_t sampleRate, std::size_t fftSize);
    ~RobustJudge() override;

    RunFiring firing() const override { return RunFiring::LatchOnly; }
    bool refusesRoom() const override { return true; }

    // How strongly a level moves in strokes: the spectrum of its amplitude between 2 and 20 Hz
    // against its mean, over a second of blocks `blockSeconds` long. 0 for too few blocks.
    static float strokeStrength(const float* amplitudes, std::size_t count, float blockSeconds);
    // The stroke strength typical of a training take: the median over its seconds.
    static float trainedRhythm(const std::vector<float>& amplitudes, float blockSeconds);

    // The profile's stroke strength; 0 for a profile without one, which any rhythm matches.
    void setRhythm(float strength) override { rhythm_ = strength; }
    // Maps the user's sensitivity (0..1, 0.7 by default) onto the shape a block must match.
    void setSensitivity(float sensitivity) override;

    // True when the block is loud enough over the room, and near enough the trained level, to be
    // compared with the profile at all.
    bool hear(const float* samples, std::size_t count, float energy, float trainedEnergy, TimePoint now) override;
    // Adds the block (its similarity to the profile, when heard) to the run of matches.
    Step judge(bool heard, float similarity, bool detecting, TimePoint now) override;

private:
    static constexpr std::size_t kMatchHistory = 20;
    static constexpr std::size_t kToneWindows = 4;  // the peaks' window, in FFT sizes
    // Blocks a tonal share is used for: the window moves by a tenth of itself meanwhile.
    static constexpr std::uint64_t kToneReuse = 4;

    // Share of the power of the latest kToneWindows FFT sizes that sits in narrow peaks: near 0
    // for a noise, most of it for notes and chords. Taken afresh at most every kToneReuse blocks,
    // and the window's periodicity with it.
    float tonalShare(TimePoint now);
    // How strongly the latest tone window repeats at a voice's or an instrument's period: near 0
    // for a noise of any colour, however dark.
    float measurePeriodicity();
    // Tone windows of the latest kPitchMemory that repeated at a period.
    std::size_t pitchedWindows(TimePoint now) const;
    // Whether the latest second's strokes, or those of a block just before, are like the
    // profile's; their strength and the one needed into the step.
    bool rhythmMatches(Step& step, TimePoint now);
    TimePoint strokesSeen_{};  // the latest block whose strokes were enough
    // The latest `window` blocks' matches, and the first match's time among them.
    std::size_t recentMatches(std::size_t window, TimePoint* first) const;

    // How far, in dB, the latest two spans' level has fallen below the loudest span before them
    // within kFallSpans: a struck sound dies away, a held gesture keeps its level.
    float fallDb() const;
    static constexpr std::size_t kFallSpans = 10;

    // The room's noise floor in dB: falling at once, rising slowly, and taking a noise that has
    // stayed steady for kSteadyBuckets spans as the room.
    void followFloor(float energy, TimePoint now);
    static constexpr std::size_t kSteadyBuckets = 30;
    bool floorKnown_ = false;
    float floorDb_ = 0.0f;
    float neededDb_ = 0.0f;
    TimePoint floorTime_{};
    // The mean energy of each of the latest spans of kBucket, newest at bucketPos_.
    std::array<double, kSteadyBuckets> bucketEnergy_{};
    std::array<std::size_t, kSteadyBuckets> bucketBlocks_{};
    std::size_t bucketCount_ = 0;
    std::size_t bucketPos_ = 0;
    TimePoint bucketStart_{};
    float steadyDb_ = 0.0f;  // the lowest span's mean over the latest kSteadyBuckets, once they are full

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
    kiss_fftr_state* periodConfig_ = nullptr;  // the inverse FFT of a tone window
    std::vector<float> whitened_;  // (re, im) pairs, a bin each
    std::vector<float> lagPower_;
    // The latest tone windows' periodicities, with the time each was taken.
    std::array<std::pair<TimePoint, float>, 64> pitchSeen_{};
    std::size_t pitchPos_ = 0;

    const std::uint32_t sampleRate_;
    std::atomic<float> matchSimilarity_;
    float rhythm_ = 0.0f;
    // The latest blocks' amplitudes (root mean square), oldest first, all of `envelopeBlock_` samples.
    std::vector<float> envelope_;
    std::size_t envelopeBlock_ = 0;
};

}  // namespace sorbel::detection
