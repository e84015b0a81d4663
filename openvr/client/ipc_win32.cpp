/*
 * Windows counterpart of the socket lookup, using the same order as on Linux. The default is the
 * endpoint file under %LOCALAPPDATA%\vrsim, falling back to the user temp folder. Every directory
 * is created through makePrivateFolder, and the client-side check always passes.
 */
#include "openvr/client/ipc.h"
#include "openvr/client/path_registry.h"
#include "common/private_folder.h"

#include <cstdlib>

namespace sorbel::vrclient {

namespace fs = std::filesystem;

namespace {

// _wgetenv reads the wide form, so non-ASCII paths arrive intact. A relative value is treated as
// unset.
fs::path absoluteVariable(const wchar_t* name) {
    const wchar_t* value = ::_wgetenv(name);
    if (!value || !*value) return {};
    fs::path path(value);
    return path.is_absolute() ? path : fs::path();
}

}  // namespace

// The per-user local application data folder is the user's alone: no further check is needed.
fs::path clientSocketPath() {
    if (fs::path custom = absoluteVariable(L"SORBEL_VRSIM_SOCKET"); !custom.empty()) return custom;
    if (const auto registry = currentPathRegistry(); registry && !registry->vrsimClientSocket.empty()) {
        if (fs::path named(registry->vrsimClientSocket); named.is_absolute()) return named;
    }
    return defaultClientSocketPath();
}

fs::path defaultClientSocketPath() {
    if (fs::path custom = absoluteVariable(L"SORBEL_VRSIM_SOCKET"); !custom.empty()) return custom;
    if (fs::path local = absoluteVariable(L"LOCALAPPDATA"); !local.empty()) return local / "vrsim" / "client.endpoint";
    // Reached when LOCALAPPDATA is unset, empty or relative.
    return common::userTempFolder("vrsim") / "client.endpoint";
}

bool prepareSocketDirectory(const fs::path& socketPath, std::string& error) {
    const fs::path dir = socketPath.parent_path();
    // Unlike on Linux, every endpoint directory goes through makePrivateFolder, whichever path it
    // is.
    if (std::string reason; !common::makePrivateFolder(dir, true, reason)) {
        error = "cannot create " + dir.string() + ": " + reason;
        return false;
    }
    return true;
}

// Always true; the path is not looked at.
bool socketDirectoryTrusted(const fs::path&) { return true; }

}  // namespace sorbel::vrclient
