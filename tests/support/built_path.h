#pragma once

#include <filesystem>
#include <string>

namespace sorbel::testing {

// A path the build wrote into the test program. Cross-built and run under wine, a build host's
// path lies on drive Z:; elsewhere it is used as it is.
inline std::filesystem::path builtPath(const std::string& path) {
#ifdef _WIN32
    if (!path.empty() && path.front() == '/') return std::filesystem::path("Z:" + path).make_preferred();
#endif
    return std::filesystem::path(path);
}

}  // namespace sorbel::testing
