#include "detection/robust_judge.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <limits>

#include <kiss_fftr.h>

#include "detection/bin_kernels.h"
#include "detection/kiss_fft_analyzer.h"

namespace sorbel::detection {

namespace {

// On rubs from 6 dB softer to 6 dB louder than trained, and half an hour of speech, music, chords
// and typing, every similarity from 0.7 to 0.88 caught every rub and fired on nothing else; 0.8
// sits in the middle. A bright stroked rub matches less closely: above 0.84 it is missed.
constexpr float kMatchSimilarity = 0.8f;
constexpr float kLeastSimilarity = 0.72f;  // at sensitivity 1
constexpr float kMostSimilarity = 0.84f;   // at sensitivity 0: 0.88 lost most stroked rubs
constexpr float kDefaultSensitivity = 0.7f;
// A block's strokes must stand at least this share as far above the flutter as the trained ones':
// smooth swells (breathing, a fan's wobble) stand at 1-3 where fast strokes stand at 40. A lower
// share lets swells of the strokes' own spectrum through; it costs a stroked gesture 0.1 s.
constexpr float kRhythmShare = 0.5f;
// Nor need they stand further above it than this: a take of deep strokes right on a whole hertz
// stands at 170, and half of that missed every lighter hold of it.
constexpr float kEnoughRhythm = 20.0f;
constexpr float kRhythmSeconds = 1.0f;
// Strokes seen carry over the next blocks: in a gesture's first strokes the measure flickers
// around the need as each stroke enters the second, and those dips alone put off its start by
// 0.1 s. 40 ms took the bright rub's median latency from 0.71-0.73 s to 0.69 s and let no more
// swells of its own spectrum through; 80 ms let every one through.
constexpr auto kStrokesCarry = std::chrono::milliseconds(40);
constexpr float kLowestStrokeHz = 2.0f;
constexpr float kHighestStrokeHz = 20.0f;
// Hertz above the strokes' band that a block length must leave to measure them against.
constexpr std::size_t kLeastFlutterBins = 8;
// A profile whose strokes stand less than this above its flutter has no rhythm of its own.
constexpr float kLeastRhythm = 4.0f;
// Most blocks of a rub have no power in peaks, most of music's nearly all of it; the runs
// separated at every limit from 0.05 to 0.3.
constexpr float kMaxTonalShare = 0.03f;
// A hand on the microphone is a noise without a pitch; voices and instruments repeat themselves
// every period of their note. The whitened spectrum's autocorrelation at its best lag between
// these periods stays under 0.13 in every tone window of the corpus' holds, and is 0.3 and more
// in most of speech and of the real recordings' music that matched the dark gestures' shapes.
constexpr float kMaxPeriodicity = 0.12f;
constexpr float kShortestPeriodSeconds = 1.0f / 800.0f;
constexpr float kLongestPeriodSeconds = 1.0f / 50.0f;
// A noise's window alone now and then reaches the limit; a note or a voice holds it for several.
// Two windows over it within the latest second refuse the blocks and end a detection under way:
// dark passages of music and a rumbling engine carry a pitch only now and then, and a single
// window let their runs through.
constexpr std::size_t kPitchedWindows = 2;
constexpr auto kPitchMemory = std::chrono::milliseconds(1000);
// The whitening's spectral envelope: the geometric mean over this many hertz either side, wider
// than a low voice's harmonics lie apart.
constexpr float kEnvelopeHalfWidthHz = 140.0f;
constexpr std::size_t kPeakNeighbours = 4;          // each side
constexpr float kFaintPower = 1e-5f;                // of the loudest bin's: 50 dB below it
constexpr float kPeakAboveNeighbours = 1.3815511f;  // ln(4): 12 dB above the middle of each side
// A gesture's level moves by a few dB between 100 ms spans; an explosion or a struck note has
// fallen by 20 dB within half a second when its tail still matches.
constexpr float kMostFallDb = 8.0f;
constexpr std::size_t kStartWindow = 10;
constexpr std::size_t kMatchesToStart = 8;
constexpr std::size_t kHoldWindow = 20;
constexpr std::size_t kMatchesToHold = 5;
constexpr float kBelowTrainedDb = 20.0f;
constexpr float kAboveFloorDb = 12.0f;
constexpr float kFloorRiseDbPerSecond = 1.0f;
// A noise whose 100 ms means have all stayed above a level for 3 s is the room from then on: a fan
// switched on stops matching within 3 s, a gesture held for 2 s still stands clear. A span's
// mean, not a block's level, since a dark noise's 10 ms blocks scatter by 10 dB.
constexpr auto kBucket = std::chrono::milliseconds(100);

}  // namespace

RobustJudge::RobustJudge(std::uint32_t sampleRate, std::size_t fftSize)
    : toneAnalyzer_(std::make_unique<KissFFTAnalyzer>(sampleRate, kToneWindows * fftSize)),
      recentSamples_(kToneWindows * fftSize, 0.0f),
      toneMagnitudes_(toneAnalyzer_->getBinCount()),
      toneLogs_(toneAnalyzer_->getBinCount()),
      whitened_(2 * toneAnalyzer_->getBinCount()),
      lagPower_(kToneWindows * fftSize),
      sampleRate_(sampleRate),
      matchSimilarity_(kMatchSimilarity) {
    periodConfig_ = kiss_fftr_alloc(static_cast<int>(kToneWindows * fftSize), 1, nullptr, nullptr);
    if (!periodConfig_) throw std::runtime_error("Failed to allocate KissFFT configuration");
}

void RobustJudge::setSensitivity(float sensitivity) {
    const float s = std::clamp(sensitivity, 0.0f, 1.0f);
    // The default keeps the similarity the corpus was tuned on; both ends stay where it stays clean.
    const float similarity = s <= kDefaultSensitivity
                                 ? kMatchSimilarity + (kDefaultSensitivity - s) / kDefaultSensitivity * (kMostSimilarity - kMatchSimilarity)
                                 : kMatchSimilarity - (s - kDefaultSensitivity) / (1.0f - kDefaultSensitivity) * (kMatchSimilarity - kLeastSimilarity);
    matchSimilarity_.store(similarity, std::memory_order_relaxed);
}

float RobustJudge::strokeStrength(const float* amplitudes, std::size_t count, float blockSeconds) {
    constexpr std::size_t kMostBlocks = 4096;
    if (count < 8 || !(blockSeconds > 0.0f)) return 0.0f;
    count = std::min(count, kMostBlocks);
    // A straight line through the amplitudes comes off first: a swell's rise or fall is no stroke.
    const double n = static_cast<double>(count);
    double sumX = 0.0, sumY = 0.0, sumXY = 0.0, sumXX = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double x = static_cast<double>(i);
        sumX += x;
        sumY += amplitudes[i];
        sumXY += x * amplitudes[i];
        sumXX += x * x;
    }
    const double mean = sumY / n;
    if (!(mean > 1e-9)) return 0.0f;
    const double slope = (n * sumXY - sumX * sumY) / (n * sumXX - sumX * sumX);
    const double intercept = mean - slope * sumX / n;
    // At whole-hertz steps, unwindowed: a taper would hide the newest blocks, and with them a
    // gesture's first strokes, for half a second.
    std::array<double, kMostBlocks> v;
    for (std::size_t i = 0; i < count; ++i) v[i] = amplitudes[i] - (intercept + slope * static_cast<double>(i));
    // The strokes' band against the envelope's own flutter above it, which every noise has in
    // short blocks and which says nothing of a rhythm: power per hertz in each.
    double band = 0.0, above = 0.0;
    std::size_t bandBins = 0, aboveBins = 0;
    const double nyquist = 0.5 / blockSeconds;
    for (double hz = kLowestStrokeHz; hz < nyquist; hz += 1.0) {
        // The phasor turns by one block's angle at a time.
        const double step = 2.0 * M_PI * hz * blockSeconds;
        const double turnRe = std::cos(step), turnIm = -std::sin(step);
        double pRe = 1.0, pIm = 0.0, re = 0.0, im = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            re += v[i] * pRe;
            im += v[i] * pIm;
            const double next = pRe * turnRe - pIm * turnIm;
            pIm = pRe * turnIm + pIm * turnRe;
            pRe = next;
        }
        if (hz <= kHighestStrokeHz) {
            band += re * re + im * im;
            ++bandBins;
        } else {
            above += re * re + im * im;
            ++aboveBins;
        }
    }
    if (aboveBins < kLeastFlutterBins || bandBins == 0) return 0.0f;
    return static_cast<float>((band / static_cast<double>(bandBins)) / std::max(above / static_cast<double>(aboveBins), 1e-30));
}

