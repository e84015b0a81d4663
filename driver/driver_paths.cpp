#include "driver/driver_paths.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace sorbel::driver {

namespace fs = std::filesystem;

std::string getDriverDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&getDriverDirectory), &info) != 0 && info.dli_fname != nullptr &&
        info.dli_fname[0] != '\0') {
        std::error_code ec;
        fs::path library = fs::absolute(info.dli_fname, ec);
        if (!ec) {
            return library.parent_path().string();
        }
    }
    char cwd[4096];
    if (getcwd(cwd, sizeof(cwd)) != nullptr) {
        return cwd;
    }
    return {};
}

std::string resolveRelativeToDriver(const std::string& relativePath) {
    const std::string folder = getDriverDirectory();
    if (folder.empty()) {
        return relativePath;
    }
    const fs::path joined = fs::path(folder) / relativePath;
    std::error_code ec;
    if (fs::exists(joined, ec) && !ec) {
        fs::path canonical = fs::canonical(joined, ec);
        if (!ec) {
            return canonical.string();
        }
    }
    return joined.string();
}

}  // namespace sorbel::driver
