#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_path.h"

namespace sorbel::testing {

// A private (0700) directory removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() : path_(makeTempDirectory()) {}
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace sorbel::testing