float RobustJudge::trainedRhythm(const std::vector<float>& amplitudes, float blockSeconds) {
    if (!(blockSeconds > 0.0f)) return 0.0f;
    const auto window = static_cast<std::size_t>(std::lround(kRhythmSeconds / blockSeconds));
    if (window < 8 || amplitudes.size() < window) return 0.0f;
    std::vector<float> strengths;
    for (std::size_t at = 0; at + window <= amplitudes.size(); at += std::max<std::size_t>(1, window / 4))
        strengths.push_back(strokeStrength(&amplitudes[at], window, blockSeconds));
    const auto middle = strengths.begin() + static_cast<std::ptrdiff_t>(strengths.size() / 2);
    std::nth_element(strengths.begin(), middle, strengths.end());
    return *middle;
}

bool RobustJudge::rhythmMatches(Step& step, TimePoint now) {
    if (!(rhythm_ >= kLeastRhythm) || envelopeBlock_ == 0) return true;
    const float blockSeconds = static_cast<float>(envelopeBlock_) / static_cast<float>(sampleRate_);
    const float strength = strokeStrength(envelope_.data(), envelope_.size(), blockSeconds);
    step.strokes = strength;
    step.strokesNeeded = std::min(kRhythmShare * rhythm_, kEnoughRhythm);
    // Blocks too long to see strokes in are judged by their shape alone.
    if (strength == 0.0f) return true;
    if (strength >= step.strokesNeeded) {
        strokesSeen_ = now;
        return true;
    }
    return strokesSeen_ != TimePoint{} && now - strokesSeen_ <= kStrokesCarry;
}

