#include "openvr/client/ipc.h"
#include "openvr/client/path_registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sorbel::vrclient {

namespace fs = std::filesystem;

namespace {

fs::path absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value || value[0] != '/') return {};
    return fs::path(value);
}

fs::path tempDefaultDirectory() {
    fs::path base = absoluteVariable("TMPDIR");
    if (base.empty()) base = "/tmp";
    return base / ("vrsim-" + std::to_string(::geteuid()));
}

bool isPrivateDirectory(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

fs::path clientSocketPath() {
    if (fs::path custom = absoluteVariable(kSocketPathVariable); !custom.empty()) return custom;
    if (const auto registry = currentPathRegistry(); registry && !registry->vrsimClientSocket.empty()) {
        if (fs::path named(registry->vrsimClientSocket); named.is_absolute()) return named;
    }
    return defaultClientSocketPath();
}

fs::path defaultClientSocketPath() {
    if (fs::path custom = absoluteVariable(kSocketPathVariable); !custom.empty()) return custom;
    if (fs::path runtimeDir = absoluteVariable("XDG_RUNTIME_DIR"); !runtimeDir.empty())
        return runtimeDir / "vrsim-client.sock";
    return tempDefaultDirectory() / "client.sock";
}

bool prepareSocketDirectory(const fs::path& socketPath, std::string& error) {
    const fs::path dir = socketPath.parent_path();
    if (dir == tempDefaultDirectory()) {
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create " + dir.string() + ": " + std::strerror(errno);
            return false;
        }
        if (!isPrivateDirectory(dir)) {
            error = dir.string() + " is not a directory private to this user";
            return false;
        }
        return true;
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
        error = "cannot create " + dir.string() + ": " + ec.message();
        return false;
    }
    return true;
}

bool socketDirectoryTrusted(const fs::path& socketPath) {
    const fs::path dir = socketPath.parent_path();
    return dir != tempDefaultDirectory() || isPrivateDirectory(dir);
}

}  // namespace sorbel::vrclient
