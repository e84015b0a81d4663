#pragma once

#include <filesystem>
#include <string>

namespace sorbel::driver {

// The absolute folder of the driver library file; the current directory when the library's
// path cannot be had; empty when neither can. UTF-8.
std::string getDriverDirectory();

// A relative path taken from the driver's folder: canonical when it exists, else as joined.
std::string resolveRelativeToDriver(const std::string& relativePath);

// Paths in the driver's strings are UTF-8 on every platform (the runtime's settings are); these
// convert them to and from the file system's own form without the process's code page.
std::filesystem::path pathFromUtf8(const std::string& text);
std::string utf8FromPath(const std::filesystem::path& path);

}  // namespace sorbel::driver