RobustJudge::~RobustJudge() { kiss_fftr_free(periodConfig_); }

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

    // A second of amplitudes, for the strokes; a new block length starts them afresh.
    if (count != envelopeBlock_) {
        envelope_.clear();
        envelopeBlock_ = count;
    }
    const auto window = static_cast<std::size_t>(
        std::max(1L, std::lround(kRhythmSeconds * static_cast<float>(sampleRate_) / static_cast<float>(count))));
    if (envelope_.size() >= window) envelope_.erase(envelope_.begin(), envelope_.begin() + static_cast<std::ptrdiff_t>(envelope_.size() - window + 1));
    envelope_.push_back(std::sqrt(std::max(energy, 0.0f)));

    const float db = 10.0f * kernels::log10Of(std::max(energy, 1e-12f));
    followFloor(energy, now);
    if (!floorKnown_ || db < floorDb_) {
        floorDb_ = db;
    } else {
        const float rise = kFloorRiseDbPerSecond * std::chrono::duration<float>(now - floorTime_).count();
        floorDb_ = std::min(db, std::max(floorDb_ + rise, steadyDb_));
    }
    floorKnown_ = true;
    floorTime_ = now;

    const float trainedDb = 10.0f * kernels::log10Of(trainedEnergy);
    neededDb_ = std::max(trainedDb - kBelowTrainedDb, floorDb_ + kAboveFloorDb);
    return db >= trainedDb - kBelowTrainedDb && db >= floorDb_ + kAboveFloorDb;
}

