#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "detection/detector_rig.h"
#include "support/log_capture.h"

namespace sorbel::detection {
namespace {

using common::LogLevel;
using testing::DetectorRig;

void trainNoise(FFTNoiseDetector& detector) {
    detector.startTraining();
    for (std::uint32_t i = 0; i < 20; ++i) {
        const auto block = testing::whiteNoise(DetectorRig::kBlock, 0.05f, i);
        detector.addTrainingSample(block.data(), block.size());
    }
    ASSERT_TRUE(detector.finishTraining());
}

template <typename T>
T at(const std::vector<unsigned char>& bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

TEST(ProfileFile, SaveWritesTheHeaderAndProfileByteExactly) {
    DetectorRig rig;
    trainNoise(*rig.detector);
    const auto path = rig.dir / "training_data.bin";
    testing::LogCapture log;
    ASSERT_TRUE(rig.detector->saveTrainingData(path));
    EXPECT_EQ(log.messages(LogLevel::Info), std::vector<std::string>{"Saved training data to: " + path.string()});

    const auto bytes = testing::readBytes(path);
    ASSERT_EQ(bytes.size(), 4156u);
    const ProfileSummary s = rig.detector->getProfileSummary();
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "SRBL");
    EXPECT_EQ(at<std::uint32_t>(bytes, 4), 1u);
    EXPECT_EQ(at<std::uint32_t>(bytes, 8), 48000u);
    EXPECT_EQ(at<std::uint32_t>(bytes, 12), 2048u);
    EXPECT_EQ(at<std::uint32_t>(bytes, 16), 1025u);
    EXPECT_EQ(at<float>(bytes, 20), s.energyThreshold);
    EXPECT_EQ(at<float>(bytes, 24), s.correlationThreshold);
    EXPECT_EQ(at<float>(bytes, 28), s.flatnessThreshold);
    EXPECT_EQ(at<std::int64_t>(bytes, 32), s.trainedAt / 10'000'000);
    EXPECT_TRUE(std::all_of(bytes.begin() + 40, bytes.begin() + 56, [](unsigned char b) { return b == 0; }));
    const auto& profile = rig.detector->getNoiseProfile();
    EXPECT_EQ(std::memcmp(bytes.data() + 56, profile.data(), 4 * profile.size()), 0);
}

TEST(ProfileFile, LoadReproducesASavedProfile) {
    DetectorRig rig;
    trainNoise(*rig.detector);
    const auto path = rig.dir / "p.bin";
    ASSERT_TRUE(rig.detector->saveTrainingData(path));

    FFTNoiseDetector loaded(44100, 1024);  // neither rate nor size is compared
    testing::LogCapture log;
    ASSERT_TRUE(loaded.loadTrainingData(path));
    EXPECT_TRUE(loaded.hasTrainingData());
    EXPECT_EQ(loaded.getNoiseProfile(), rig.detector->getNoiseProfile());
    const ProfileSummary a = rig.detector->getProfileSummary(), b = loaded.getProfileSummary();
    EXPECT_EQ(b.sampleRate, 48000u);
    EXPECT_EQ(b.energyThreshold, a.energyThreshold);
    EXPECT_EQ(b.correlationThreshold, a.correlationThreshold);
    EXPECT_EQ(b.flatnessThreshold, a.flatnessThreshold);
    EXPECT_EQ(b.trainedAt, a.trainedAt / 10'000'000 * 10'000'000);
    EXPECT_EQ(b.energyMinThreshold, 0.0f);  // not stored: a new detector's values remain
    EXPECT_EQ(b.energyCvThreshold, 0.5f);
    const auto info = log.messages(LogLevel::Info);
    ASSERT_EQ(info.size(), 5u);
    EXPECT_EQ(info[0], "Loaded training data from: " + path.string());
    EXPECT_EQ(info[1], "  Sample rate: 48000 Hz");
    EXPECT_EQ(info[2], "  Profile size: 1025 bins");
    EXPECT_EQ(info[3].rfind("  Energy threshold: 0.0", 0), 0u);
    EXPECT_EQ(info[4], "  Correlation threshold: 0.49");

    // The longer profile is compared over the block's length.
    const auto block = testing::whiteNoise(1024, 0.05f, 3);
    EXPECT_GT(loaded.process(block.data(), block.size()).confidence, 0.0f);
}

TEST(ProfileFile, RefusedFilesLeaveTheDetectorExactlyAsItWas) {
    testing::ProfileBytes valid;
    valid.profile.assign(10, 0.3f);
    const auto withHeader = [&](auto change) {
        testing::ProfileBytes file = valid;
        change(file);
        return file.bytes();
    };
    auto truncated = valid.bytes();
    truncated.pop_back();
    auto headerOnly = valid.bytes();
    headerOnly.resize(56);
    auto shortHeader = valid.bytes();
    shortHeader.resize(30);

    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        std::string error;  // "{path}" stands for the file's path
    } cases[] = {
        {"empty", {}, "Invalid training data file format (bad magic)"},
        {"magic", withHeader([](auto& f) { f.magic[3] = 'X'; }), "Invalid training data file format (bad magic)"},
        {"version", withHeader([](auto& f) { f.version = 2; }), "Unsupported training data version: 2"},
        {"size zero", withHeader([](auto& f) { f.profileSize = 0; f.profile.clear(); }), "Invalid profile size: 0"},
        {"size over", withHeader([](auto& f) { f.profileSize = 100001; }), "Invalid profile size: 100001"},
        {"size max", withHeader([](auto& f) { f.profileSize = 0xFFFFFFFF; }), "Invalid profile size: 4294967295"},
        {"header only", headerOnly, "Failed to read training data from: {path}"},
        {"short header", shortHeader, "Failed to read training data from: {path}"},
        {"short profile", truncated, "Failed to read training data from: {path}"},
        {"missing", {}, "Failed to open file for reading: {path}"},
    };

