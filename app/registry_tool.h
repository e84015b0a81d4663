#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace sorbel::app {

// Runs the runtime's own `vrpathreg VERB FOLDER`, and waits for it. nullopt when the tool is
// not there, or when it lies where someone other than this user (or the system) could have
// put a program of theirs (`note` says so): such a tool is never run. Otherwise whether it
// ended with status 0.
std::optional<bool> runRegistryTool(const std::filesystem::path& runtimeFolder, const std::string& verb,
                                    const std::filesystem::path& folder, std::string& note);

}  // namespace sorbel::app
