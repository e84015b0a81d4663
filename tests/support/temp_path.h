#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#ifndef _WIN32
#include <stdlib.h>
#endif

namespace sorbel::testing {

// A new folder of our own under the temp directory, named `prefix` and six random characters;
// mkdtemp (mode 0700) where there is one, else created exclusively under a fresh random name.
// Aborts when none can be made: a test without its folder would test nothing.
inline std::filesystem::path makeTempDirectory(const std::string& prefix = "sorbel-test-") {
#ifdef _WIN32
    std::random_device seed;
    std::mt19937 pick(seed());
    const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<int> letter(0, 35);
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i) name += letters[letter(pick)];
        std::error_code error;
        if (std::filesystem::create_directory(base / name, error)) return base / name;
    }
    std::abort();
#else
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
#endif
}

}  // namespace sorbel::testing
