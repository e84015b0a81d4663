/*
 * Trains a spectral profile of one sound from blocks of samples, saves and loads it with its
 * thresholds, and then judges each incoming block against it. In process a block is analysed into
 * magnitudes_ and blockLogs_, the mode's judge decides whether it is heard, heard blocks get a
 * similarity to the profile, blocks nearer a learned room sound can be refused, and the judge's
 * start and lose become the detecting_ state with its minimum duration. Training runs as
 * startTraining, repeated addTrainingSample, then finishTraining, which averages the spectra into
 * a unit-length profile and derives the thresholds. Every change of profile_ is followed by
 * prepareProfileTerms, whose terms similarity, soundsLikeRoom and learnRoom read. The methods that
 * touch this state take mutex_.
 */
#include "detection/fft_noise_detector.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/logger.h"
#include "detection/kiss_fft_analyzer.h"
#include "detection/profile_file.h"
#include "detection/robust_judge.h"
#include "detection/room_file.h"
#include "detection/standard_judge.h"
#include "detection/bin_kernels.h"

namespace sorbel::detection {

namespace {

// With fewer accepted blocks than this, finishTraining refuses the take.
constexpr std::size_t kMinTrainingSamples = 5;
// Blocks at or below this energy are left out of training, and spans whose mean energy is at or
// below it are left out of room learning.
constexpr float kTrainingEnergyFloor = 0.00001f;
// Ticks are 100 ns: wallClockTicks divides nanoseconds by 100, saveTrainingData divides by this to
// store whole seconds and secondsToTicks multiplies back.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
// A background take's spectra are 100 ms means; the ones nearest the profile are the sounds the
// gesture could be taken for, and 32 of them cover 20 s of a room's talk and game.
constexpr std::size_t kRoomSpanBlocks = 10;
// learnRoom keeps at most this many spans, those with the smallest log distance to the profile.
constexpr std::size_t kRoomSpectra = 32;

// Mean squared difference of two mean-removed log spectra: the distance the spectral
// similarity is made of.
float logDistance(const float* a, const float* b, std::size_t n) {
    // Summed in float in index order; with n = 0 it returns 0 instead of dividing by zero.
    // Example: a = {1, -1}, b = {0, 0} gives (1 + 1) / 2 = 1.
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float d = a[i] - b[i];
        sum += d * d;
    }
    return n == 0 ? 0.0f : sum / static_cast<float>(n);
}

// Robust gets a RobustJudge built for the sample rate and FFT size; every other mode gets a
// StandardJudge.
std::unique_ptr<BlockJudge> judgeFor(DetectionMode mode, std::uint32_t sampleRate, std::size_t fftSize) {
    if (mode == DetectionMode::Robust) return std::make_unique<RobustJudge>(sampleRate, fftSize);
    return std::make_unique<StandardJudge>();
}

// Uses system_clock, not the detector's steady clock, so the value is a calendar time that is
// stored in the profile and reported in the summary.
std::int64_t wallClockTicks() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 100;
}

// A stored time far outside any real one must not overflow the conversion.
std::int64_t secondsToTicks(std::int64_t seconds) {
    // __builtin_mul_overflow is the GCC and Clang builtin; on overflow the result saturates with
    // the sign of seconds. Example: 10^12 s would be 10^19 ticks, above the int64 maximum of about
    // 9.22 x 10^18, so the maximum is returned.
    std::int64_t ticks = 0;
    if (__builtin_mul_overflow(seconds, kTicksPerSecond, &ticks))
        return seconds < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return ticks;
}

}  // namespace

