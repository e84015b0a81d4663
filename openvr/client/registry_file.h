#pragma once
// The path registry's file on the platform's own calls (registry_file_posix.cpp,
// registry_file_win32.cpp): where it lies, reading it bounded, telling versions apart and
// replacing or creating it atomically. For path_registry.cpp only.

#include <cstdint>
#include <filesystem>
#include <string>

#include "openvr/client/path_registry.h"

namespace sorbel::vrclient {

// The registry's file when no override names one: under $XDG_CONFIG_HOME (else ~/.config), on
// Windows under %LOCALAPPDATA%; empty when the variables say nothing.
std::filesystem::path defaultPathRegistryFile();

// Reads at most kMaxPathRegistryBytes of a regular file; false and the reason otherwise.
bool readBounded(const std::filesystem::path& file, std::string& text, std::string& error, bool& missing);

// What tells one version of a file from the next without reading it.
struct FileStamp {
    bool exists = false;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified = 0, changed = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp stampOf(const std::filesystem::path& file);

// Puts `text` in place of `target` at once, through a temporary file beside it; the file keeps
// its mode (a new one takes the process's umask).
bool replaceRegistryFile(const std::filesystem::path& target, const std::string& text, std::string& error);
// The same for a file that must not be there yet: Exists where any name is in the way.
CreateResult createRegistryFile(const std::filesystem::path& file, const std::string& text, std::string& error);

}  // namespace sorbel::vrclient
