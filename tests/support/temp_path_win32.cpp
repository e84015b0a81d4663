/*
 * Makes the folder by trying up to 100 random six-character names under the temp directory;
 * create_directory returns true only when it made a new folder, so a taken name just costs another
 * try.
 */
#include "support/temp_path.h"

#include <cstdlib>
#include <random>

namespace sorbel::testing {

std::filesystem::path makeTempDirectory(const std::string& prefix) {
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
}

}  // namespace sorbel::testing