void RobustJudge::followFloor(float energy, TimePoint now) {
    if (bucketCount_ == 0 || now - bucketStart_ >= kBucket) {
        bucketPos_ = (bucketPos_ + 1) % kSteadyBuckets;
        bucketEnergy_[bucketPos_] = 0.0;
        bucketBlocks_[bucketPos_] = 0;
        bucketStart_ = now;
        bucketCount_ = std::min(bucketCount_ + 1, kSteadyBuckets);
    }
    bucketEnergy_[bucketPos_] += energy;
    ++bucketBlocks_[bucketPos_];
    steadyDb_ = -std::numeric_limits<float>::infinity();
    if (bucketCount_ < kSteadyBuckets) return;
    double lowest = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < kSteadyBuckets; ++i)
        if (bucketBlocks_[i] > 0) lowest = std::min(lowest, bucketEnergy_[i] / static_cast<double>(bucketBlocks_[i]));
    steadyDb_ = 10.0f * kernels::log10Of(static_cast<float>(std::max(lowest, 1e-12)));
}

float RobustJudge::fallDb() const {
    const std::size_t spans = std::min(bucketCount_, kFallSpans);
    if (spans < 3) return 0.0f;
    const auto mean = [this](std::size_t back) {
        const std::size_t i = (bucketPos_ + kSteadyBuckets - back) % kSteadyBuckets;
        return bucketBlocks_[i] > 0 ? bucketEnergy_[i] / static_cast<double>(bucketBlocks_[i]) : 0.0;
    };
    // The newest span may have just begun: it and the one before give the level now.
    const double now = (mean(0) * static_cast<double>(bucketBlocks_[bucketPos_]) +
                        mean(1) * static_cast<double>(bucketBlocks_[(bucketPos_ + kSteadyBuckets - 1) % kSteadyBuckets])) /
                       static_cast<double>(std::max<std::size_t>(1, bucketBlocks_[bucketPos_] +
                                                                        bucketBlocks_[(bucketPos_ + kSteadyBuckets - 1) % kSteadyBuckets]));
    double loudest = 0.0;
    for (std::size_t back = 2; back < spans; ++back) loudest = std::max(loudest, mean(back));
    if (!(loudest > 0.0)) return 0.0f;
    return 10.0f * static_cast<float>(std::log10(loudest / std::max(now, 1e-12)));
}