// An empty clock falls back to the steady clock. The buffers are sized from the analyzer's bin
// count, so the analyzer has to be built first, which the member initialisers do.
FFTNoiseDetector::FFTNoiseDetector(std::uint32_t sampleRate, std::size_t fftSize, common::Clock clock,
                                   DetectionMode mode)
    : sampleRate_(sampleRate),
      fftSize_(fftSize),
      mode_(mode),
      analyzer_(std::make_unique<KissFFTAnalyzer>(sampleRate, fftSize)),
      clock_(clock ? std::move(clock) : common::steadyClock()) {
    // magnitudes_ and blockLogs_ are the single pair of per-block buffers that analyzeInto fills;
    // process and learnRoom both overwrite them.
    magnitudes_.resize(analyzer_->getBinCount());
    blockLogs_.resize(analyzer_->getBinCount());
    // similaritySums needs 3 n floats of scratch, and soundsLikeRoom borrows the same buffer for
    // the block's centred logs.
    scratch_.resize(3 * analyzer_->getBinCount());
    judge_ = judgeFor(mode_, sampleRate, fftSize);
    common::logDebug("Created FFT noise detector: {} point FFT at {} Hz", fftSize_, sampleRate_);
}
FFTNoiseDetector::~FFTNoiseDetector() = default;

// Taken under mutex_ because notify reads listener_ from process while that lock is held.
void FFTNoiseDetector::setEventListener(DetectorEventListener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

// Takes no lock of its own: its callers, process and through it updateDetectionState, already hold
// mutex_, so the listener runs while the lock is held.
void FFTNoiseDetector::notify(DetectorEvent event, float value) {
    if (listener_) listener_(event, value);
}

// Clamped to 0..1. The live correlation threshold is rewritten only once trained; before that,
// finishTraining reads sensitivity_ and applies its own formula. Example: 0.6 gives (1 - 0.6) x
// 0.5 + 0.3 = 0.5. The judge is told either way.
void FFTNoiseDetector::setSensitivity(float sensitivity) {
    const float value = std::clamp(sensitivity, 0.0f, 1.0f);
    sensitivity_.store(value, std::memory_order_relaxed);
    if (trained_.load(std::memory_order_relaxed))
        correlationThreshold_.store((1.0f - value) * 0.5f + 0.3f, std::memory_order_relaxed);
    judge_->setSensitivity(value);
}

// Negative values become 0, so a detection is reported from its first block.
void FFTNoiseDetector::setMinDuration(int milliseconds) {
    const int value = std::max(0, milliseconds);
    minDurationMs_.store(value, std::memory_order_relaxed);
    common::logDebug("Set minimum detection duration to {} ms", value);
}

// A null or empty block ends any detection under way and returns a result with only the firing
// set. Before training only energy and flatness are filled in. Once trained, hear comes before
// similarity, and the judge sees a block as heard only when it was heard and not refused as like
// the room.
DetectionResult FFTNoiseDetector::process(const float* samples, std::size_t count) {
    std::lock_guard lock(mutex_);
    DetectionResult result;
    result.firing = judge_->firing();
    if (!samples || count == 0) {
        updateDetectionState(false);
        return result;
    }

    // This has to come first: similarity and soundsLikeRoom read the logs this call leaves in
    // blockLogs_.
    const KissFFTAnalyzer::Levels levels = analyzer_->analyzeInto(samples, count, magnitudes_.data(), blockLogs_.data());
    result.energy = levels.energy;
    result.spectralFlatness = levels.spectralFlatness;
    // Untrained, the judge is never asked and the detection state is left untouched.
    if (!trained_.load(std::memory_order_relaxed)) return result;

    // The floor keeps the logarithm finite: an energy of 0 reads as -120 dB.
    result.levelDb = 10.0f * std::log10(std::max(levels.energy, 1e-12f));
    const auto now = clock_();
    const bool heard = judge_->hear(samples, count, levels.energy, energyThreshold_, now);
    // Unheard blocks skip the similarity and report a correlation of 0.
    result.correlation = heard ? similarity(magnitudes_.data(), magnitudes_.size()) : 0.0f;
    // The room check runs only for a heard block, a judge that refuses the room and a non-empty
    // room; a refused block still reports its correlation.
    result.likeRoom = heard && judge_->refusesRoom() && !room_.empty() && soundsLikeRoom();
    const BlockJudge::Step step = judge_->judge(heard && !result.likeRoom, result.correlation, detecting_, now);
    if (step.onset) notify(DetectorEvent::Onset, step.onsetDb);
    if (step.onsetExpired) notify(DetectorEvent::OnsetExpired);
    result.confidence = step.confidence;
    result.match = step.score;
    result.matchThreshold = step.scoreNeeded;
    result.matched = step.match;
    result.levelThresholdDb = step.levelNeededDb;
    result.hasFloor = step.hasFloor;
    result.floorDb = step.floorDb;
    result.tonalShare = step.tonalShare;
    result.periodicity = step.periodicity;
    result.strokes = step.strokes;
    result.strokesNeeded = step.strokesNeeded;
    // While detecting, the state holds until the judge says lose; otherwise it starts only on
    // start, dated from firstMatch. Example: first match 300 ms ago and a 250 ms minimum give
    // detected true on the starting block.
    result.detected = updateDetectionState(detecting_ ? !step.lose : step.start, now, step.firstMatch);
    return result;
}

// For calls with no judged block, the current time serves both as now and as the start.
bool FFTNoiseDetector::updateDetectionState(bool want) {
    const auto now = clock_();
    return updateDetectionState(want, now, now);
}

// Each rising edge records the start and fires DetectionStarted once; the result turns true only
// when the elapsed time reaches the minimum duration. Each falling edge fires DetectionLost once,
// and further false calls do nothing.
bool FFTNoiseDetector::updateDetectionState(bool want, std::chrono::steady_clock::time_point now,
                                            std::chrono::steady_clock::time_point startAt) {
    if (want) {
        if (!detecting_) {
            detectionStart_ = startAt;
            detecting_ = true;
            common::logDebug("Detection started");
            notify(DetectorEvent::DetectionStarted);
        }
        // Measured from detectionStart_, not startAt, so later blocks keep counting from the first
        // start.
        const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - detectionStart_).count();
        return elapsedMs >= minDurationMs_.load(std::memory_order_relaxed);
    }
    if (detecting_) {
        detecting_ = false;
        common::logDebug("Detection lost");
        notify(DetectorEvent::DetectionLost);
    }
    return false;
}

