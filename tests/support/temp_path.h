#pragma once

#include <filesystem>
#include <string>

namespace sorbel::testing {

// A new folder of our own under the temp directory, named `prefix` and six random characters;
// mkdtemp (mode 0700) where there is one, else created exclusively under a fresh random name.
// Aborts when none can be made: a test without its folder would test nothing.
std::filesystem::path makeTempDirectory(const std::string& prefix = "sorbel-test-");

}  // namespace sorbel::testing
