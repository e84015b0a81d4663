/*
 * Windows file access for the path registry. It finds the registry under LOCALAPPDATA, reads it
 * with a size cap, and takes a size and time stamp without opening it. It writes by first filling
 * a uniquely named temporary file beside the target and then moving that file into place.
 * Replacing moves with MOVEFILE_REPLACE_EXISTING, while creating moves without it, so an existing
 * file is reported instead of overwritten. Once the temporary file exists, each failure path
 * deletes it.
 */
#include "openvr/client/registry_file.h"

#include <windows.h>

#include <cstdlib>
#include <random>

namespace sorbel::vrclient {

namespace fs = std::filesystem;

namespace {

// A temporary file beside the target, created exclusively: nothing planted there is written.
bool writeTemporary(const fs::path& target, const std::string& text, fs::path& temp, std::string& error) {
    // One random_device draws a fresh suffix on each attempt. Together with the process id, a
    // clash needs a file of exactly that name to exist already, and each clash retries, up to 16
    // times.
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp = target;
        // For a target openvrpaths.vrpath, process 4120 and a draw of 2891734, the temporary is
        // openvrpaths.vrpath.tmp4120-2891734 in the same folder.
        temp += L".tmp" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(random());
        // CREATE_NEW fails on an existing name instead of opening it, and share mode 0 keeps other
        // handles off the file while it is written.
        const HANDLE handle =
            ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            // Only a name clash retries; any other error ends the whole call at once.
            if (::GetLastError() == ERROR_FILE_EXISTS) continue;
            error = "cannot create " + temp.string() + " (error " + std::to_string(::GetLastError()) + ")";
            return false;
        }
        DWORD written = 0;
        // A short write counts as failure, and the flush must succeed too, so a partly written
        // temporary is deleted instead of being moved over the target.
        const bool ok = ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                        written == text.size() && ::FlushFileBuffers(handle);
        ::CloseHandle(handle);
        if (!ok) {
            error = "cannot write " + temp.string();
            ::DeleteFileW(temp.c_str());
            return false;
        }
        return true;
    }
    // Reached only after 16 name clashes in a row.
    error = "cannot create a temporary file beside " + target.string();
    return false;
}

}  // namespace

fs::path defaultPathRegistryFile() {
    // An unset or empty LOCALAPPDATA yields an empty path, never one relative to the working
    // directory.
    if (const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA"); local && *local)
        return fs::path(local) / "openvr" / "openvrpaths.vrpath";
    return {};
}

bool readBounded(const fs::path& file, std::string& text, std::string& error, bool& missing) {
    missing = false;
    // Other processes may still open, write, rename or delete the file while this handle is held.
    const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        // missing is true only when the file or a folder on its path does not exist, so callers
        // can tell an absent registry from one that cannot be read.
        missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        error = missing ? "no path registry at " + file.string()
                        : "cannot read the path registry " + file.string() + " (error " + std::to_string(code) + ")";
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // Only a disk file that is not a directory is read; pipes, devices and folders fail here.
    const bool regular = ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info) &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    bool ok = regular;
    if (!regular) error = "the path registry " + file.string() + " is not a regular file";
    text.clear();
    // The size check runs before appending, so text never grows past kMaxPathRegistryBytes. With a
    // cap of 10000, a first chunk of 8192 bytes is kept, and a second of 8192 fails because 16384
    // exceeds the cap.
    while (ok) {
        char chunk[8192];
        DWORD n = 0;
        if (!::ReadFile(handle, chunk, sizeof chunk, &n, nullptr)) {
            error = "cannot read the path registry " + file.string();
            ok = false;
        } else if (n == 0) {
            break;
        } else if (text.size() + n > kMaxPathRegistryBytes) {
            error = "the path registry " + file.string() + " is larger than " + std::to_string(kMaxPathRegistryBytes) +
                    " bytes";
            ok = false;
        } else {
            text.append(chunk, n);
        }
    }
    ::CloseHandle(handle);
    return ok;
}

// If the attributes cannot be read, the stamp comes back exactly as default-constructed.
FileStamp stampOf(const fs::path& file) {
    FileStamp stamp;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return stamp;
    stamp.exists = true;
    // Joins the two 32-bit halves: high 1 and low 5 give 4294967301.
    stamp.size = (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    stamp.modified = static_cast<std::int64_t>((std::uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                               data.ftLastWriteTime.dwLowDateTime);
    // changed is filled from the creation time, not from a last-change time.
    stamp.changed = static_cast<std::int64_t>((std::uint64_t(data.ftCreationTime.dwHighDateTime) << 32) |
                                              data.ftCreationTime.dwLowDateTime);
    return stamp;
}

bool replaceRegistryFile(const fs::path& target, const std::string& text, std::string& error) {
    fs::path temp;
    if (!writeTemporary(target, text, temp, error)) return false;
    // MOVEFILE_REPLACE_EXISTING lets the fully written temporary take the target's name whether or
    // not a target exists.
    if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = "cannot write " + target.string() + " (error " + std::to_string(::GetLastError()) + ")";
        ::DeleteFileW(temp.c_str());
        return false;
    }
    return true;
}

CreateResult createRegistryFile(const fs::path& file, const std::string& text, std::string& error) {
    fs::path temp;
    if (!writeTemporary(file, text, temp, error)) return CreateResult::Failed;
    // Without MOVEFILE_REPLACE_EXISTING the move fails where anything is in the way.
    if (!::MoveFileExW(temp.c_str(), file.c_str(), 0)) {
        const DWORD code = ::GetLastError();
        ::DeleteFileW(temp.c_str());
        // These codes count as Exists only if something is at the path after the failed move;
        // otherwise they are a plain failure with its own message.
        if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS || code == ERROR_ACCESS_DENIED)
            return fs::exists(file) ? CreateResult::Exists : (error = "cannot create " + file.string(), CreateResult::Failed);
        error = "cannot create " + file.string() + " (error " + std::to_string(code) + ")";
        return CreateResult::Failed;
    }
    return CreateResult::Created;
}

}  // namespace sorbel::vrclient
