#pragma once
// Whether the client library may load code from a runtime folder: a library that someone else
// can replace would run as this user inside every VR program.

#include <filesystem>
#include <string>

namespace sorbel::vrclient {

// Empty when the runtime's client library may be loaded; else why not. The library and each
// folder between it and the runtime folder (included) must belong to this user or root and be
// writable by nobody else; a folder above the runtime's may be shared only as /tmp is (sticky).
// On Windows, where files carry access lists instead, it answers empty.
std::string untrustedRuntimeReason(const std::filesystem::path& runtime, const std::filesystem::path& library);

}  // namespace sorbel::vrclient
