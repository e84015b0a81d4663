#pragma once

// Folders for one user's sockets and locks. In the shared temp folder anyone may have made such
// a folder first, so it is trusted only when it is a real folder (not a link) of this user that
// nobody else may write to or, for OwnerOnly, enter at all. On Windows the per-user folders
// these live in are the user's alone: every folder there passes.

#include <filesystem>
#include <string>
#include <string_view>

namespace sorbel::common {

enum class FolderPrivacy { OwnerOnly, NobodyElseWrites };

// This user's own folder in the temp folder: <temp>/<name>-<user id>, where <temp> is $TMPDIR
// when that is an absolute path, else /tmp. On Windows <temp>\<name>, <temp> the system's.
std::filesystem::path userTempFolder(std::string_view name);

// Makes `folder` (only its owner may enter it) unless it is there; with `makeParents`, the
// folders above it too. False, with the system's reason in `reason`, when it could not be made;
// whether it may be trusted is isPrivateFolder's to say.
bool makePrivateFolder(const std::filesystem::path& folder, bool makeParents, std::string& reason);

bool isPrivateFolder(const std::filesystem::path& folder, FolderPrivacy privacy = FolderPrivacy::OwnerOnly);

}  // namespace sorbel::common
