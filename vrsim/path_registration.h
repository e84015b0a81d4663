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

}  // namespace sorbel::vrsim
