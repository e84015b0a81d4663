/*
 * Tests that WavBlockReader opens WAV files in 16-, 24- and 32-bit PCM and 32-bit float, reports
 * their rate, channel count and frame count, and returns blocks of mono samples that average all
 * channels. A local helper writes each fixture through libsndfile, so each expected value can be
 * traced from the raw numbers written. Other cases check that unreadable files fail to open with
 * an error and an emptied block, and that a block size whose buffer would overflow is refused.
 */
#include "tools/wav_block_reader.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>

#include "support/test_signals.h"

namespace sorbel::tools {
namespace {

// Writes interleaved frames in the given subformat with libsndfile's raw (unnormalised) writers.
template <typename T>
void writeWav(const std::filesystem::path& path, int format, int channels, int rate, const std::vector<T>& data) {
    // Value-initialised so every SF_INFO field not set below starts at zero before libsndfile
    // reads rate, channels and format for writing.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | format;
#ifdef _WIN32
    // On Windows path::c_str() yields wide characters, which the plain sf_open does not take.
    SNDFILE* file = sf_wchar_open(path.c_str(), SFM_WRITE, &info);
#else
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
#endif
    // A fatal assertion here leaves only this helper, not the calling test, whose later open then
    // fails instead.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    if constexpr (std::is_same_v<T, float>) {
        // Keeps the floats unscaled, so the fixture's 1.5f and -1.5f reach the file as written.
        sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
        // The frame count is samples over channels: six floats across three channels write two
        // frames.
        sf_writef_float(file, data.data(), static_cast<sf_count_t>(data.size() / channels));
    } else if constexpr (std::is_same_v<T, short>) {
        sf_writef_short(file, data.data(), static_cast<sf_count_t>(data.size() / channels));
    } else {
        sf_writef_int(file, data.data(), static_cast<sf_count_t>(data.size() / channels));
    }
    sf_close(file);
}

TEST(WavBlockReader, MixesEveryFormatToMonoLikeTheCaptureEngine) {
    testing::TempDir dir;
    const auto s16 = dir / "s16.wav", s24 = dir / "s24.wav", s32 = dir / "s32.wav", f32 = dir / "f32.wav";
    // The pairs average to 0, 32767 and -16384, which over 32768 give the expected 0, 32767/32768
    // and -0.5.
    writeWav<short>(s16, SF_FORMAT_PCM_16, 2, 48000, {16384, -16384, 32767, 32767, -32768, 0});
    // libsndfile's int writers take 32-bit left-justified values; 24-bit keeps the top three bytes.
    writeWav<int>(s24, SF_FORMAT_PCM_24, 1, 22050, {INT32_MIN, 0x7FFFFF00, 0x00000100});
    // These are -2^31 and 2^30, so full scale gives -1.0 and 0.5.
    writeWav<int>(s32, SF_FORMAT_PCM_32, 1, 96000, {INT32_MIN, 0x40000000});
    // The expected values are plain averages with no clamping of 1.5 and -1.5.
    writeWav<float>(f32, SF_FORMAT_FLOAT, 3, 44100, {0.5f, 0.25f, 0.75f, 1.5f, -1.5f, 0.3f});

    const struct {
        std::filesystem::path path;
        std::uint32_t rate;
        int channels;
        std::vector<float> mono;
    } cases[] = {
        {s16, 48000, 2, {0.0f, 32767.0f / 32768.0f, -0.5f}},
        {s24, 22050, 1, {-1.0f, 8388607.0f / 8388608.0f, 1.0f / 8388608.0f}},
        {s32, 96000, 1, {-1.0f, 0.5f}},
        {f32, 44100, 3, {(0.5f + 0.25f + 0.75f) / 3.0f, (1.5f + -1.5f + 0.3f) / 3.0f}},
    };
    for (const auto& c : cases) {
        WavBlockReader reader;
        ASSERT_TRUE(reader.open(c.path)) << reader.error();
        EXPECT_EQ(reader.sampleRate(), c.rate);
        EXPECT_EQ(reader.channels(), c.channels);
        // frames() counts frames, not interleaved samples, so it matches the mono length.
        EXPECT_EQ(reader.frames(), static_cast<std::int64_t>(c.mono.size()));
        std::vector<float> all, block;
        while (reader.read(2, block) > 0) all.insert(all.end(), block.begin(), block.end());
        EXPECT_EQ(all, c.mono) << c.path;
        // Reaching the end of the file leaves no error.
        EXPECT_TRUE(reader.error().empty());
    }
}

TEST(WavBlockReader, ReportsFilesItCannotRead) {
    testing::TempDir dir;
    testing::writeBytes(dir / "text.wav", {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v'});
    for (const auto& path : {dir / "missing.wav", dir / "text.wav"}) {
        WavBlockReader reader;
        EXPECT_FALSE(reader.open(path));
        EXPECT_FALSE(reader.error().empty());
        // The block starts non-empty so the test shows that a failed read clears it.
        std::vector<float> block{1.0f};
        EXPECT_EQ(reader.read(480, block), 0u);
        EXPECT_TRUE(block.empty());
    }
}

TEST(WavBlockReader, RefusesABlockWhoseBufferSizeWouldWrapAround) {
    testing::TempDir dir;
    const auto path = dir / "four.wav";
    // 64 frames of four channels, each sample 1000.
    writeWav<short>(path, SF_FORMAT_PCM_16, 4, 48000, std::vector<short>(4 * 64, 1000));
    WavBlockReader reader;
    ASSERT_TRUE(reader.open(path)) << reader.error();
    std::vector<float> block;
    // 2^62 + 1 frames of 4 channels wrap to a 4-float buffer.
    EXPECT_EQ(reader.read((std::size_t{1} << 62) + 1, block), 0u);
    EXPECT_TRUE(block.empty());
    // The reader is expected to spot that frames times channels overflows size_t and to refuse
    // with 0, an empty block and an error, not read into the wrapped size.
    EXPECT_NE(reader.error().find("too large"), std::string::npos) << reader.error();
}

}  // namespace
}  // namespace sorbel::tools
