// Any bytes as a profile file: loading must never crash, leak or read past the data; a refused file
// leaves the detector untrained; an accepted one judges blocks and survives a save and reload unchanged.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/logger.h"
#include "detection/fft_noise_detector.h"

namespace {

using sorbel::detection::FFTNoiseDetector;

std::filesystem::path scratch(const char* name) {
    const char* shm = "/dev/shm";
    const std::filesystem::path dir = std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
    return dir / ("sorbel-fuzz-" + std::to_string(getpid()) + "-" + name);
}

const std::filesystem::path& inputPath() {
    static const std::filesystem::path path = scratch("input.bin");
    return path;
}
const std::filesystem::path& savedPath() {
    static const std::filesystem::path path = scratch("saved.bin");
    return path;
}

void removeScratch() {
    std::error_code ec;
    std::filesystem::remove(inputPath(), ec);
    std::filesystem::remove(savedPath(), ec);
}

const std::vector<float>& block() {
    static const std::vector<float> samples = [] {
        std::vector<float> s(480);
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.6f * std::sin(0.37f * static_cast<float>(i) * static_cast<float>(i % 7));
        return s;
    }();
    return samples;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sorbel::common::setLogger(nullptr);  // every refused input would log a line
    std::atexit(removeScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(inputPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    FFTNoiseDetector detector(48000, 256);
    const bool loaded = detector.loadTrainingData(inputPath());
    if (loaded != detector.hasTrainingData()) std::abort();
    if (!loaded) {
        if (!detector.getNoiseProfile().empty()) std::abort();
        return 0;
    }

    for (int i = 0; i < 3; ++i) detector.process(block().data(), block().size());
    detector.process(nullptr, 0);

    if (!detector.saveTrainingData(savedPath())) std::abort();
    FFTNoiseDetector reloaded(44100, 512);
    if (!reloaded.loadTrainingData(savedPath())) std::abort();
    const auto& a = detector.getNoiseProfile();
    const auto& b = reloaded.getNoiseProfile();
    if (a.size() != b.size() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) != 0) std::abort();
    return 0;
}
