#include "tools/wav_block_reader.h"

#include <sndfile.h>

#include <limits>
#include <string>

namespace sorbel::tools {

struct WavBlockReader::Handle {
    SNDFILE* file = nullptr;
    ~Handle() {
        if (file) sf_close(file);
    }
};

WavBlockReader::WavBlockReader() = default;
WavBlockReader::~WavBlockReader() = default;

bool WavBlockReader::open(const std::filesystem::path& path) {
    handle_.reset();
    error_.clear();
    SF_INFO info{};
    auto handle = std::make_unique<Handle>();
#ifdef _WIN32
    // A narrow name would go through the ANSI code page: the UTF-16 path reaches any file.
    handle->file = sf_wchar_open(path.c_str(), SFM_READ, &info);
#else
    handle->file = sf_open(path.c_str(), SFM_READ, &info);
#endif
    if (!handle->file) {
        error_ = sf_strerror(nullptr);
        return false;
    }
    if (info.samplerate <= 0 || info.channels <= 0) {
        error_ = "no usable sample rate or channel count";
        return false;
    }
    sampleRate_ = static_cast<std::uint32_t>(info.samplerate);
    channels_ = info.channels;
    frames_ = info.frames;
    handle_ = std::move(handle);
    return true;
}

std::size_t WavBlockReader::read(std::size_t frames, std::vector<float>& out) {
    out.clear();
    if (!handle_ || frames == 0) return 0;
    const auto channels = static_cast<std::size_t>(channels_);
    // The decoder writes frames x channels floats: a count whose buffer size cannot be
    // represented would otherwise let it write past a wrapped-around, too small buffer.
    if (frames > std::numeric_limits<std::size_t>::max() / channels / sizeof(float) ||
        frames > static_cast<std::size_t>(std::numeric_limits<sf_count_t>::max())) {
        error_ = "a block of " + std::to_string(frames) + " frames is too large";
        return 0;
    }
    interleaved_.resize(frames * channels);
    const sf_count_t got = sf_readf_float(handle_->file, interleaved_.data(), static_cast<sf_count_t>(frames));
    if (got <= 0) {
        if (sf_error(handle_->file) != SF_ERR_NO_ERROR) error_ = sf_strerror(handle_->file);
        return 0;
    }
    const auto count = static_cast<std::size_t>(got);
    out.resize(count);
    const float divisor = static_cast<float>(channels);
    for (std::size_t i = 0; i < count; ++i) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) sum += interleaved_[i * channels + c];
        out[i] = sum / divisor;
    }
    return count;
}

}  // namespace sorbel::tools
