#pragma once

#include <cstddef>
#include <filesystem>

namespace sorbel::common {

// Creates `path` anew for writing, as a file of our own: whatever non-folder entry is there is
// removed first (a link is removed, never followed), and the file is created exclusively
// without following links, so a link planted there in the meantime makes this fail instead of
// sending the bytes where it points. Returns the descriptor (binary mode on Windows), or -1
// with errno set.
int createFreshFile(const std::filesystem::path& path, unsigned mode = 0666);

// All of `size` bytes to the descriptor, retrying short and interrupted writes; false on failure.
bool writeAll(int fd, const void* data, std::size_t size);
// Makes what was written durable.
bool syncFile(int fd);
// Closes the descriptor; false where the close reports an error (the data may be lost).
bool closeFile(int fd);

}  // namespace sorbel::common
