/*
 * Converts between UTF-8 strings and filesystem paths, and resolves paths against the driver's
 * folder, which getDriverDirectory supplies per platform.
 */
#include "driver/driver_paths.h"

#include <system_error>

namespace sorbel::driver {

namespace fs = std::filesystem;

fs::path pathFromUtf8(const std::string& text) {
    // Going through u8string makes the bytes read as UTF-8 rather than in the process's narrow
    // encoding.
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string utf8FromPath(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string resolveRelativeToDriver(const std::string& relativePath) {
    const std::string folder = getDriverDirectory();
    if (folder.empty()) {
        return relativePath;
    }
    const fs::path joined = pathFromUtf8(folder) / pathFromUtf8(relativePath);
    std::error_code ec;
    // A failed existence check or canonicalisation falls back to the plain join rather than
    // reporting an error.
    if (fs::exists(joined, ec) && !ec) {
        fs::path canonical = fs::canonical(joined, ec);
        if (!ec) {
            return utf8FromPath(canonical);
        }
    }
    return utf8FromPath(joined);
}

}  // namespace sorbel::driver