// Precomputes the profile's side of similarity over n = min(bin count, profile size): mean-removed
// magnitudes, their sum of squares and mean-removed logs. comparedLength_ then bounds similarity,
// soundsLikeRoom, learnRoom and which room files loadTrainingData accepts.
void FFTNoiseDetector::prepareProfileTerms() {
    const std::size_t n = std::min(blockLogs_.size(), profile_.size());
    comparedLength_ = n;
    profileCentred_.assign(n, 0.0f);
    profileLogCentred_.assign(n, 0.0f);
    profileVariance_ = 0.0f;
    // An empty profile leaves comparedLength_ at 0: similarity returns 0, soundsLikeRoom false and
    // learnRoom refuses.
    if (n == 0) return;

    float sum = 0.0f;
    float logSum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        sum += profile_[i];
        // The 1e-10 offset keeps the logarithm of a zero bin finite; learnRoom uses the same
        // offset, so their distances compare.
        profileLogCentred_[i] = kernels::logOf(profile_[i] + 1e-10f);
        logSum += profileLogCentred_[i];
    }
    // Example: profile {1, 3} gives mean 2, centred {-1, 1} and variance 2.
    const float mean = sum / static_cast<float>(n);
    const float logMean = logSum / static_cast<float>(n);
    for (std::size_t i = 0; i < n; ++i) {
        profileCentred_[i] = profile_[i] - mean;
        profileVariance_ += profileCentred_[i] * profileCentred_[i];
        profileLogCentred_[i] -= logMean;
    }
}

