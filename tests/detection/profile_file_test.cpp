/*
 * Checks the binary profile file that the detector saves and loads. The file holds a 56-byte
 * header (magic, version, sample rate, FFT size, bin count, three thresholds, a timestamp in whole
 * seconds and trailing bytes) followed by the profile as raw floats. Loading refuses bad magic,
 * unknown versions, bin counts out of range, non-finite thresholds, bad rhythm values and short
 * files. Each refusal logs a single error and leaves the detector as it was. Saving goes through a
 * temporary file beside the target, so a failed or refused write keeps the old file byte for byte.
 * ProfileFile's check, write and read are also tested directly against hand-built ProfileBytes.
 */
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <limits>

#include "core/config_manager_impl.h"
#include "detection/detector_rig.h"
#include "detection/profile_file.h"
#include "detection/reference_similarity.h"
#include "support/log_capture.h"

namespace sorbel::detection {
namespace {

using common::LogLevel;
using testing::DetectorRig;

// Trains on 20 seeded white-noise blocks at energy 0.05, enough to pass the minimum count, and
// asserts that finishing succeeds.
void trainNoise(FFTNoiseDetector& detector) {
    detector.startTraining();
    for (std::uint32_t i = 0; i < 20; ++i) {
        const auto block = testing::whiteNoise(DetectorRig::kBlock, 0.05f, i);
        detector.addTrainingSample(block.data(), block.size());
    }
    ASSERT_TRUE(detector.finishTraining());
}

// Reads a T at a byte offset through memcpy, which copies the bytes whatever the offset's
// alignment.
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
    // A successful save logs a single Info line naming the path.
    EXPECT_EQ(log.messages(LogLevel::Info), std::vector<std::string>{"Saved training data to: " + path.string()});

    const auto bytes = testing::readBytes(path);
    // 56 header bytes plus 1025 floats of 4 bytes each: 56 + 4100 = 4156.
    ASSERT_EQ(bytes.size(), 4156u);
    const ProfileSummary s = rig.detector->getProfileSummary();
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "SRBL");
    // Fields follow the four magic bytes in 4-byte steps, in the host's byte order; the version is
    // 1.
    EXPECT_EQ(at<std::uint32_t>(bytes, 4), 1u);
    EXPECT_EQ(at<std::uint32_t>(bytes, 8), 48000u);
    EXPECT_EQ(at<std::uint32_t>(bytes, 12), 2048u);
    EXPECT_EQ(at<std::uint32_t>(bytes, 16), 1025u);
    EXPECT_EQ(at<float>(bytes, 20), s.energyThreshold);
    EXPECT_EQ(at<float>(bytes, 24), s.correlationThreshold);
    EXPECT_EQ(at<float>(bytes, 28), s.flatnessThreshold);
    // The file keeps whole seconds: the summary's 100 ns ticks divided by 10,000,000.
    EXPECT_EQ(at<std::int64_t>(bytes, 32), s.trainedAt / 10'000'000);
    // Bytes 40 to 55 are all zero for a freshly trained detector.
    EXPECT_TRUE(std::all_of(bytes.begin() + 40, bytes.begin() + 56, [](unsigned char b) { return b == 0; }));
    const auto& profile = rig.detector->getNoiseProfile();
    // The profile follows the header as raw floats, 4 bytes each.
    EXPECT_EQ(std::memcmp(bytes.data() + 56, profile.data(), 4 * profile.size()), 0);
}

