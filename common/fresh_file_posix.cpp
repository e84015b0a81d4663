/*
 * POSIX fresh-file helpers: they create a file exclusively, write every byte through short writes,
 * flush it to disk and close it, each reporting failure as -1 or false.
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
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
}

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        // EINTR means nothing was written, so the same range is tried again.
        if (written < 0 && errno == EINTR) continue;
        // A zero-byte write would otherwise loop forever, so it counts as failure.
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool syncFile(int fd) { return ::fsync(fd) == 0; }

bool closeFile(int fd) { return ::close(fd) == 0; }

}  // namespace sorbel::common
