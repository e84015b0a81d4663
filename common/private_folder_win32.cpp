/*
 * Windows versions of the private-folder calls; privacy here rests on the per-user temp folder.
 */
#include "common/private_folder.h"

namespace sorbel::common {

namespace fs = std::filesystem;

fs::path userTempFolder(std::string_view name) {
    std::error_code ec;
    // If the temp folder cannot be found, the base is empty and the name stands alone as a
    // relative path.
    fs::path base = fs::temp_directory_path(ec);
    return base / std::string(name);
}

bool makePrivateFolder(const fs::path& folder, bool makeParents, std::string& reason) {
    std::error_code ec;
    if (makeParents) fs::create_directories(folder, ec);
    else fs::create_directory(folder, ec);
    if (ec || !fs::is_directory(folder)) {
        reason = ec.message();
        return false;
    }
    return true;
}

bool isPrivateFolder(const fs::path& folder, FolderPrivacy) { return fs::is_directory(folder); }

}  // namespace sorbel::common