// sqrt(correlation x spectral similarity) of the block against the profile, over the shorter length.
// Correlation: Pearson's r of the magnitudes, negative counted as 0. Spectral similarity:
// exp(-0.5 x mean squared difference of the mean-removed log spectra), blind to loudness.
// The block's logs come with its magnitudes (analyzeInto).
float FFTNoiseDetector::similarity(const float* a, std::size_t bins) {
    // The length is the shorter of the block and the prepared profile.
    const std::size_t n = std::min(comparedLength_, bins);
    if (n == 0) return 0.0f;  // an empty list: no correlation
    const float count = static_cast<float>(n);

    // The correlation of a block unlike the profile is a small difference of large sums, which
    // a mean rounded otherwise would move.
    const float mean = kernels::sumInOrder(a, n) / count;
    // blockLogs_ holds this block's logs from the analyzeInto call in process.
    const float logMean = kernels::sumInOrder(blockLogs_.data(), n) / count;
    // The profile's centred magnitudes and centred logs come from prepareProfileTerms; the block's
    // side is centred inside similaritySums with the means just taken.
    const kernels::SimilaritySums s = kernels::similaritySums(a, mean, profileCentred_.data(), blockLogs_.data(),
                                                              logMean, profileLogCentred_.data(), n, scratch_.data());
    // A denominator under 1e-10, as for a block with every bin equal, gives correlation 0 instead
    // of a division by zero; a negative r also becomes 0.
    const float denominator = std::sqrt(s.variance * profileVariance_);
    const float correlation = denominator < 1e-10f ? 0.0f : std::max(0.0f, s.covariance / denominator);
    // Example: a mean squared log difference of 2 gives exp(-1) = 0.368; with correlation 0.9 the
    // result is sqrt(0.331) = 0.575.
    const float spectral = kernels::expOf(-0.5f * s.distance / count);
    return std::sqrt(correlation * spectral);
}

// Centres the block's logs and returns true when any room sound is strictly nearer than the
// profile, so a tie goes to the profile. It overwrites the first n floats of scratch_ and reads n
// values from each room spectrum.
bool FFTNoiseDetector::soundsLikeRoom() {
    const std::size_t n = comparedLength_;
    if (n == 0) return false;
    float mean = 0.0f;
    for (std::size_t i = 0; i < n; ++i) mean += blockLogs_[i];
    mean /= static_cast<float>(n);
    std::vector<float>& centred = scratch_;
    for (std::size_t i = 0; i < n; ++i) centred[i] = blockLogs_[i] - mean;
    const float toProfile = logDistance(centred.data(), profileLogCentred_.data(), n);
    for (const auto& sound : room_)
        if (logDistance(centred.data(), sound.data(), n) < toProfile) return true;
    return false;
}

// Cuts the take into whole blocks of `block` samples and averages magnitudes over each span of
// kRoomSpanBlocks blocks; a partial block or span at the end is dropped. Example: 50 000 samples
// in blocks of 1 024 give 48 blocks, four spans, and the last 8 blocks are unused. room_ is
// replaced only on success, and magnitudes_ and blockLogs_ are overwritten either way.
bool FFTNoiseDetector::learnRoom(const float* samples, std::size_t count, std::size_t block) {
    std::lock_guard lock(mutex_);
    if (!trained_.load(std::memory_order_relaxed) || !samples || block == 0 || comparedLength_ == 0) return false;
    const std::size_t n = comparedLength_;
    struct Sound {
        float distance;
        std::vector<float> logs;
    };
    std::vector<Sound> sounds;
    std::vector<float> sum(n, 0.0f);
    std::size_t blocks = 0;
    float energy = 0.0f;
    // at + block <= count keeps every block whole, so no read passes count.
    for (std::size_t at = 0; at + block <= count; at += block) {
        const KissFFTAnalyzer::Levels levels = analyzer_->analyzeInto(samples + at, block, magnitudes_.data(), blockLogs_.data());
        for (std::size_t i = 0; i < n; ++i) sum[i] += magnitudes_[i];
        energy += levels.energy;
        if (++blocks < kRoomSpanBlocks) continue;
        // Silence says nothing of the room's sounds.
        if (energy / static_cast<float>(blocks) > kTrainingEnergyFloor) {
            // The span's logs get the same offset and mean removal as the profile's, so their
            // distance is comparable.
            std::vector<float> logs(n);
            float mean = 0.0f;
            for (std::size_t i = 0; i < n; ++i) {
                logs[i] = kernels::logOf(sum[i] / static_cast<float>(blocks) + 1e-10f);
                mean += logs[i];
            }
            mean /= static_cast<float>(n);
            for (float& v : logs) v -= mean;
            // The distance to the profile is the sort key for which spans are kept.
            const float distance = logDistance(logs.data(), profileLogCentred_.data(), n);
            sounds.push_back({distance, std::move(logs)});
        }
        // The sums reset after every full span, kept or not.
        std::fill(sum.begin(), sum.end(), 0.0f);
        blocks = 0;
        energy = 0.0f;
    }
    if (sounds.empty()) {
        common::logError("The background take has no sound to learn the room from");
        return false;
    }
    // Only the first keep entries are put in order of ascending distance; the rest are discarded.
    const std::size_t keep = std::min(kRoomSpectra, sounds.size());
    std::partial_sort(sounds.begin(), sounds.begin() + static_cast<std::ptrdiff_t>(keep), sounds.end(),
                      [](const Sound& a, const Sound& b) { return a.distance < b.distance; });
    // The old room is cleared only here, after a successful take.
    room_.clear();
    for (std::size_t i = 0; i < keep; ++i) room_.push_back(std::move(sounds[i].logs));
    common::logInfo("Learned the room from {} sounds of the background take, kept {}", sounds.size(), keep);
    return true;
}

