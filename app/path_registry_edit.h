#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sorbel::app {

// Whether a registry's "external_drivers" entries name this folder (the same folder however
// it was spelled).
bool listsDriverFolder(const std::vector<std::string>& entries, const std::filesystem::path& folder);

// Adds the folder to the path registry's "external_drivers" (or removes every entry naming it),
// as `vrpathreg adddriver` and `removedriver` do. The registry stays the user's: its other keys
// and their order, and the file's permissions, are kept, and it is replaced atomically, so a
// failure leaves the old file whole. False with the reason when it cannot be read or written.
bool editExternalDrivers(const std::filesystem::path& registryFile, const std::filesystem::path& folder, bool add,
                         std::string& error);

}  // namespace sorbel::app
