/*
 * Reads a driver folder's manifest name, checks that the name can go into a file name, and builds
 * the path of the driver's library from it.
 */
#include "vrsim/driver_manifest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "openvr/client/shared_library.h"

namespace sorbel::vrsim {

std::optional<std::string> readDriverName(const std::filesystem::path& folder) {
    std::ifstream in(folder / "driver.vrdrivermanifest", std::ios::binary);
    // With exceptions off, a missing file gives null and malformed JSON a discarded value; neither
    // is an object, so both end in nullopt.
    const auto manifest = in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json();
    if (!manifest.is_object() || !manifest.contains("name") || !manifest["name"].is_string()) return std::nullopt;
    return manifest["name"].get<std::string>();
}

bool isPlainDriverName(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        // The cast keeps chars above 127 from reaching isalnum as negative values.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

std::filesystem::path driverLibraryPath(const std::filesystem::path& folder, const std::string& name) {
    return folder / "bin" / vrclient::kPlatformBinFolder / vrclient::driverLibraryName(name);
}

}  // namespace sorbel::vrsim