std::size_t FFTNoiseDetector::getRoomSpectra() const {
    std::lock_guard lock(mutex_);
    return room_.size();
}

// The room in memory is cleared even when the file cannot be removed. std::filesystem::remove on a
// missing file sets no error, so an absent file returns true.
bool FFTNoiseDetector::forgetRoom(const std::filesystem::path& profile) {
    std::lock_guard lock(mutex_);
    room_.clear();
    const std::filesystem::path roomPath = RoomFile::pathFor(profile);
    std::error_code error;
    std::filesystem::remove(roomPath, error);
    if (error) {
        common::logError("Could not remove the room's sounds in {}: {}", roomPath, error.message());
        return false;
    }
    return true;
}

// Discards whatever an earlier take collected; the profile in use stays until finishTraining
// succeeds.
void FFTNoiseDetector::startTraining() {
    std::lock_guard lock(mutex_);
    training_.store(true, std::memory_order_relaxed);
    trainingSpectra_.clear();
    trainingEnergies_.clear();
    trainingFlatness_.clear();
    trainingAmplitudes_.clear();
    trainingBlock_ = 0;
    common::logInfo("Started noise detection training");
}

// Uses analyze, not process's buffers. trainingBlock_ keeps the block size while every accepted
// block has the same count and drops to 0 for good at the first different one: 1 024, 1 024, 512
// gives 1 024, 1 024, 0. Rejected quiet blocks do not touch it.
void FFTNoiseDetector::addTrainingSample(const float* samples, std::size_t count) {
    std::lock_guard lock(mutex_);
    if (!training_.load(std::memory_order_relaxed) || !samples || count == 0) return;
    SpectrumResult spectrum = analyzer_->analyze(samples, count);
    if (spectrum.energy > kTrainingEnergyFloor) {
        trainingEnergies_.push_back(spectrum.energy);
        trainingFlatness_.push_back(spectrum.spectralFlatness);
        trainingAmplitudes_.push_back(std::sqrt(spectrum.energy));
        trainingBlock_ = trainingAmplitudes_.size() == 1 || trainingBlock_ == count ? count : 0;
        trainingSpectra_.push_back(std::move(spectrum.magnitudes));
        common::logDebug("Added training sample: energy={}, flatness={}", spectrum.energy, spectrum.spectralFlatness);
    } else {
        common::logDebug("Rejected training sample (no signal): energy={}", spectrum.energy);
    }
}

