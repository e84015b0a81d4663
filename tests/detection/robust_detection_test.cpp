#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "detection/detector_rig.h"

namespace sorbel::detection {
namespace {

using testing::DetectorRig;

constexpr std::size_t kBlock = DetectorRig::kBlock;
constexpr float kTrainedPeak = 0.5f;

// A hand rubbing the microphone: brown noise (leaky integrated white noise) with a tremolo,
// scaled so its peak is `peak`.
std::vector<float> rub(double seconds, float peak, double tremoloHz = 6.0, double depth = 0.4, std::uint32_t seed = 5) {
    const auto n = static_cast<std::size_t>(seconds * DetectorRig::kRate);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> white(-1.0f, 1.0f);
    std::vector<float> out(n);
    float level = 0.0f;
    float largest = 1e-9f;
    for (std::size_t i = 0; i < n; ++i) {
        level = 0.995f * level + 0.05f * white(rng);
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

void train(DetectorRig& rig) {
    const auto take = rub(4.0, kTrainedPeak, 6.0, 0.4, 1);
    rig.detector->startTraining();
    for (std::size_t at = 0; at + kBlock <= take.size(); at += kBlock) rig.detector->addTrainingSample(&take[at], kBlock);
    ASSERT_TRUE(rig.detector->finishTraining());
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
    std::vector<DetectorEvent> events;
    rig.detector->setEventListener([&](DetectorEvent e, float) { events.push_back(e); });

    // A steady rub matches from its first block (10 ms); the eighth match (80 ms) starts the
    // detection, and the 300 ms minimum counts from the first, so 310 ms is the first verdict.
    const std::vector<int> detected = feed(rig, rub(0.5, kTrainedPeak, 6.0, 0.0, 3));
    EXPECT_EQ(events, std::vector<DetectorEvent>{DetectorEvent::DetectionStarted});
    ASSERT_FALSE(detected.empty());
    EXPECT_EQ(detected.front(), 310);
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
    const auto hiss = testing::whiteNoise(DetectorRig::kRate, 0.05f, 6);
    for (float gain : {0.25f, 1.0f, 2.0f}) {
        SCOPED_TRACE(gain);
        EXPECT_TRUE(feed(rig, mixed(testing::scaled(chord, gain), room(1.0))).empty());
        EXPECT_TRUE(feed(rig, testing::scaled(hiss, gain)).empty());
        feed(rig, room(1.0));
    }
}

}  // namespace
}  // namespace sorbel::detection