TEST(ProfileFile, LoadReproducesASavedProfile) {
    DetectorRig rig;
    trainNoise(*rig.detector);
    const auto path = rig.dir / "p.bin";
    ASSERT_TRUE(rig.detector->saveTrainingData(path));

    // The stored sample rate replaces the one this detector was built with.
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
    // Loading multiplies the stored seconds back by 10,000,000, so sub-second ticks are lost. For
    // example, 123,456,789 ticks are stored as 12 and come back as 120,000,000.
    EXPECT_EQ(b.trainedAt, a.trainedAt / 10'000'000 * 10'000'000);
    // These two thresholds are not in the file, so the new detector's own values remain.
    EXPECT_EQ(b.energyMinThreshold, 0.0f);  // not stored: a new detector's values remain
    EXPECT_EQ(b.energyCvThreshold, 0.5f);
    const auto info = log.messages(LogLevel::Info);
    ASSERT_EQ(info.size(), 5u);
    EXPECT_EQ(info[0], "Loaded training data from: " + path.string());
    EXPECT_EQ(info[1], "  Sample rate: 48000 Hz");
    EXPECT_EQ(info[2], "  Profile size: 1025 bins");
    EXPECT_EQ(info[3].rfind("  Energy threshold: 0.0", 0), 0u);
    EXPECT_EQ(info[4], "  Correlation threshold: 0.49");

    // The longer profile is compared over the block's length: as a profile cut to that length is.
    const auto block = testing::whiteNoise(1024, 0.05f, 3);
    // A 1024-sample block gives 513 magnitudes against the loaded 1025-bin profile. The
    // correlation must match referenceSimilarity computed from those magnitudes and the full
    // profile.
    const DetectionResult r = loaded.process(block.data(), block.size());
    KissFFTAnalyzer analyzer(44100, 1024);
    const auto magnitudes = analyzer.analyze(block.data(), block.size()).magnitudes;
    EXPECT_NEAR(r.correlation, testing::referenceSimilarity(magnitudes, loaded.getNoiseProfile()).combined(), 1e-3);
    EXPECT_GT(r.correlation, 0.05f);  // far from none, so a similarity stuck at 0 would show

    // Builds a file holding only the first 513 bins with the same energy threshold; every other
    // header value is the default from ProfileBytes.
    testing::ProfileBytes cut;
    cut.energyThreshold = a.energyThreshold;
    cut.profile.assign(loaded.getNoiseProfile().begin(), loaded.getNoiseProfile().begin() + 513);
    testing::writeBytes(rig.dir / "cut.bin", cut.bytes());
    FFTNoiseDetector shorter(44100, 1024);
    ASSERT_TRUE(shorter.loadTrainingData(rig.dir / "cut.bin"));
    const DetectionResult s = shorter.process(block.data(), block.size());
    // Identical results show that only the first 513 bins of the longer profile enter the
    // comparison.
    EXPECT_EQ(s.correlation, r.correlation);
    EXPECT_EQ(s.confidence, r.confidence);
}

TEST(ProfileFile, RefusedFilesLeaveTheDetectorExactlyAsItWas) {
    testing::ProfileBytes valid;
    valid.profile.assign(10, 0.3f);
    // Copies the valid 10-bin file, applies one change and serializes it.
    const auto withHeader = [&](auto change) {
        testing::ProfileBytes file = valid;
        change(file);
        return file.bytes();
    };
    // One byte short of the last float.
    auto truncated = valid.bytes();
    truncated.pop_back();
    // headerOnly keeps exactly the 56 header bytes with no profile after them; shortHeader ends at
    // byte 30, inside the header.
    auto headerOnly = valid.bytes();
    headerOnly.resize(56);
    auto shortHeader = valid.bytes();
    shortHeader.resize(30);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        std::string error;  // "{path}" stands for the file's path
    } cases[] = {
        {"energy NaN", withHeader([&](auto& f) { f.energyThreshold = nan; }),
         "Invalid energy threshold in training data: nan"},
        {"correlation infinite", withHeader([&](auto& f) { f.correlationThreshold = inf; }),
         "Invalid correlation threshold in training data: inf"},
        {"flatness infinite", withHeader([&](auto& f) { f.flatnessThreshold = -inf; }),
         "Invalid flatness threshold in training data: -inf"},
        {"rhythm NaN", withHeader([&](auto& f) { f.rhythm = nan; }), "Invalid rhythm in training data: nan"},
        {"rhythm negative", withHeader([&](auto& f) { f.rhythm = -0.5f; }), "Invalid rhythm in training data: -0.5"},
        {"directory", {}, "Failed to open file for reading: {path}"},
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

    // Every case gets a freshly trained detector, so the state after the refusal can be compared
    // with a known profile.
    for (const auto& c : cases) {
        DetectorRig rig;
        trainNoise(*rig.detector);
        const auto path = rig.dir / "bad.bin";
        // The directory case puts a directory at the path and the missing case writes nothing;
        // every other case writes its bytes.
        if (std::string(c.name) == "directory")
            std::filesystem::create_directory(path);
        else if (std::string(c.name) != "missing")
            testing::writeBytes(path, c.bytes);
        const auto profileBefore = rig.detector->getNoiseProfile();
        const ProfileSummary before = rig.detector->getProfileSummary();

        testing::LogCapture log;
        EXPECT_FALSE(rig.detector->loadTrainingData(path)) << c.name;
        std::string expected = c.error;
        // "{path}" is six characters long and is replaced by the actual path.
        if (auto hole = expected.find("{path}"); hole != std::string::npos) expected.replace(hole, 6, path.string());
        EXPECT_EQ(log.messages(LogLevel::Error), std::vector<std::string>{expected}) << c.name;
        // The single error is the only line logged at any level.
        EXPECT_EQ(log.lines().size(), 1u) << c.name;

        const ProfileSummary after = rig.detector->getProfileSummary();
        EXPECT_EQ(rig.detector->getNoiseProfile(), profileBefore) << c.name;
        EXPECT_EQ(after.sampleRate, before.sampleRate);
        EXPECT_EQ(after.energyThreshold, before.energyThreshold);
        EXPECT_EQ(after.correlationThreshold, before.correlationThreshold);
        EXPECT_EQ(after.trainedAt, before.trainedAt);
        // The earlier profile stays in use after each refusal.
        EXPECT_TRUE(rig.detector->hasTrainingData());
    }

    // An untrained detector that fails to load stays untrained, with an empty profile.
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
    // 100000 bins are accepted, while 100001 are refused in the test above.
    file.profile.assign(100000, 0.001f);
    file.trainedAtSeconds = 1234567890;
    file.sampleRate = 16000;
    testing::writeBytes(path, file.bytes());
    FFTNoiseDetector detector(48000, 2048);
    ASSERT_TRUE(detector.loadTrainingData(path));
    EXPECT_EQ(detector.getNoiseProfile().size(), 100000u);
    // 1234567890 seconds times 10,000,000 gives 12345678900000000 ticks.
    EXPECT_EQ(detector.getProfileSummary().trainedAt, 12345678900000000);
    EXPECT_EQ(detector.getProfileSummary().sampleRate, 16000u);

    // Times too large for 100 ns ticks are held at the limit rather than wrapping.
    for (std::int64_t seconds : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
        testing::ProfileBytes extreme;
        extreme.profile.assign(4, 0.5f);
        extreme.trainedAtSeconds = seconds;
        testing::writeBytes(path, extreme.bytes());
        ASSERT_TRUE(detector.loadTrainingData(path));
        // Each extreme still loads. The expected value is the int64 limit with the same sign as
        // the stored seconds.
        EXPECT_EQ(detector.getProfileSummary().trainedAt,
                  seconds > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min());
    }
}

