/*
 * Finds the driver's folder on POSIX, falling back to the current directory.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <system_error>

#include "driver/driver_paths.h"

namespace sorbel::driver {

namespace fs = std::filesystem;

std::string getDriverDirectory() {
    Dl_info info{};
    // dladdr on one of the library's own functions names the loaded library file rather than the
    // host executable.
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

}  // namespace sorbel::driver
