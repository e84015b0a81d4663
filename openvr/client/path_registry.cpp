#include "openvr/client/path_registry.h"

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace sorbel::vrclient {

namespace fs = std::filesystem;

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::vector<std::string> stringList(const nlohmann::json& body, const char* key) {
    std::vector<std::string> out;
    const auto it = body.find(key);
    if (it == body.end() || !it->is_array()) return out;
    for (const auto& entry : *it)
        if (entry.is_string()) out.push_back(entry.get<std::string>());
    return out;
}

}  // namespace

fs::path pathRegistryFile() {
    if (std::string override = variable("VR_PATHREG_OVERRIDE"); !override.empty()) return override;
#ifdef _WIN32
    if (const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA"); local && *local)
        return fs::path(local) / "openvr" / "openvrpaths.vrpath";
    return {};
#endif
    if (std::string config = variable("XDG_CONFIG_HOME"); !config.empty())
        return fs::path(config) / "openvr" / "openvrpaths.vrpath";
    if (std::string home = variable("HOME"); !home.empty())
        return fs::path(home) / ".config" / "openvr" / "openvrpaths.vrpath";
    return {};
}

std::optional<PathRegistry> readPathRegistry(const fs::path& file, std::string& error) {
    std::ifstream in(file);
    if (!in) {
        error = "no path registry at " + file.string();
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    const auto body = nlohmann::json::parse(text.str(), nullptr, false);
    if (!body.is_object()) {
        error = file.string() + " is not a path registry";
        return std::nullopt;
    }
    PathRegistry registry;
    registry.runtime = stringList(body, "runtime");
    registry.config = stringList(body, "config");
    registry.log = stringList(body, "log");
    registry.externalDrivers = stringList(body, "external_drivers");
    return registry;
}

bool writePathRegistry(const fs::path& file, const PathRegistry& registry, std::string& error) {
    nlohmann::json body = {{"version", 1},
                           {"runtime", registry.runtime},
                           {"config", registry.config},
                           {"log", registry.log}};
    if (!registry.externalDrivers.empty()) body["external_drivers"] = registry.externalDrivers;
    std::error_code ec;
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    const fs::path temp = file.string() + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::trunc | std::ios::binary);
        out << body.dump(1, '\t') << '\n';
        if (!out.flush()) {
            error = "cannot write " + temp.string();
            fs::remove(temp, ec);
            return false;
        }
    }
    fs::rename(temp, file, ec);
    if (ec) {
        error = "cannot write " + file.string() + ": " + ec.message();
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

bool findRuntimePaths(RuntimePaths& paths) {
    paths.runtime = variable("VR_OVERRIDE");
    paths.config = variable("VR_CONFIG_PATH");
    paths.log = variable("VR_LOG_PATH");
    if (!paths.runtime.empty() && !paths.config.empty() && !paths.log.empty()) return true;
    const fs::path file = pathRegistryFile();
    if (file.empty()) return false;
    std::string error;
    const auto registry = readPathRegistry(file, error);
    if (!registry) return false;
    auto first = [](const std::vector<std::string>& list) { return list.empty() ? std::string() : list.front(); };
    if (paths.runtime.empty()) paths.runtime = first(registry->runtime);
    if (paths.config.empty()) paths.config = first(registry->config);
    if (paths.log.empty()) paths.log = first(registry->log);
    return true;
}

}  // namespace sorbel::vrclient
