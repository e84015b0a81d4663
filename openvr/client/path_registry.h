#pragma once
// The runtime's path registry (openvrpaths.vrpath): where a client library finds the runtime,
// its config and log folders, and the driver folders registered beside the runtime's own.

#include <cstdint>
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
    // Set only in a registry vrsim wrote for its own run ("vrsim": {"pid", "client_socket"}):
    // the process that wrote it and where its client API listens.
    std::int64_t vrsimPid = 0;
    std::string vrsimClientSocket;
    // The file's other keys ("version", "jsonid", ...) as a JSON object's text, written back as
    // they were; empty for none.
    std::string otherKeys;
};

// A registry holds a few folder names; anything larger is not one.
inline constexpr std::uintmax_t kMaxPathRegistryBytes = 1024 * 1024;

// $VR_PATHREG_OVERRIDE, else openvr/openvrpaths.vrpath under $XDG_CONFIG_HOME, else under
// $HOME/.config (on Windows under %LOCALAPPDATA%); empty when none of them is set.
std::filesystem::path pathRegistryFile();

// Reads a registry: a regular file of at most kMaxPathRegistryBytes, opened without blocking
// (a FIFO or a device is refused, not waited on). nullopt and the reason when it is missing or
// not a registry; *missing (when given) says which of the two.
std::optional<PathRegistry> readPathRegistry(const std::filesystem::path& file, std::string& error,
                                             bool* missing = nullptr);

// The registry's text, as written.
std::string pathRegistryText(const PathRegistry& registry);

// Replaces a registry atomically (a temporary file of our own renamed over it), keeping its
// mode, and, where FILE is a link, the link: the file it points to is replaced.
bool writePathRegistry(const std::filesystem::path& file, const PathRegistry& registry, std::string& error);

// Creates a registry where none exists, whole or not at all; Exists leaves what is there alone.
enum class CreateResult { Created, Exists, Failed };
CreateResult createPathRegistry(const std::filesystem::path& file, const PathRegistry& registry, std::string& error);

// The three folders a client uses, after VR_OVERRIDE, VR_CONFIG_PATH and VR_LOG_PATH.
struct RuntimePaths {
    std::string runtime;
    std::string config;
    std::string log;
};
// False when no registry is needed nor found (the runtime's "path registry not found"); then
// *problem (when given) says why: no registry, or one that cannot be used. The registry is
// read again only when its file changed.
bool findRuntimePaths(RuntimePaths& paths, std::string* problem = nullptr);

// The registry a client finds ($VR_PATHREG_OVERRIDE and the rest), read again only when its
// file changed; nullopt when there is none or it cannot be used.
std::optional<PathRegistry> currentPathRegistry(std::string* problem = nullptr);
// How often currentPathRegistry read a file, in this copy of the library; for measurements.
std::uint64_t pathRegistryReads();

}  // namespace sorbel::vrclient
