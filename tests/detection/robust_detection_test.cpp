#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "detection/detector_rig.h"
#include "detection/robust_judge.h"

namespace sorbel::detection {
namespace {

using testing::DetectorRig;

constexpr std::size_t kBlock = DetectorRig::kBlock;
constexpr float kTrainedPeak = 0.5f;

// A hand rubbing the microphone: brown noise (leaky integrated white noise) with a tremolo,
// scaled so its peak is `peak`. A smaller `leak` makes a brighter noise.
std::vector<float> rub(double seconds, float peak, double tremoloHz = 6.0, double depth = 0.4, std::uint32_t seed = 5,
                       float leak = 0.995f) {
    const auto n = static_cast<std::size_t>(seconds * DetectorRig::kRate);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> white(-1.0f, 1.0f);
    std::vector<float> out(n);
    float level = 0.0f;
    float largest = 1e-9f;
    for (std::size_t i = 0; i < n; ++i) {
        level = leak * level + 0.05f * white(rng);
        const double phase = 2.0 * M_PI * tremoloHz * static_cast<double>(i) / DetectorRig::kRate;
        out[i] = level * static_cast<float>(1.0 - depth * 0.5 * (1.0 - std::cos(phase)));
        largest = std::max(largest, std::fabs(out[i]));
    }
    for (float& s : out) s *= peak / largest;
    return out;
}

// A quiet room under everything, about -60 dB.
std::vector<float> room(double seconds, std::uint32_t seed = 9) {
    return testing::whiteNoise(static_cast<std::size_t>(seconds * DetectorRig::kRate), 1e-6f, seed);
}

std::vector<float> mixed(std::vector<float> a, const std::vector<float>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) a[i] += b[i];
    return a;
}

float decibels(float factor) { return std::pow(10.0f, factor / 20.0f); }

void train(DetectorRig& rig, const std::vector<float>& take) {
    rig.detector->startTraining();
    for (std::size_t at = 0; at + kBlock <= take.size(); at += kBlock) rig.detector->addTrainingSample(&take[at], kBlock);
    ASSERT_TRUE(rig.detector->finishTraining());
}

void train(DetectorRig& rig) { train(rig, rub(4.0, kTrainedPeak, 6.0, 0.4, 1)); }

// Breathing near the microphone: the same noise in smooth swells of `seconds` each, rising and
// falling as a half sine, with a pause between.
std::vector<float> swells(int count, double seconds, float peak, float leak) {
    std::vector<float> out;
    for (int k = 0; k < count; ++k) {
        auto swell = rub(seconds, peak, 1.0, 0.0, 20 + static_cast<std::uint32_t>(k), leak);
        for (std::size_t i = 0; i < swell.size(); ++i)
            swell[i] *= static_cast<float>(std::sin(M_PI * static_cast<double>(i) / static_cast<double>(swell.size())));
        out.insert(out.end(), swell.begin(), swell.end());
        out.resize(out.size() + static_cast<std::size_t>(0.8 * DetectorRig::kRate));
    }
    return mixed(out, room(static_cast<double>(out.size()) / DetectorRig::kRate, 11));
}


// Feeds `signal` in 10 ms blocks; returns the times (ms on the rig's clock, counted from the
// first block of this call) of the blocks judged detected.
std::vector<int> feed(DetectorRig& rig, const std::vector<float>& signal) {
    std::vector<int> detected;
    for (std::size_t at = 0, i = 0; at + kBlock <= signal.size(); at += kBlock, ++i) {
        rig.clock.advanceMs(10);
        if (rig.detector->process(&signal[at], kBlock).detected) detected.push_back(static_cast<int>(10 * (i + 1)));
    }
    return detected;
}

// The rising edges of a verdict's detected blocks.
int edges(const std::vector<int>& detected) {
    int count = 0;
    for (std::size_t i = 0; i < detected.size(); ++i) count += i == 0 || detected[i] != detected[i - 1] + 10;
    return count;
}

// The rising edges of the verdict over `signal`.
int firings(DetectorRig& rig, const std::vector<float>& signal) { return edges(feed(rig, signal)); }

TEST(RobustDetection, CatchesTheTrainedRubFromSixDecibelsSofterToSixLouder) {
    struct Case {
        float gainDb;
        double tremoloHz;
        double depth;
        bool caught;
    };
    const Case cases[] = {
        {-6.0f, 3.0, 0.6, true}, {-6.0f, 8.0, 0.2, true}, {0.0f, 6.0, 0.4, true},
        {6.0f, 3.0, 0.2, true},  {6.0f, 8.0, 0.6, true},
        // Far below anything a hand on the microphone makes: the room, not a gesture.
        {-25.0f, 6.0, 0.4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.gainDb << " dB, " << c.tremoloHz << " Hz, depth " << c.depth);
        DetectorRig rig(DetectionMode::Robust);
        train(rig);
        feed(rig, room(1.0));
        const auto hold = mixed(rub(1.5, kTrainedPeak * decibels(c.gainDb), c.tremoloHz, c.depth, 3), room(1.5, 4));
        const std::vector<int> detected = feed(rig, hold);
        if (!c.caught) {
            EXPECT_TRUE(detected.empty());
            continue;
        }
        // Judged from the hold's first blocks plus the 300 ms minimum, then held to the end.
        ASSERT_FALSE(detected.empty());
        EXPECT_LE(detected.front(), 400);
        EXPECT_EQ(detected.size(), static_cast<std::size_t>(1500 - detected.front()) / 10 + 1);
    }
}

TEST(RobustDetection, DatesTheDetectionFromTheRunsFirstMatchingBlock) {
    DetectorRig rig(DetectionMode::Robust);
    train(rig);
    feed(rig, room(1.0));
    int startedAt = -1;
    int now = 0;
    rig.detector->setEventListener([&](DetectorEvent e, float) {
        if (e == DetectorEvent::DetectionStarted) startedAt = now;
    });

    // The confidence is the share of the latest ten blocks that matched, so its first rise marks
    // the first match. Eight matches among ten blocks start the detection, and the 300 ms minimum
    // counts from the first of them: at least 70 ms before the start.
    const auto hold = rub(0.6, kTrainedPeak, 6.0, 0.0, 3);
    int firstMatch = -1;
    int firstVerdict = -1;
    for (std::size_t at = 0; at + kBlock <= hold.size(); at += kBlock) {
        now += 10;
        rig.clock.advanceMs(10);
        const DetectionResult r = rig.detector->process(&hold[at], kBlock);
        if (firstMatch < 0 && r.confidence > 0.0f) firstMatch = now;
        if (firstVerdict < 0 && r.detected) firstVerdict = now;
    }
    ASSERT_GT(firstMatch, 0);
    EXPECT_LE(firstMatch, 50);
    ASSERT_GE(startedAt, firstMatch + 70);
    EXPECT_GE(firstVerdict, firstMatch + 300);
    EXPECT_LE(firstVerdict, startedAt + 300 - 70);
}

TEST(RobustDetection, KeepsOneDetectionThroughAShortLiftOfTheHand) {
    struct Case {
        double liftSeconds;
        std::size_t starts;
    };
    for (const Case c : {Case{0.1, 1}, Case{0.3, 2}}) {
        SCOPED_TRACE(c.liftSeconds);
        DetectorRig rig(DetectionMode::Robust);
        train(rig);
        feed(rig, room(1.0));
        std::size_t starts = 0;
        rig.detector->setEventListener([&](DetectorEvent e, float) { starts += e == DetectorEvent::DetectionStarted; });
        feed(rig, rub(0.6, kTrainedPeak, 6.0, 0.4, 3));
        feed(rig, room(c.liftSeconds, 5));
        feed(rig, rub(0.6, kTrainedPeak, 6.0, 0.4, 4));
        EXPECT_EQ(starts, c.starts);
    }
}

TEST(RobustDetection, IgnoresARubThatWasThereFromTheStart) {
    // A steady noise of the trained shape is the room's floor, not a gesture.
    DetectorRig rig(DetectionMode::Robust);
    train(rig);
    EXPECT_TRUE(feed(rig, rub(3.0, kTrainedPeak, 6.0, 0.0, 3)).empty());
}

TEST(RobustDetection, IgnoresSoundsOfAnotherShapeAtAnyLevel) {
    DetectorRig rig(DetectionMode::Robust);
    train(rig);
    feed(rig, room(1.0));
    std::vector<float> chord(static_cast<std::size_t>(DetectorRig::kRate));
    for (double hz : {220.0, 277.2, 329.6, 440.0}) {
        const auto tone = testing::sine(chord.size(), hz, DetectorRig::kRate, 0.2f);
        for (std::size_t i = 0; i < chord.size(); ++i) chord[i] += tone[i];
    }
    // Noises of other colours: a hiss, and one brighter than the rub (about 0.67 similar).
    const auto hiss = testing::whiteNoise(DetectorRig::kRate, 0.05f, 6);
    const auto brighter = rub(1.0, kTrainedPeak, 6.0, 0.0, 3, 0.9f);
    for (float gain : {0.25f, 1.0f, 2.0f}) {
        SCOPED_TRACE(gain);
        EXPECT_TRUE(feed(rig, mixed(testing::scaled(chord, gain), room(1.0))).empty());
        EXPECT_TRUE(feed(rig, testing::scaled(hiss, gain)).empty());
        feed(rig, room(1.0));
        EXPECT_TRUE(feed(rig, testing::scaled(brighter, gain)).empty());
        feed(rig, room(1.0));
    }
}

TEST(RobustDetection, IgnoresTheFadingTailOfAStruckSoundOfTheTrainedShape) {
    // An explosion: a bright crack over a rumble of the rub's own colour that dies away from the
    // start. By the time the crack is over and the rumble matches, it has fallen far; a rumble
    // that keeps its level, as a hand held on the microphone does, is caught.
    struct Case {
        float fallDbPerSecond;
        int firings;
    };
    for (const Case c : {Case{40.0f, 0}, Case{30.0f, 0}, Case{0.0f, 1}}) {
        SCOPED_TRACE(c.fallDbPerSecond);
        DetectorRig rig(DetectionMode::Robust);
        train(rig);
        feed(rig, room(1.0));
        auto struck = rub(1.5, kTrainedPeak, 6.0, 0.4, 3);
        double squares = 0.0;
        for (std::size_t i = 0; i < kBlock * 10; ++i) squares += struck[i] * struck[i];
        for (std::size_t i = 0; i < struck.size(); ++i)
            struck[i] *= decibels(-c.fallDbPerSecond * static_cast<float>(i) / static_cast<float>(DetectorRig::kRate));
        // The crack, 6 dB above the rumble's start, hides its shape for 300 ms.
        struck = mixed(struck, testing::whiteNoise(3 * DetectorRig::kRate / 10, static_cast<float>(4.0 * squares / (kBlock * 10)), 7));
        EXPECT_EQ(firings(rig, mixed(struck, room(1.5, 4))), c.firings);
    }
}

TEST(RobustDetection, SteadyNoiseThatSwitchesOnFiresAtMostOnceAndAGestureAfterItIsCaught) {
    struct Case {
        const char* name;
        double wobbleHz;  // 0: none
    };
    for (const Case c : {Case{"steady", 0.0}, Case{"wobbling", 0.3}}) {
        SCOPED_TRACE(c.name);
        // A gesture that holds still: a fan of its shape passes for it but by its start.
        DetectorRig rig(DetectionMode::Robust);
        train(rig, rub(4.0, kTrainedPeak, 6.0, 0.0, 1));
        feed(rig, room(1.0));
        std::vector<float> fan = rub(40.0, kTrainedPeak * decibels(-12.0f), 1.0, 0.0, 30);
        for (std::size_t i = 0; c.wobbleHz > 0.0 && i < fan.size(); ++i)
            fan[i] *= static_cast<float>(1.0 - 0.15 * (1.0 - std::cos(2.0 * M_PI * c.wobbleHz * static_cast<double>(i) / DetectorRig::kRate)));
        EXPECT_LE(firings(rig, mixed(fan, room(40.0, 12))), 1);
        feed(rig, room(2.0));
        EXPECT_EQ(firings(rig, mixed(rub(1.5, kTrainedPeak, 6.0, 0.0, 31), room(1.5, 13))), 1);
    }
}

TEST(RobustDetection, GestureHeldForTwoSecondsIsNotTakenForTheRoom) {
    DetectorRig rig(DetectionMode::Robust);
    train(rig, rub(4.0, kTrainedPeak, 6.0, 0.0, 1));
    feed(rig, room(3.0));
    const std::vector<int> detected = feed(rig, mixed(rub(2.0, kTrainedPeak, 6.0, 0.0, 3), room(2.0, 4)));
    ASSERT_FALSE(detected.empty());
    EXPECT_LE(detected.front(), 400);
    EXPECT_EQ(detected.back(), 2000);
}

TEST(RobustDetection, StrokedGestureIsCaughtAtAnyLevelAndItsRhythmHoldsBackSwellsOfItsOwnSpectrum) {
    // Fingers rubbing the grille: a bright noise in 12 strokes a second.
    constexpr float kBright = 0.9f;
    DetectorRig rig(DetectionMode::Robust);
    train(rig, rub(4.0, kTrainedPeak, 12.0, 0.9, 1, kBright));
    EXPECT_GT(rig.detector->getProfileSummary().rhythm, 20.0f);
    for (const float gainDb : {-6.0f, 0.0f, 6.0f}) {
        SCOPED_TRACE(gainDb);
        feed(rig, room(1.0, 14));
        const auto strokes = rub(1.5, kTrainedPeak * decibels(gainDb), gainDb < 0.0f ? 9.0 : 15.0, 0.8, 3, kBright);
        const std::vector<int> detected = feed(rig, mixed(strokes, room(1.5, 15)));
        ASSERT_EQ(edges(detected), 1);
        // Not put off by the flicker of the strokes' measure as the first strokes come in: that
        // held every level back to 1.3 s.
        EXPECT_LE(detected.front(), 1250);
    }
    // Swells of exactly the strokes' spectrum: only the rhythm tells them apart, and their rise
    // out of the quiet looks like a stroke, so it holds back some. Breathing, whose hiss is of
    // another shape too, fires on none of the corpus' 40.
    const auto path = rig.dir / "profile.bin";
    ASSERT_TRUE(rig.detector->saveTrainingData(path));
    auto bytes = testing::readBytes(path);
    std::fill(bytes.begin() + 40, bytes.begin() + 44, 0);
    testing::writeBytes(path, bytes);
    DetectorRig shapeOnly(DetectionMode::Robust);
    ASSERT_TRUE(shapeOnly.detector->loadTrainingData(path));
    feed(rig, room(1.0));
    feed(shapeOnly, room(1.0));
    const auto breaths = swells(10, 1.6, kTrainedPeak, kBright);
    EXPECT_LT(firings(rig, breaths), firings(shapeOnly, breaths));
}

TEST(RobustDetection, ProfileWithoutARhythmIsJudgedByItsShapeAsBefore) {
    constexpr float kBright = 0.9f;
    DetectorRig trainer(DetectionMode::Robust);
    train(trainer, rub(4.0, kTrainedPeak, 12.0, 0.9, 1, kBright));
    const auto path = trainer.dir / "profile.bin";
    ASSERT_TRUE(trainer.detector->saveTrainingData(path));
    // As a profile of before the rhythm was kept: its reserved bytes all zero.
    auto bytes = testing::readBytes(path);
    std::fill(bytes.begin() + 40, bytes.begin() + 56, 0);
    testing::writeBytes(path, bytes);

    DetectorRig rig(DetectionMode::Robust);
    ASSERT_TRUE(rig.detector->loadTrainingData(path));
    EXPECT_EQ(rig.detector->getProfileSummary().rhythm, 0.0f);
    feed(rig, room(1.0));
    EXPECT_EQ(firings(rig, mixed(rub(1.5, kTrainedPeak, 12.0, 0.8, 3, kBright), room(1.5, 15))), 1);
    feed(rig, room(1.0, 14));
    EXPECT_GE(firings(rig, swells(3, 1.6, kTrainedPeak, kBright)), 1);
}

TEST(RobustJudge, SensitivityMovesTheSimilarityABlockNeedsAndTheDefaultKeepsItAt0_8) {
    struct Case {
        float sensitivity;
        float similarity;
        bool starts;
    };
    const Case cases[] = {
        {0.7f, 0.80f, true},  {0.7f, 0.79f, false}, {1.0f, 0.73f, true}, {1.0f, 0.71f, false},
        {0.0f, 0.85f, true},  {0.0f, 0.83f, false}, {0.85f, 0.76f, true}, {0.85f, 0.74f, false},
    };
    const auto noise = testing::whiteNoise(kBlock, 0.1f, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sensitivity << " at " << c.similarity);
        RobustJudge judge(DetectorRig::kRate, DetectorRig::kFft);
        judge.setSensitivity(c.sensitivity);
        RobustJudge::TimePoint now{};
        bool started = false;
        for (int i = 0; i < 10 && !started; ++i) {
            now += std::chrono::milliseconds(10);
            judge.hear(noise.data(), noise.size(), i == 0 ? 1e-8f : 0.01f, 0.01f, now);
            started = judge.judge(true, c.similarity, false, now).start;
        }
        EXPECT_EQ(started, c.starts);
    }
}

