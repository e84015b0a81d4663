/*
 * Names, makes and checks this user's private folders: the name carries the effective user id, a
 * new folder gets mode 0700, and lstat keeps a link from passing as the folder.
 */
#include "common/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sorbel::common {

namespace fs = std::filesystem;

fs::path userTempFolder(std::string_view name) {
    fs::path base = "/tmp";
    // A relative temp folder would put the socket wherever the program happens to run.
    if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/') base = tmp;
    return base / (std::string(name) + "-" + std::to_string(::geteuid()));
}

bool makePrivateFolder(const fs::path& folder, bool makeParents, std::string& reason) {
    if (makeParents && folder.has_parent_path()) {
        std::error_code ignored;  // the mkdir below says what is wrong
        fs::create_directories(folder.parent_path(), ignored);
    }
    // A folder that already exists counts as success; its mode is not checked here.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

bool isPrivateFolder(const fs::path& folder, FolderPrivacy privacy) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // OwnerOnly forbids every group and other bit, while NobodyElseWrites forbids only their write
    // bits.
    const mode_t forbidden = privacy == FolderPrivacy::OwnerOnly ? 077 : (S_IWGRP | S_IWOTH);
    return (st.st_mode & forbidden) == 0;
}

}  // namespace sorbel::common
