/*
 * POSIX checks for the path registration: liveness by signal 0 plus the /proc exe link, and file
 * identity and owner by lstat, which never follows a link.
 */
#include "vrsim/path_registration.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace sorbel::vrsim {

namespace fs = std::filesystem;

bool vrsimAlive(std::int64_t pid) {
    if (pid <= 0) return false;
    // EPERM means the process exists but is not ours to signal, so it still counts as alive.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    // A process id is soon reused: only a vrsim counts.
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    // A link that cannot be read leaves the process counted as a live vrsim.
    return ec || program.filename().string().rfind("vrsim", 0) == 0;
}

bool fileIdentity(const fs::path& file, std::uint64_t& device, std::uint64_t& inode) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    device = st.st_dev;
    inode = st.st_ino;
    return true;
}

bool ownedByAnotherUser(const fs::path& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && st.st_uid != ::geteuid();
}

}  // namespace sorbel::vrsim
