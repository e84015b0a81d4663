#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace sorbel::tools {

// Reads a sound file (libsndfile: WAV PCM 16/24/32 or float, any channel count and rate) block by
// block, mixing each frame to mono the way the capture engine does: the channels' sum over the
// channel count, in single precision.
class WavBlockReader {
public:
    WavBlockReader();
    ~WavBlockReader();
    WavBlockReader(const WavBlockReader&) = delete;
    WavBlockReader& operator=(const WavBlockReader&) = delete;

    // False with error() set when the file cannot be opened or decoded.
    bool open(const std::filesystem::path& path);
    // Up to `frames` mono samples into `out`; 0 at the end of the file or on a read error.
    std::size_t read(std::size_t frames, std::vector<float>& out);

    std::uint32_t sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    std::int64_t frames() const { return frames_; }
    // Text of the last failure, from opening or reading.
    const std::string& error() const { return error_; }

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::uint32_t sampleRate_ = 0;
    int channels_ = 0;
    std::int64_t frames_ = 0;
    std::vector<float> interleaved_;
    std::string error_;
};

}  // namespace sorbel::tools
