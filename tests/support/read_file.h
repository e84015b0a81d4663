#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace sorbel::testing {

// A file's bytes as they are on disk (no line-end translation); empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace sorbel::testing
