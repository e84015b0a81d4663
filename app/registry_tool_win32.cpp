#include "app/registry_tool.h"

namespace sorbel::app {

// Whether a runtime's folder could hold a program of another user's is not something its path
// can tell on Windows (the runtime's library folders are often writable by every user there),
// so its tool is never run: the registry is edited the way the tool edits it.
std::optional<bool> runRegistryTool(const std::filesystem::path&, const std::string&, const std::filesystem::path&,
                                    std::string&) {
    return std::nullopt;
}

}  // namespace sorbel::app