TEST(ProfileFile, SaveFailures) {
    DetectorRig rig;
    testing::LogCapture log;
    const auto path = rig.dir / "p.bin";
    // With no profile trained, save fails before any file is created.
    EXPECT_FALSE(rig.detector->saveTrainingData(path));
    EXPECT_EQ(log.messages(LogLevel::Error), std::vector<std::string>{"No training data to save"});
    EXPECT_FALSE(std::filesystem::exists(path));

    trainNoise(*rig.detector);
    log.clear();
    const auto noFolder = rig.dir / "missing" / "p.bin";
    // A missing parent folder makes opening for writing fail.
    EXPECT_FALSE(rig.detector->saveTrainingData(noFolder));
    EXPECT_EQ(log.messages(LogLevel::Error), std::vector<std::string>{"Failed to open file for writing: " + noFolder.string()});

#ifndef _WIN32  // Linux only: a device node to aim at
    // Only a regular file is replaced: a device of that name stays what it was.
    ASSERT_TRUE(std::filesystem::is_character_file("/dev/full"));
    log.clear();
    // The device stays a character file, and no /dev/full.tmp is left beside it.
    EXPECT_FALSE(rig.detector->saveTrainingData("/dev/full"));
    EXPECT_EQ(log.messages(LogLevel::Error), std::vector<std::string>{"Failed to open file for writing: /dev/full"});
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
    EXPECT_FALSE(std::filesystem::exists("/dev/full.tmp"));
#endif
}

#ifndef _WIN32  // Linux only: Windows has no per-process file-size limit to stand in for a full disk
// Makes every write beyond `bytes` fail in this process, as a full disk would; root included.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored first, so a write past the limit fails with an error instead of the
    // signal's default action of ending the process. Only the soft limit is lowered and the hard
    // limit is kept, so the destructor can raise it back. ok_ records whether setrlimit accepted
    // the new limit.
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    // The limit is restored before the handler, so no write in between can meet the old limit with
    // SIGXFSZ back at its default action.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    bool ok() const { return ok_; }

private:
    // previous_ and previousHandler_ hold the limit and handler from before construction, which
    // the destructor puts back.
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
    bool ok_ = false;
};
#endif

