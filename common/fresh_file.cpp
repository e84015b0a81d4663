/*
 * Creates a file afresh for writing: any non-folder entry at the path is unlinked first, then the
 * file is opened exclusively.
 */
#include "common/fresh_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sorbel::common {

int createFreshFile(const std::filesystem::path& path, unsigned mode) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) == 0 && !S_ISDIR(entry.st_mode)) ::unlink(path.c_str());
    // With O_CREAT and O_EXCL, anything that reappears at the path makes the open fail.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
}

}  // namespace sorbel::common
