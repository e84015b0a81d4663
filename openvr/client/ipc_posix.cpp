/*
 * Finds and prepares the Unix socket that the client library and its server meet at. Both lookups
 * take $SORBEL_VRSIM_SOCKET first, and only when it is absolute. The client then tries the path
 * registry's vrsim entry before the default, while the server goes straight to the default chain.
 * Only the temp-folder default directory is held to privacy checks; any other directory is simply
 * created.
 */
#include "openvr/client/ipc.h"
#include "openvr/client/path_registry.h"

#include "common/private_folder.h"

#include <cstdlib>

namespace sorbel::vrclient {

namespace fs = std::filesystem;

namespace {

// Unset, empty and relative values all come back as an empty path, so a value such as
// "client.sock" is ignored rather than bound relative to the working directory.
fs::path absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value || value[0] != '/') return {};
    return fs::path(value);
}

// The same path comes back on every call, so comparing with it by value is how
// prepareSocketDirectory and socketDirectoryTrusted recognise the default.
fs::path tempDefaultDirectory() { return common::userTempFolder("vrsim"); }

}  // namespace

fs::path clientSocketPath() {
    if (fs::path custom = absoluteVariable(kSocketPathVariable); !custom.empty()) return custom;
    // A registry entry that is relative is skipped and lookup falls through to the default.
    if (const auto registry = currentPathRegistry(); registry && !registry->vrsimClientSocket.empty()) {
        if (fs::path named(registry->vrsimClientSocket); named.is_absolute()) return named;
    }
    return defaultClientSocketPath();
}

fs::path defaultClientSocketPath() {
    // The variable is read again here because the server calls this function directly, without
    // clientSocketPath.
    if (fs::path custom = absoluteVariable(kSocketPathVariable); !custom.empty()) return custom;
    if (fs::path runtimeDir = absoluteVariable("XDG_RUNTIME_DIR"); !runtimeDir.empty())
        return runtimeDir / "vrsim-client.sock";
    return tempDefaultDirectory() / "client.sock";
}

bool prepareSocketDirectory(const fs::path& socketPath, std::string& error) {
    const fs::path dir = socketPath.parent_path();
    // Only the temp default goes through the privacy path. Whatever makePrivateFolder reports,
    // isPrivateFolder must pass as well before the folder is accepted.
    if (dir == tempDefaultDirectory()) {
        if (std::string reason; !common::makePrivateFolder(dir, false, reason)) {
            error = "cannot create " + dir.string() + ": " + reason;
            return false;
        }
        if (!common::isPrivateFolder(dir)) {
            error = dir.string() + " is not a directory private to this user";
            return false;
        }
        return true;
    }
    // Other directories, such as $XDG_RUNTIME_DIR, are created with default permissions. A failure
    // shows either in ec or in dir not being a directory afterwards, for example when a file sits
    // in its place.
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
    // Any directory other than the temp default passes; the default passes only when it is
    // private.
    return dir != tempDefaultDirectory() || common::isPrivateFolder(dir);
}

}  // namespace sorbel::vrclient
