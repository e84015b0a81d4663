#include <cstdlib>
#include <system_error>

#include "core/config_manager_impl.h"

namespace sorbel::core {

namespace fs = std::filesystem;

namespace {

// Only an absolute folder is taken: a relative one would move with the working directory.
fs::path absoluteDirectory(const char* value) {
    if (value == nullptr || *value == '\0') return {};
    fs::path path(value);
    return path.is_absolute() ? path : fs::path();
}

}  // namespace

fs::path defaultConfigDirectory() {
    fs::path base = absoluteDirectory(std::getenv("XDG_CONFIG_HOME"));
    if (base.empty()) {
        fs::path home = absoluteDirectory(std::getenv("HOME"));
        if (!home.empty()) base = home / ".config";
    }
    if (base.empty()) {
        std::error_code error;
        return fs::current_path(error) / ".sorbel";
    }
    return base / "Sorbel";
}

}  // namespace sorbel::core