// Notes of `harmonics` partials falling 6 dB each octave, a new note every `noteSeconds`.
std::vector<float> notes(const std::vector<double>& pitches, double noteSeconds, int harmonics, float amplitude) {
    const auto perNote = static_cast<std::size_t>(noteSeconds * DetectorRig::kRate);
    std::vector<float> out(perNote * pitches.size());
    for (std::size_t n = 0; n < pitches.size(); ++n) {
        for (int h = 1; h <= harmonics; ++h) {
            const auto partial = testing::sine(perNote, pitches[n] * h, DetectorRig::kRate, amplitude / static_cast<float>(h));
            for (std::size_t i = 0; i < perNote; ++i) out[n * perNote + i] += partial[i];
        }
    }
    return out;
}

TEST(RobustDetection, IgnoresMusicWhoseSpectrumLooksLikeTheRub) {
    struct Case {
        const char* name;
        std::vector<float> music;
    };
    const Case cases[] = {
        // All its power in the lowest bins, like the rub's; it gives itself away by holding still.
        {"a held bass note", notes({55.0}, 2.0, 3, 0.5f)},
        // Changing notes change the spectrum like a noise does; their partials stand out as peaks.
        {"a bass line", notes({55.0, 65.4, 49.0, 73.4, 55.0, 61.7, 41.2, 55.0}, 0.25, 8, 0.5f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetectorRig rig(DetectionMode::Robust);
        train(rig);
        feed(rig, room(1.0));
        EXPECT_TRUE(feed(rig, mixed(c.music, room(2.0, 7))).empty());
    }
}

// The signal through a comb: each sample adds `gain` of the output one period earlier, as a
// voice's or an engine's resonance repeats an excitation. Its harmonics are broad, not peaks.
std::vector<float> combed(const std::vector<float>& signal, double pitchHz, float gain) {
    const auto period = static_cast<std::size_t>(DetectorRig::kRate / pitchHz);
    std::vector<float> out(signal);
    for (std::size_t i = period; i < out.size(); ++i) out[i] += gain * out[i - period];
    float largest = 1e-9f, peak = 1e-9f;
    for (std::size_t i = 0; i < out.size(); ++i) {
        largest = std::max(largest, std::fabs(out[i]));
        peak = std::max(peak, std::fabs(signal[i]));
    }
    for (float& s : out) s *= peak / largest;
    return out;
}

TEST(RobustDetection, IgnoresANoiseOfTheRubsColourThatRepeatsAtAPitch) {
    // Dark passages of music, speech and a rumbling engine match a dark gesture's shape without
    // narrow peaks; they repeat at their pitch's period, which a hand on the microphone never does.
    struct Case {
        const char* name;
        double pitchHz;  // 0: the rub itself
        float gain;
        int firings;
    };
    const Case cases[] = {
        {"the rub", 0.0, 0.0f, 1},
        {"the rub resonating at 120 Hz", 120.0, 0.6f, 0},
        {"the rub resonating at 220 Hz", 220.0, 0.5f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetectorRig rig(DetectionMode::Robust);
        train(rig);
        feed(rig, room(1.0));
        auto sound = rub(1.5, kTrainedPeak, 6.0, 0.4, 3);
        if (c.pitchHz > 0.0) sound = combed(sound, c.pitchHz, c.gain);
        std::size_t shaped = 0;
        int edges = 0;
        bool was = false;
        for (std::size_t at = 0; at + kBlock <= sound.size(); at += kBlock) {
            rig.clock.advanceMs(10);
            const DetectionResult r = rig.detector->process(&sound[at], kBlock);
            shaped += r.correlation >= r.matchThreshold;
            edges += r.detected && !was;
            was = r.detected;
        }
        EXPECT_EQ(edges, c.firings);
        EXPECT_GT(shaped, 100u) << "shaped like the rub";
    }
}

// The panel's view of the judge: a block's similarity against the one a match needs at the
// sensitivity, its level against the room's floor and the level it had to reach to be heard.
TEST(RobustDetection, ReportsTheSimilarityFloorAndLevelEachBlockWasJudgedAgainst) {
    DetectorRig rig(DetectionMode::Robust);
    train(rig);
    const auto judge = [&](const std::vector<float>& signal) {
        std::vector<DetectionResult> results;
        for (std::size_t at = 0; at + kBlock <= signal.size(); at += kBlock) {
            rig.clock.advanceMs(10);
            results.push_back(rig.detector->process(&signal[at], kBlock));
        }
        return results;
    };
    const DetectionResult quiet = judge(room(1.0)).back();
    EXPECT_TRUE(quiet.hasFloor);
    EXPECT_NEAR(quiet.floorDb, -60.0f, 6.0f);
    EXPECT_NEAR(quiet.levelDb, 10.0f * std::log10(quiet.energy), 1e-3f);
    EXPECT_GE(quiet.levelThresholdDb, quiet.floorDb + 12.0f);
    EXPECT_LT(quiet.levelDb, quiet.levelThresholdDb);
    EXPECT_EQ(quiet.match, 0.0f) << "a block not heard is not compared";
    EXPECT_FALSE(quiet.matched);
    EXPECT_FLOAT_EQ(quiet.matchThreshold, 0.8f);

    int matched = 0;
    for (const DetectionResult& r : judge(mixed(rub(1.0, kTrainedPeak, 6.0, 0.4, 3), room(1.0, 4)))) {
        EXPECT_EQ(r.match, r.correlation);
        EXPECT_GT(r.levelDb, r.levelThresholdDb);
        if (r.matched) {
            ++matched;
            EXPECT_GE(r.match, r.matchThreshold);
        }
    }
    EXPECT_GT(matched, 50);

    rig.detector->setSensitivity(1.0f);
    EXPECT_NEAR(judge(room(0.1)).back().matchThreshold, 0.72f, 1e-4f);
}

}  // namespace
}  // namespace sorbel::detection