// Training ends here whatever the outcome; a refused take leaves the profile, thresholds and room
// in use unchanged.
bool FFTNoiseDetector::finishTraining() {
    std::lock_guard lock(mutex_);
    if (!training_.load(std::memory_order_relaxed)) return false;
    training_.store(false, std::memory_order_relaxed);

    const std::size_t collected = trainingSpectra_.size();
    if (collected == 0) {
        common::logError("No valid training samples collected");
        return false;
    }
    if (collected < kMinTrainingSamples) {
        common::logError("Not enough training samples: {} < {}", collected, kMinTrainingSamples);
        trainingSpectra_.clear();
        trainingEnergies_.clear();
        trainingFlatness_.clear();
        return false;
    }

    const float blocks = static_cast<float>(collected);
    // The profile takes its length from the first spectrum; a shorter spectrum adds only over its
    // own length.
    NoiseProfile profile(trainingSpectra_.front().size(), 0.0f);
    for (const auto& spectrum : trainingSpectra_) {
        const std::size_t n = std::min(profile.size(), spectrum.size());
        for (std::size_t i = 0; i < n; ++i) profile[i] += spectrum[i];
    }
    // The mean spectrum is scaled to unit Euclidean length; the 1e-10 guard leaves an all-zero
    // mean as it is.
    for (float& p : profile) p /= blocks;
    float squares = 0.0f;
    for (float p : profile) squares += p * p;
    const float length = std::sqrt(squares);
    if (length > 1e-10f)
        for (float& p : profile) p /= length;

    float energySum = 0.0f;
    for (float e : trainingEnergies_) energySum += e;
    const float mean = energySum / blocks;
    float deviations = 0.0f;
    for (float e : trainingEnergies_) deviations += (e - mean) * (e - mean);
    // Population standard deviation, divided by the count.
    const float sd = std::sqrt(deviations / blocks);
    float flatnessSum = 0.0f;
    for (float f : trainingFlatness_) flatnessSum += f;

    const float energyThreshold = std::max(mean, 0.000001f);
    // Example: energies {0.01, 0.03} give mean 0.02, standard deviation 0.01, CV 0.5 and a minimum
    // threshold of 0.3 x 0.01 = 0.003.
    const float energyMinThreshold = *std::min_element(trainingEnergies_.begin(), trainingEnergies_.end()) * 0.3f;
    const float energyCvThreshold = sd / mean;
    const float flatnessThreshold = flatnessSum / blocks;
    // Example: sensitivity 0.5 gives 0.5 x 0.3 + 0.4 = 0.55.
    const float correlationThreshold = (1.0f - sensitivity_.load(std::memory_order_relaxed)) * 0.3f + 0.4f;
    // With mixed block sizes trainingBlock_ is 0, so trainedRhythm is given 0 seconds.
    const float blockSeconds = static_cast<float>(trainingBlock_) / static_cast<float>(sampleRate_);
    const float rhythm = RobustJudge::trainedRhythm(trainingAmplitudes_, blockSeconds);

    // Samples far outside -1..1 overflow the sums: a profile the next start would refuse to load,
    // or one that can never match, is no profile. The one in use stays.
    ProfileRecord trained;
    trained.energyThreshold = energyThreshold;
    trained.correlationThreshold = correlationThreshold;
    trained.flatnessThreshold = flatnessThreshold;
    trained.rhythm = rhythm;
    trained.profile = profile;
    ProfileFile::ReadResult refused = ProfileFile::check(trained);
    if (refused.status == ProfileFile::Status::Ok) {
        // check covers the stored fields; the two unstored values and the profile's bins are
        // checked here, and the first failure found is the one reported, since each step requires
        // the status still Ok.
        const struct {
            const char* name;
            float value;
        } unstored[] = {{"energy min threshold", energyMinThreshold}, {"energy CV threshold", energyCvThreshold}};
        for (const auto& u : unstored)
            if (!std::isfinite(u.value) && refused.status == ProfileFile::Status::Ok) {
                refused.status = ProfileFile::Status::BadValue;
                refused.field = u.name;
                refused.value = u.value;
            }
        const auto bin = std::find_if(profile.begin(), profile.end(), [](float p) { return !std::isfinite(p); });
        if (bin != profile.end() && refused.status == ProfileFile::Status::Ok) {
            refused.status = ProfileFile::Status::BadValue;
            refused.field = "spectrum profile";
            refused.value = *bin;
        }
    }
    if (refused.status == ProfileFile::Status::BadSize) {
        common::logError("Training failed: invalid profile size: {}", refused.profileSize);
    } else if (refused.status != ProfileFile::Status::Ok) {
        common::logError("Training failed: the {} came out as {}; are the samples within -1..1?", refused.field,
                         refused.value);
    }
    if (refused.status != ProfileFile::Status::Ok) {
        trainingSpectra_.clear();
        trainingEnergies_.clear();
        trainingFlatness_.clear();
        trainingAmplitudes_.clear();
        return false;
    }

    // Nothing is committed until every check has passed.
    energyThreshold_ = energyThreshold;
    energyMinThreshold_ = energyMinThreshold;
    energyCvThreshold_ = energyCvThreshold;
    flatnessThreshold_ = flatnessThreshold;
    correlationThreshold_.store(correlationThreshold, std::memory_order_relaxed);
    common::logInfo("  Energy min threshold: {}", energyMinThreshold_);
    common::logInfo("  Energy CV threshold: {}", energyCvThreshold_);

    profile_ = std::move(profile);
    prepareProfileTerms();
    room_.clear();  // learned against the profile before
    profileSampleRate_ = sampleRate_;
    trainedAt_ = wallClockTicks();
    rhythm_ = rhythm;
    judge_->setRhythm(rhythm_);
    trained_.store(true, std::memory_order_relaxed);

    common::logInfo("Training complete: {} samples", collected);
    common::logInfo("  Energy threshold: {}", energyThreshold_);
    common::logInfo("  Correlation threshold: {}", correlationThreshold_.load(std::memory_order_relaxed));
    common::logInfo("  Flatness threshold: {}", flatnessThreshold_);

    trainingSpectra_.clear();
    trainingEnergies_.clear();
    trainingFlatness_.clear();
    trainingAmplitudes_.clear();
    return true;
}

