/*
 * Windows checks for the registration: liveness from the process exit code, no file identity
 * beyond being a regular file, and no owner check.
 */
#include "vrsim/path_registration.h"

#include <windows.h>

namespace sorbel::vrsim {

namespace fs = std::filesystem;

bool vrsimAlive(std::int64_t pid) {
    if (pid <= 0) return false;
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // A process that exists but denies access is taken as alive.
    if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool alive = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    ::CloseHandle(process);
    return alive;
}

bool fileIdentity(const fs::path& file, std::uint64_t& device, std::uint64_t& inode) {
    std::error_code ec;
    device = inode = 0;
    return fs::symlink_status(file, ec).type() == fs::file_type::regular;
}

bool ownedByAnotherUser(const fs::path&) { return false; }

}  // namespace sorbel::vrsim
