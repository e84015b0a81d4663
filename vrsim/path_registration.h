#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sorbel::vrsim {

// The path registry vrsim writes for its own run (--pathreg FILE), naming it the runtime and
// saying where its client API listens. The registry may be the real runtime's own file, so
// vrsim never loses one it did not write: FILE is created only where nothing is, or replaces a
// registry that an earlier vrsim left behind (ended before it could remove it); anything else
// there is refused and left as it is. At exit FILE is removed, unless someone changed it since.
class PathRegistration {
public:
    PathRegistration() = default;
    ~PathRegistration() { remove(); }
    PathRegistration(const PathRegistration&) = delete;
    PathRegistration& operator=(const PathRegistration&) = delete;

    bool write(const std::filesystem::path& file, const std::filesystem::path& runtimeFolder,
               const std::vector<std::string>& externalDrivers, const std::string& clientSocket, std::string& error);
    void remove();
    const std::filesystem::path& file() const { return file_; }

private:
    // Why FILE may not be replaced; empty for a leftover of an earlier vrsim.
    std::string refusal(std::int64_t& leftoverPid) const;

    std::filesystem::path file_;
    std::string text_;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    bool written_ = false;
};

// What the registration asks of the system, in path_registration_posix.cpp and _win32.cpp.
// Whether the vrsim of process `pid` still runs (ids are soon reused: on Linux only a vrsim
// counts).
bool vrsimAlive(std::int64_t pid);
// The file's identity without following a link; false when nothing regular is there. Windows
// gives none (0, 0), so a change there is seen by content alone.
bool fileIdentity(const std::filesystem::path& file, std::uint64_t& device, std::uint64_t& inode);
// Whether another user owns the file (never on Windows, where the user's profile keeps it).
bool ownedByAnotherUser(const std::filesystem::path& file);

}  // namespace sorbel::vrsim
