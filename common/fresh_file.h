#pragma once

#include <filesystem>

namespace sorbel::common {

// Creates `path` anew for writing, as a file of our own: whatever non-folder entry is there is
// removed first (a link is removed, never followed), and the file is created exclusively
// without following links, so a link planted there in the meantime makes this fail instead of
// sending the bytes where it points. Returns the descriptor, or -1 with errno set.
int createFreshFile(const std::filesystem::path& path, unsigned mode = 0666);

}  // namespace sorbel::common