// The record carries this detector's FFT size with the profile's own sample rate, and the training
// time cut to whole seconds. It is checked before writing, so a profile check would refuse is
// never written.
bool FFTNoiseDetector::saveTrainingData(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    if (!trained_.load(std::memory_order_relaxed)) {
        common::logError("No training data to save");
        return false;
    }
    ProfileRecord record;
    record.sampleRate = profileSampleRate_;
    record.fftSize = static_cast<std::uint32_t>(fftSize_);
    record.energyThreshold = energyThreshold_;
    record.correlationThreshold = correlationThreshold_.load(std::memory_order_relaxed);
    record.flatnessThreshold = flatnessThreshold_;
    record.trainedAtSeconds = trainedAt_ / kTicksPerSecond;
    record.rhythm = rhythm_;
    record.profile = profile_;

    if (const ProfileFile::ReadResult checked = ProfileFile::check(record); checked.status != ProfileFile::Status::Ok) {
        if (checked.status == ProfileFile::Status::BadSize)
            common::logError("Training data not saved: invalid profile size: {}", checked.profileSize);
        else
            common::logError("Training data not saved: invalid {}: {}", checked.field, checked.value);
        return false;
    }
    switch (ProfileFile::write(path, record)) {
    case ProfileFile::Status::Ok: {
        common::logInfo("Saved training data to: {}", path);
        // A room learned for an earlier profile would judge this one by another take.
        const std::filesystem::path roomPath = RoomFile::pathFor(path);
        // With no room, a stale room file is removed; a failed removal is ignored and the save
        // still succeeds.
        if (room_.empty()) {
            std::error_code error;
            std::filesystem::remove(roomPath, error);
            return true;
        }
        // A failed room write returns false although the profile file was already written.
        if (RoomFile::write(roomPath, RoomRecord{room_}) != RoomFile::Status::Ok) {
            common::logError("Failed to write the room's sounds to: {}", roomPath);
            return false;
        }
        common::logInfo("Saved the room's sounds to: {}", roomPath);
        return true;
    }
    case ProfileFile::Status::OpenFailed:
        common::logError("Failed to open file for writing: {}", path);
        return false;
    default:
        common::logError("Failed to write training data to: {}", path);
        return false;
    }
}

