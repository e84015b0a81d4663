/*
 * Does the path registry's file work with POSIX calls: finding the default file, reading it with a
 * size limit, stamping it for the cache, and writing it atomically. Both writers use
 * writeTemporary, which creates a fresh file beside the target with the right mode and flushes it.
 * replaceRegistryFile renames it over the target, while createRegistryFile links it to the target
 * name and drops the temporary name, so readers see the old file or a complete new one.
 */
#include "openvr/client/registry_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace sorbel::vrclient {

namespace fs = std::filesystem;

namespace {

// A temporary file beside the target, created exclusively: nothing planted there is written.
bool writeTemporary(const fs::path& target, const std::string& text, fs::path& temp, std::string& error, mode_t mode) {
    // Keeping the temporary file in the target's folder puts it on the same filesystem, which
    // rename and link need.
    std::string pattern = target.string() + ".tmpXXXXXX";
    const int fd = ::mkstemp(pattern.data());  // O_EXCL: never a file or link planted there
    if (fd < 0) {
        error = "cannot create a temporary file beside " + target.string() + ": " + std::strerror(errno);
        return false;
    }
    temp = pattern;
    // The mode is set before any byte is written; the loop resumes after partial writes and EINTR,
    // and a zero-byte write counts as failure rather than being retried.
    bool ok = ::fchmod(fd, mode) == 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // errno is saved before close can change it, so the reported reason is the failing write's or
    // fsync's.
    const int saved = errno;
    ::close(fd);
    if (!ok) {
        error = "cannot write " + temp.string() + ": " + std::strerror(saved);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

mode_t newFileMode() {
    // The process's umask, read back without changing it for other threads.
    mode_t mask = 022;
    // Parses the octal after "Umask:": a mask of 027 gives 0666 & ~027 = 0640, and without /proc
    // the assumed 022 gives 0644.
    if (std::ifstream status{"/proc/self/status"}) {
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("Umask:", 0) == 0) mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 0666 & ~mask;
}

}  // namespace

fs::path defaultPathRegistryFile() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return fs::path(config) / "openvr" / "openvrpaths.vrpath";
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / ".config" / "openvr" / "openvrpaths.vrpath";
    return {};
}

bool readBounded(const fs::path& file, std::string& text, std::string& error, bool& missing) {
    missing = false;
    // Non-blocking: opening a FIFO must not wait for a writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Only a nonexistent file or a path part that is not a folder counts as missing; other
        // failures, such as denied permission, are reported as unreadable.
        missing = errno == ENOENT || errno == ENOTDIR;
        error = missing ? "no path registry at " + file.string()
                        : "cannot read the path registry " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) error = "the path registry " + file.string() + " is not a regular file";
    text.clear();
    while (ok) {
        char chunk[8192];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read the path registry " + file.string() + ": " + std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else if (text.size() + static_cast<std::size_t>(n) > kMaxPathRegistryBytes) {
            error = "the path registry " + file.string() + " is larger than " + std::to_string(kMaxPathRegistryBytes) +
                    " bytes";
            ok = false;
        } else {
            text.append(chunk, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return ok;
}

FileStamp stampOf(const fs::path& file) {
    FileStamp stamp;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    // Times are folded into nanoseconds so an edit within the same second still changes the stamp;
    // ctime also moves on changes such as chmod.
    stamp.modified = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    stamp.changed = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
    return stamp;
}

bool replaceRegistryFile(const fs::path& target, const std::string& text, std::string& error) {
    fs::path temp;
    struct stat st {};
    // 07777 keeps the setuid, setgid and sticky bits with the permissions; a target that cannot be
    // stat'ed gets the mode of a new file.
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : newFileMode();
    if (!writeTemporary(target, text, temp, error, mode)) return false;
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        error = "cannot write " + target.string() + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

CreateResult createRegistryFile(const fs::path& file, const std::string& text, std::string& error) {
    fs::path temp;
    if (!writeTemporary(file, text, temp, error, newFileMode())) return CreateResult::Failed;
    // link() is atomic and fails where any name (a file, a link, a FIFO) is in the way.
    const int linked = ::link(temp.c_str(), file.c_str());
    const int saved = errno;
    ::unlink(temp.c_str());
    if (linked != 0) {
        if (saved == EEXIST) return CreateResult::Exists;
        error = "cannot create " + file.string() + ": " + std::strerror(saved);
        return CreateResult::Failed;
    }
    return CreateResult::Created;
}

}  // namespace sorbel::vrclient
