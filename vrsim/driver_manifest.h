#pragma once
// What a driver folder says about its driver: its name and where its library lies.

#include <filesystem>
#include <optional>
#include <string>

namespace sorbel::vrsim {

// The "name" of <folder>/driver.vrdrivermanifest; nullopt when there is no readable manifest with one.
std::optional<std::string> readDriverName(const std::filesystem::path& folder);
// Letters, digits, '_' and '-' only: the name becomes part of a file name.
bool isPlainDriverName(const std::string& name);
// <folder>/bin/linux64/driver_NAME.so, or <folder>/bin/win64/driver_NAME.dll on Windows.
std::filesystem::path driverLibraryPath(const std::filesystem::path& folder, const std::string& name);

}  // namespace sorbel::vrsim
