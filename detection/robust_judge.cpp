#include "detection/robust_judge.h"

#include <algorithm>
#include <cmath>

#include "detection/kiss_fft_analyzer.h"

namespace sorbel::detection {

namespace {

// On rubs from 6 dB softer to 6 dB louder than trained, and half an hour of speech, music, chords
// and typing, every similarity from 0.7 to 0.88 caught every rub and fired on nothing else; 0.8
// sits in the middle.
constexpr float kMatchSimilarity = 0.8f;
// Most blocks of a rub have no power in peaks, most of music's nearly all of it; the runs
// separated at every limit from 0.05 to 0.3.
constexpr float kMaxTonalShare = 0.2f;
constexpr std::size_t kPeakNeighbours = 4;          // each side
constexpr float kFaintPower = 1e-5f;                // of the loudest bin's: 50 dB below it
constexpr float kPeakAboveNeighbours = 1.3815511f;  // ln(4): 12 dB above the middle of each side
constexpr std::size_t kStartWindow = 10;
constexpr std::size_t kMatchesToStart = 8;
constexpr std::size_t kHoldWindow = 20;
constexpr std::size_t kMatchesToHold = 5;
constexpr float kBelowTrainedDb = 20.0f;
constexpr float kAboveFloorDb = 12.0f;
constexpr float kFloorRiseDbPerSecond = 1.0f;

}  // namespace

RobustJudge::RobustJudge(std::uint32_t sampleRate, std::size_t fftSize)
    : toneAnalyzer_(std::make_unique<KissFFTAnalyzer>(sampleRate, kToneWindows * fftSize)),
      recentSamples_(kToneWindows * fftSize, 0.0f),
      toneMagnitudes_(toneAnalyzer_->getBinCount()),
      toneLogs_(toneAnalyzer_->getBinCount()) {}

RobustJudge::~RobustJudge() = default;

bool RobustJudge::hear(const float* samples, std::size_t count, float energy, float trainedEnergy, TimePoint now) {
    // Neither the block nor one FFT size resolves a bass note from a rub; four FFT sizes do.
    const std::size_t n = recentSamples_.size();
    if (count >= n) {
        std::copy(samples + (count - n), samples + count, recentSamples_.begin());
    } else {
        std::copy(recentSamples_.begin() + static_cast<std::ptrdiff_t>(count), recentSamples_.end(),
                  recentSamples_.begin());
        std::copy(samples, samples + count, recentSamples_.end() - static_cast<std::ptrdiff_t>(count));
    }
    ++blocks_;

    const float db = 10.0f * std::log10(std::max(energy, 1e-12f));
    if (!floorKnown_ || db < floorDb_) {
        floorDb_ = db;
    } else {
        const float rise = kFloorRiseDbPerSecond * std::chrono::duration<float>(now - floorTime_).count();
        floorDb_ = std::min(db, floorDb_ + rise);
    }
    floorKnown_ = true;
    floorTime_ = now;

    const float trainedDb = 10.0f * std::log10(trainedEnergy);
    return db >= trainedDb - kBelowTrainedDb && db >= floorDb_ + kAboveFloorDb;
}

// A run of matching blocks starts a detection, dated from its first match so a quieter hold
// that takes longer to build up is not also later to fire; it lasts while a quarter of the
// latest 200 ms still match, so the dips of a rubbing hand do not split one hold into two.
RobustJudge::Step RobustJudge::judge(bool heard, float similarity, bool detecting, TimePoint now) {
    const bool match = heard && similarity >= kMatchSimilarity && tonalShare() <= kMaxTonalShare;
    matches_[matchPos_] = match;
    matchTimes_[matchPos_] = now;
    matchPos_ = (matchPos_ + 1) % kMatchHistory;
    matchCount_ = std::min(matchCount_ + 1, kMatchHistory);

    Step step;
    step.firstMatch = now;
    const std::size_t startMatches = recentMatches(kStartWindow, &step.firstMatch);
    step.confidence = static_cast<float>(startMatches) / static_cast<float>(kStartWindow);
    if (detecting)
        step.lose = recentMatches(kHoldWindow, nullptr) < kMatchesToHold;
    else
        step.start = startMatches >= kMatchesToStart;
    return step;
}

std::size_t RobustJudge::recentMatches(std::size_t window, TimePoint* first) const {
    const std::size_t n = std::min(window, matchCount_);
    std::size_t count = 0;
    for (std::size_t back = n; back > 0; --back) {
        const std::size_t i = (matchPos_ + kMatchHistory - back) % kMatchHistory;
        if (!matches_[i]) continue;
        if (count++ == 0 && first) *first = matchTimes_[i];
    }
    return count;
}

float RobustJudge::tonalShare() {
    if (toneBlock_ != 0 && blocks_ - toneBlock_ < kToneReuse) return toneShare_;
    toneBlock_ = blocks_;
    toneShare_ = 0.0f;
    toneAnalyzer_->analyzeInto(recentSamples_.data(), recentSamples_.size(), toneMagnitudes_.data(), toneLogs_.data());
    const std::size_t bins = toneLogs_.size();
    const float* logs = toneLogs_.data();
    double total = 0.0;
    float loudest = 0.0f;
    for (std::size_t k = 1; k < bins; ++k) {
        const float power = toneMagnitudes_[k] * toneMagnitudes_[k];
        total += power;
        loudest = std::max(loudest, power);
    }
    if (!(total > 0.0)) return toneShare_;
    // The lower middle of four neighbours, without sorting them.
    const auto middle4 = [](const float* v) {
        const float lowA = std::min(v[0], v[1]);
        const float highA = std::max(v[0], v[1]);
        const float lowB = std::min(v[2], v[3]);
        const float highB = std::max(v[2], v[3]);
        return std::min(std::max(lowA, lowB), std::min(highA, highB));
    };
    // DC stays out, and so do the ends, where a bin lacks four neighbours on a side; so does a
    // bin too faint to matter. A peak stands above its neighbours on both sides, so a steep slope
    // is none.
    const float faint = loudest * kFaintPower;
    double peaks = 0.0;
    for (std::size_t k = 1 + kPeakNeighbours; k + kPeakNeighbours < bins; ++k) {
        const float power = toneMagnitudes_[k] * toneMagnitudes_[k];
        if (power < faint) continue;
        const float around = std::max(middle4(logs + k - kPeakNeighbours), middle4(logs + k + 1));
        if (logs[k] - around > kPeakAboveNeighbours) peaks += power;
    }
    toneShare_ = static_cast<float>(peaks / total);
    return toneShare_;
}

}  // namespace sorbel::detection
