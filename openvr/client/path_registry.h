#pragma once
// The runtime's path registry (openvrpaths.vrpath): where a client library finds the runtime,
// its config and log folders, and the driver folders registered beside the runtime's own.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sorbel::vrclient {

struct PathRegistry {
    std::vector<std::string> runtime;
    std::vector<std::string> config;
    std::vector<std::string> log;
    std::vector<std::string> externalDrivers;
};

// $VR_PATHREG_OVERRIDE, else openvr/openvrpaths.vrpath under $XDG_CONFIG_HOME, else under
// $HOME/.config (on Windows under %LOCALAPPDATA%); empty when none of them is set.
std::filesystem::path pathRegistryFile();

// Reads a registry; nullopt (and the reason) when it is missing or not one.
std::optional<PathRegistry> readPathRegistry(const std::filesystem::path& file, std::string& error);

// Writes a registry atomically (a temporary file renamed over it).
bool writePathRegistry(const std::filesystem::path& file, const PathRegistry& registry, std::string& error);

// The three folders a client uses, after VR_OVERRIDE, VR_CONFIG_PATH and VR_LOG_PATH.
struct RuntimePaths {
    std::string runtime;
    std::string config;
    std::string log;
};
// False when no registry is needed nor found (the runtime's "path registry not found").
bool findRuntimePaths(RuntimePaths& paths);

}  // namespace sorbel::vrclient
