#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/private_folder.h"

namespace sorbel::testing {

// A folder in `parent` standing in for the session's $XDG_RUNTIME_DIR, private as that one is:
// the single-instance lock and the sockets of the programs a test starts go there.
inline std::filesystem::path makeRuntimeDir(const std::filesystem::path& parent) {
    const std::filesystem::path folder = parent / "run";
    if (std::string reason; !common::makePrivateFolder(folder, true, reason))
        throw std::runtime_error("cannot create " + folder.string() + ": " + reason);
    return folder;
}

}  // namespace sorbel::testing