TEST(ProfileFile, FailedSaveLeavesTheOldFileAsItWas) {
    // An 8-bin file that each failing case must leave exactly as it was.
    const auto old = [] {
        testing::ProfileBytes file;
        file.profile.assign(8, 0.25f);
        return file.bytes();
    }();
    const struct {
        const char* name;
        // directoryAtTemporary puts a directory at the temporary name so that opening it fails.
        // sizeLimit caps file size so that writing fails partway.
        bool directoryAtTemporary;
        bool sizeLimit;
        std::string error;  // empty: the save succeeds
    } cases[] = {
#ifndef _WIN32
        {"no room for the new file", false, true, "Failed to write training data to: {path}"},
#endif
        {"folder where the new file goes", true, false, "Failed to open file for writing: {path}"},
        {"nothing in the way", false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DetectorRig rig;
        trainNoise(*rig.detector);
        const auto path = rig.dir / "training_data.bin";
        testing::writeBytes(path, old);
        // The temporary is derived from the target path and must sit in the same folder.
        const auto temporary = ProfileFile::temporaryPath(path);
        EXPECT_EQ(temporary.parent_path(), path.parent_path());
        if (c.directoryAtTemporary) std::filesystem::create_directory(temporary);

        testing::LogCapture log;
        bool saved = false;
        if (c.sizeLimit) {
#ifndef _WIN32
            // The limit is scoped to this block, so its destructor lifts it before the file is
            // read back below.
            FileSizeLimit limit(1000);  // the new file needs 4156 bytes
            ASSERT_TRUE(limit.ok());
            saved = rig.detector->saveTrainingData(path);
#endif
        } else {
            saved = rig.detector->saveTrainingData(path);
        }
        // Save succeeds only in the case that expects no error.
        EXPECT_EQ(saved, c.error.empty());
        if (c.error.empty()) {
            EXPECT_EQ(testing::readBytes(path).size(), 4156u);
            EXPECT_TRUE(log.messages(LogLevel::Error).empty());
        } else {
            std::string expected = c.error;
            expected.replace(expected.find("{path}"), 6, path.string());
            EXPECT_EQ(log.messages(LogLevel::Error), std::vector<std::string>{expected});
            // On failure the old 8-bin file is still there, unchanged.
            EXPECT_EQ(testing::readBytes(path), old);
        }
        EXPECT_EQ(std::filesystem::exists(temporary), c.directoryAtTemporary);  // nothing half-written is left
    }
}

TEST(ProfileFile, WriteRefusesWhatReadWouldRefuseAndLeavesTheOldFile) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        // Each case sets one value that read would reject, or a bin count of 0 or one above
        // kMaxProfileSize. status is what check, write and read must all return, and field is the
        // name check reports.
        float energy, correlation, flatness, rhythm;
        std::size_t bins;
        ProfileFile::Status status;
        const char* field;
    } cases[] = {
        {"infinite energy threshold", inf, 0.5f, 0.5f, 0.0f, 8, ProfileFile::Status::BadValue, "energy threshold"},
        {"correlation threshold not a number", 1.0f, nan, 0.5f, 0.0f, 8, ProfileFile::Status::BadValue,
         "correlation threshold"},
        {"negative infinite flatness threshold", 1.0f, 0.5f, -inf, 0.0f, 8, ProfileFile::Status::BadValue,
         "flatness threshold"},
        {"negative rhythm", 1.0f, 0.5f, 0.5f, -1.0f, 8, ProfileFile::Status::BadValue, "rhythm"},
        {"rhythm not a number", 1.0f, 0.5f, 0.5f, nan, 8, ProfileFile::Status::BadValue, "rhythm"},
        {"empty profile", 1.0f, 0.5f, 0.5f, 0.0f, 0, ProfileFile::Status::BadSize, ""},
        {"profile above the size limit", 1.0f, 0.5f, 0.5f, 0.0f, ProfileFile::kMaxProfileSize + 1,
         ProfileFile::Status::BadSize, ""},
    };
    // Each case first rewrites an 8-bin file, so that it can be compared after the refused write.
    testing::TempDir dir;
    const auto path = dir / "training_data.bin";
    testing::ProfileBytes old;
    old.profile.assign(8, 0.25f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::writeBytes(path, old.bytes());
        ProfileRecord record;
        record.sampleRate = 48000;
        record.fftSize = 2048;
        record.energyThreshold = c.energy;
        record.correlationThreshold = c.correlation;
        record.flatnessThreshold = c.flatness;
        record.rhythm = c.rhythm;
        record.profile.assign(c.bins, 0.1f);

        // check reports the status and the offending field. write returns that same status without
        // touching the existing file or leaving a temporary behind.
        const ProfileFile::ReadResult checked = ProfileFile::check(record);
        EXPECT_EQ(checked.status, c.status);
        EXPECT_STREQ(checked.field, c.field);
        EXPECT_EQ(ProfileFile::write(path, record), c.status);
        EXPECT_EQ(testing::readBytes(path), old.bytes());
        EXPECT_FALSE(std::filesystem::exists(ProfileFile::temporaryPath(path)));

        // What read says of the same values, written by hand.
        testing::ProfileBytes same;
        same.energyThreshold = c.energy;
        same.correlationThreshold = c.correlation;
        same.flatnessThreshold = c.flatness;
        same.rhythm = c.rhythm;
        same.profile = record.profile;
        testing::writeBytes(path, same.bytes());
        ProfileRecord read;
        // For each case, read gives the same status for the same values written by hand, so write
        // refuses what read would refuse.
        EXPECT_EQ(ProfileFile::read(path, read).status, c.status);
    }
}