    for (const auto& c : cases) {
        DetectorRig rig;
        trainNoise(*rig.detector);
        const auto path = rig.dir / "bad.bin";
        if (std::string(c.name) != "missing") testing::writeBytes(path, c.bytes);
        const auto profileBefore = rig.detector->getNoiseProfile();
        const ProfileSummary before = rig.detector->getProfileSummary();

        testing::LogCapture log;
        EXPECT_FALSE(rig.detector->loadTrainingData(path)) << c.name;
        std::string expected = c.error;
        if (auto hole = expected.find("{path}"); hole != std::string::npos) expected.replace(hole, 6, path.string());
        EXPECT_EQ(log.messages(LogLevel::Error), std::vector<std::string>{expected}) << c.name;
        EXPECT_EQ(log.lines().size(), 1u) << c.name;

        const ProfileSummary after = rig.detector->getProfileSummary();
        EXPECT_EQ(rig.detector->getNoiseProfile(), profileBefore) << c.name;
        EXPECT_EQ(after.sampleRate, before.sampleRate);
        EXPECT_EQ(after.energyThreshold, before.energyThreshold);
        EXPECT_EQ(after.correlationThreshold, before.correlationThreshold);
        EXPECT_EQ(after.trainedAt, before.trainedAt);
        EXPECT_TRUE(rig.detector->hasTrainingData());
    }

    FFTNoiseDetector untrained(48000, 2048);
    testing::LogCapture log;
    EXPECT_FALSE(untrained.loadTrainingData(std::filesystem::path("/nonexistent/training_data.bin")));
    EXPECT_FALSE(untrained.hasTrainingData());
    EXPECT_TRUE(untrained.getNoiseProfile().empty());
}

TEST(ProfileFile, HeaderValuesAtTheirLimits) {
    testing::TempDir dir;
    const auto path = dir / "p.bin";
    testing::ProfileBytes file;
    file.profile.assign(100000, 0.001f);
    file.trainedAtSeconds = 1234567890;
    file.sampleRate = 16000;
    testing::writeBytes(path, file.bytes());
    FFTNoiseDetector detector(48000, 2048);
    ASSERT_TRUE(detector.loadTrainingData(path));
    EXPECT_EQ(detector.getNoiseProfile().size(), 100000u);
    EXPECT_EQ(detector.getProfileSummary().trainedAt, 12345678900000000);
    EXPECT_EQ(detector.getProfileSummary().sampleRate, 16000u);

    // Times too large for 100 ns ticks are held at the limit rather than wrapping.
    for (std::int64_t seconds : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
        testing::ProfileBytes extreme;
        extreme.profile.assign(4, 0.5f);
        extreme.trainedAtSeconds = seconds;
        testing::writeBytes(path, extreme.bytes());
        ASSERT_TRUE(detector.loadTrainingData(path));
        EXPECT_EQ(detector.getProfileSummary().trainedAt,
                  seconds > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min());
    }
}

TEST(ProfileFile, SaveFailures) {
    DetectorRig rig;
    testing::LogCapture log;
    const auto path = rig.dir / "p.bin";
    EXPECT_FALSE(rig.detector->saveTrainingData(path));
    EXPECT_EQ(log.messages(LogLevel::Error), std::vector<std::string>{"No training data to save"});
    EXPECT_FALSE(std::filesystem::exists(path));

    trainNoise(*rig.detector);
    log.clear();
    const auto noFolder = rig.dir / "missing" / "p.bin";
    EXPECT_FALSE(rig.detector->saveTrainingData(noFolder));
    EXPECT_EQ(log.messages(LogLevel::Error), std::vector<std::string>{"Failed to open file for writing: " + noFolder.string()});

    if (std::filesystem::exists("/dev/full")) {
        log.clear();
        EXPECT_FALSE(rig.detector->saveTrainingData("/dev/full"));
        EXPECT_EQ(log.messages(LogLevel::Error), std::vector<std::string>{"Failed to write training data to: /dev/full"});
    }
}

}  // namespace
}  // namespace sorbel::detection