// A run of matching blocks starts a detection, dated from its first match so a quieter hold
// that takes longer to build up is not also later to fire; it lasts while a quarter of the
// latest 200 ms still match, so the dips of a rubbing hand do not split one hold into two.
RobustJudge::Step RobustJudge::judge(bool heard, float similarity, bool detecting, TimePoint now) {
    Step step;
    step.score = similarity;
    step.scoreNeeded = matchSimilarity_.load(std::memory_order_relaxed);
    step.levelNeededDb = neededDb_;
    step.hasFloor = true;
    step.floorDb = floorDb_;
    bool match = heard && similarity >= step.scoreNeeded;
    bool pitched = false;
    if (match) {
        step.tonalShare = tonalShare(now);
        step.fallDb = fallDb();
        step.periodicity = pitchSeen_[(pitchPos_ + pitchSeen_.size() - 1) % pitchSeen_.size()].second;
        pitched = pitchedWindows(now) >= kPitchedWindows;
        match = step.tonalShare <= kMaxTonalShare && !pitched && step.fallDb <= kMostFallDb && rhythmMatches(step, now);
    }
    step.match = match;
    matches_[matchPos_] = match;
    matchTimes_[matchPos_] = now;
    matchPos_ = (matchPos_ + 1) % kMatchHistory;
    matchCount_ = std::min(matchCount_ + 1, kMatchHistory);

    step.firstMatch = now;
    const std::size_t startMatches = recentMatches(kStartWindow, &step.firstMatch);
    step.confidence = static_cast<float>(startMatches) / static_cast<float>(kStartWindow);
    if (detecting)
        step.lose = recentMatches(kHoldWindow, nullptr) < kMatchesToHold || pitched;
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

float RobustJudge::tonalShare(TimePoint now) {
    if (toneBlock_ != 0 && blocks_ - toneBlock_ < kToneReuse) return toneShare_;
    toneBlock_ = blocks_;
    toneShare_ = 0.0f;
    toneAnalyzer_->analyzeInto(recentSamples_.data(), recentSamples_.size(), toneMagnitudes_.data(), toneLogs_.data());
    pitchSeen_[pitchPos_] = {now, measurePeriodicity()};
    pitchPos_ = (pitchPos_ + 1) % pitchSeen_.size();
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

std::size_t RobustJudge::pitchedWindows(TimePoint now) const {
    // Windows overlapping one another share their samples, and so a noise's chance repeat: a
    // window counts only half a window or more after the last one counted (right after it, a
    // hold of seed 3's corpus was lost; a whole window apart, dark music fired again).
    const auto span = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(0.5 * static_cast<double>(recentSamples_.size()) / static_cast<double>(sampleRate_)));
    std::size_t count = 0;
    TimePoint counted{};
    for (std::size_t k = 1; k <= pitchSeen_.size(); ++k) {
        const auto& [at, periodicity] = pitchSeen_[(pitchPos_ + k - 1) % pitchSeen_.size()];  // oldest first
        if (at == TimePoint{} || now - at >= kPitchMemory || periodicity <= kMaxPeriodicity) continue;
        if (count > 0 && at - counted < span) continue;
        ++count;
        counted = at;
    }
    return count;
}

// The autocorrelation of the latest tone window with its spectral envelope divided out, at its
// best lag within a voice's or an instrument's periods, against lag 0: a pitch shows as a repeat
// whatever its harmonics' strengths, while a noise's colour alone, however dark, leaves none.
float RobustJudge::measurePeriodicity() {
    static_assert(sizeof(kiss_fft_cpx) == 2 * sizeof(float), "bins are written as (re, im) float pairs");
    const std::size_t bins = toneLogs_.size();
    const std::size_t n = lagPower_.size();
    const float hzPerBin = static_cast<float>(sampleRate_) / static_cast<float>(n);
    const auto half = static_cast<std::size_t>(std::max(1.0f, kEnvelopeHalfWidthHz / hzPerBin));
    // A running sum of the log magnitudes over the envelope's span, edges clipped.
    double sum = 0.0;
    std::size_t lo = 0, hi = 0;  // the span [lo, hi)
    for (std::size_t k = 0; k < bins; ++k) {
        const std::size_t wantHi = std::min(bins, k + half + 1);
        const std::size_t wantLo = k > half ? k - half : 0;
        while (hi < wantHi) sum += toneLogs_[hi++];
        while (lo < wantLo) sum -= toneLogs_[lo++];
        const double envelope = sum / static_cast<double>(hi - lo);
        // |X|^2 / envelope^2, from the logs: exp(2 (log m - mean log m)).
        const float w = k == 0 ? 0.0f : static_cast<float>(std::exp(2.0 * (static_cast<double>(toneLogs_[k]) - envelope)));
        whitened_[2 * k] = w;
        whitened_[2 * k + 1] = 0.0f;
    }
    kiss_fftri(periodConfig_, reinterpret_cast<const kiss_fft_cpx*>(whitened_.data()), lagPower_.data());
    const float zero = lagPower_[0];
    if (!(zero > 0.0f)) return 0.0f;
    const auto shortest = static_cast<std::size_t>(std::max(1.0f, kShortestPeriodSeconds * static_cast<float>(sampleRate_)));
    const auto longest = std::min(n / 2, static_cast<std::size_t>(kLongestPeriodSeconds * static_cast<float>(sampleRate_)));
    float best = 0.0f;
    for (std::size_t lag = shortest; lag <= longest; ++lag) best = std::max(best, lagPower_[lag]);
    return best / zero;
}

}  // namespace sorbel::detection