#ifndef _WIN32
// Linux only: std::filesystem makes no links on Windows here, and wine's are host links that
// Windows calls do not see as links.
TEST(ProfileFile, ALinkAtTheTemporaryNameIsReplacedNotWrittenThrough) {
    DetectorRig rig;
    trainNoise(*rig.detector);
    const auto path = rig.dir / "training_data.bin";
    const auto victim = rig.dir / "victim";
    testing::writeBytes(victim, std::vector<unsigned char>{1, 2, 3});
    // A symlink at the temporary name points at a file holding three known bytes.
    std::filesystem::create_symlink(victim, ProfileFile::temporaryPath(path));
    ASSERT_TRUE(rig.detector->saveTrainingData(path));
    // The link's target keeps its three bytes, so save replaced the link rather than writing
    // through it.
    EXPECT_EQ(testing::readBytes(victim), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(testing::readBytes(path).size(), 4156u);
    // symlink_status examines the link itself, so a link left behind is found even if its target
    // has gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(ProfileFile::temporaryPath(path))));
}
#endif

TEST(ProfileFile, FftSizesTheConfigurationTakesGiveProfilesThatLoadAgain) {
    // Trains with one block of fftSize samples given five times, then saves and reloads the file
    // with a 2048-point reader. Returns false as soon as finishTraining refuses.
    const auto trainAndReload = [](std::size_t fftSize, const std::filesystem::path& path) {
        FFTNoiseDetector detector(48000, fftSize);
        detector.startTraining();
        const auto block = testing::whiteNoise(fftSize, 0.05f, 4);
        for (int i = 0; i < 5; ++i) detector.addTrainingSample(block.data(), block.size());
        // Training refuses a profile the file cannot hold, so nothing unloadable is saved.
        if (!detector.finishTraining()) return false;
        EXPECT_TRUE(detector.saveTrainingData(path));
        FFTNoiseDetector reader(48000, 2048);
        return reader.loadTrainingData(path);
    };
    testing::TempDir dir;
    // The bounds on FFT size that the configuration accepts.
    constexpr auto smallest = static_cast<std::size_t>(core::ConfigManagerImpl::kMinFftSize);
    constexpr auto largest = static_cast<std::size_t>(core::ConfigManagerImpl::kMaxFftSize);
    EXPECT_TRUE(trainAndReload(smallest, dir / "smallest.bin"));
    EXPECT_TRUE(trainAndReload(largest, dir / "largest.bin"));
    // One step beyond either end is refused by the analyzer or by the profile file.
    EXPECT_THROW(FFTNoiseDetector(48000, smallest / 2), std::runtime_error);
    testing::LogCapture log;
    // Doubling the largest size gives largest + 1 bins, since a 2N-point FFT has N + 1 bins.
    // finishTraining refuses that count, so nothing is saved.
    EXPECT_FALSE(trainAndReload(largest * 2, dir / "beyond.bin"));
    EXPECT_TRUE(log.contains(LogLevel::Error, "Training failed: invalid profile size: " + std::to_string(largest + 1)))
        << ::testing::PrintToString(log.messages(LogLevel::Error));
    EXPECT_FALSE(std::filesystem::exists(dir / "beyond.bin"));
}

}  // namespace
}  // namespace sorbel::detection