// Every status that is not Ok returns before any member changes.
bool FFTNoiseDetector::loadTrainingData(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    // Read into a record of its own: a refused file leaves the detector exactly as it was.
    ProfileRecord record;
    const ProfileFile::ReadResult read = ProfileFile::read(path, record);
    switch (read.status) {
    case ProfileFile::Status::Ok: break;
    case ProfileFile::Status::OpenFailed:
        common::logError("Failed to open file for reading: {}", path);
        return false;
    case ProfileFile::Status::BadMagic:
        common::logError("Invalid training data file format (bad magic)");
        return false;
    case ProfileFile::Status::BadVersion:
        common::logError("Unsupported training data version: {}", read.version);
        return false;
    case ProfileFile::Status::BadSize:
        common::logError("Invalid profile size: {}", read.profileSize);
        return false;
    case ProfileFile::Status::BadValue:
        common::logError("Invalid {} in training data: {}", read.field, read.value);
        return false;
    case ProfileFile::Status::ShortRead:
    case ProfileFile::Status::WriteFailed:
        common::logError("Failed to read training data from: {}", path);
        return false;
    }

    profile_ = std::move(record.profile);
    prepareProfileTerms();
    profileSampleRate_ = record.sampleRate;
    energyThreshold_ = record.energyThreshold;
    correlationThreshold_.store(record.correlationThreshold, std::memory_order_relaxed);
    flatnessThreshold_ = record.flatnessThreshold;
    // Saturating, so a far-off stored time cannot overflow.
    trainedAt_ = secondsToTicks(record.trainedAtSeconds);
    rhythm_ = record.rhythm;
    judge_->setRhythm(rhythm_);
    trained_.store(true, std::memory_order_relaxed);

    // The room is optional: without its file, or with one that does not fit, the profile alone judges.
    room_.clear();
    const std::filesystem::path roomPath = RoomFile::pathFor(path);
    std::error_code error;
    // If exists itself reports an error, the room file is treated as absent.
    if (std::filesystem::exists(roomPath, error)) {
        RoomRecord room;
        if (RoomFile::read(roomPath, room) == RoomFile::Status::Ok &&
            (room.spectra.empty() || room.spectra.front().size() == comparedLength_)) {
            room_ = std::move(room.spectra);
            common::logInfo("Loaded {} sounds of the room from: {}", room_.size(), roomPath);
        } else {
            common::logWarn("Ignoring the room's sounds in {}: not a room file for this profile", roomPath);
        }
    }

    common::logInfo("Loaded training data from: {}", path);
    common::logInfo("  Sample rate: {} Hz", profileSampleRate_);
    common::logInfo("  Profile size: {} bins", profile_.size());
    common::logInfo("  Energy threshold: {}", energyThreshold_);
    common::logInfo("  Correlation threshold: {}", correlationThreshold_.load(std::memory_order_relaxed));
    return true;
}

// A snapshot taken under the lock; energyMinThreshold_ and energyCvThreshold_ are not stored in
// the file, so after a load they are not taken from it.
ProfileSummary FFTNoiseDetector::getProfileSummary() const {
    std::lock_guard lock(mutex_);
    ProfileSummary summary;
    summary.trained = trained_.load(std::memory_order_relaxed);
    summary.sampleRate = profileSampleRate_;
    summary.profileSize = profile_.size();
    summary.energyThreshold = energyThreshold_;
    summary.correlationThreshold = correlationThreshold_.load(std::memory_order_relaxed);
    summary.flatnessThreshold = flatnessThreshold_;
    summary.energyMinThreshold = energyMinThreshold_;
    summary.energyCvThreshold = energyCvThreshold_;
    summary.trainedAt = trainedAt_;
    summary.rhythm = rhythm_;
    return summary;
}

std::size_t FFTNoiseDetector::getCollectedTrainingSamples() const {
    std::lock_guard lock(mutex_);
    return trainingSpectra_.size();
}

// The factory always uses the steady clock.
std::unique_ptr<INoiseDetector> createNoiseDetector(std::uint32_t sampleRate, std::size_t fftSize,
                                                    DetectionMode mode) {
    return std::make_unique<FFTNoiseDetector>(sampleRate, fftSize, common::steadyClock(), mode);
}

}  // namespace sorbel::detection
