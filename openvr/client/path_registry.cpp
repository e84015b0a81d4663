/*
 * Turns the runtime's JSON path registry into a PathRegistry and back, and finds the folders a
 * client uses. readPathRegistry reads the file through readBounded. It keeps the four lists and
 * the vrsim entry, and stores every other key as JSON text that pathRegistryText merges back when
 * writing. currentPathRegistry puts a process-wide cache, keyed by the file's path and FileStamp,
 * between clients and the file. findRuntimePaths lets VR_OVERRIDE, VR_CONFIG_PATH and VR_LOG_PATH
 * win and fills the gaps from each list's first entry.
 */
#include "openvr/client/path_registry.h"
#include "openvr/client/registry_file.h"

#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

namespace sorbel::vrclient {

namespace fs = std::filesystem;

namespace {

// The keys readPathRegistry turns into fields; whatever else the file holds is kept in otherKeys.
constexpr const char* kKnownKeys[] = {"runtime", "config", "log", "external_drivers", "vrsim"};

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// A missing key or a non-array value gives an empty list, and non-string entries are dropped, so
// ["/a", 3] yields just "/a".
std::vector<std::string> stringList(const nlohmann::json& body, const char* key) {
    std::vector<std::string> out;
    const auto it = body.find(key);
    if (it == body.end() || !it->is_array()) return out;
    for (const auto& entry : *it)
        if (entry.is_string()) out.push_back(entry.get<std::string>());
    return out;
}

bool makeParent(const fs::path& file, std::string& error) {
    if (!file.has_parent_path()) return true;
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) {
        error = "cannot create " + file.parent_path().string() + ": " + ec.message();
        return false;
    }
    return true;
}

struct RegistryCache {
    std::mutex mutex;
    fs::path file;
    FileStamp stamp;
    std::optional<PathRegistry> registry;
    std::string problem;
    std::uint64_t reads = 0;
};

// Ends with the library that holds it: the runtime's client library is unloaded by the program's
// library, and a cache left behind then would hold memory nothing refers to.
RegistryCache& cache() {
    static RegistryCache instance;
    return instance;
}

}  // namespace

fs::path pathRegistryFile() {
    if (std::string override = variable("VR_PATHREG_OVERRIDE"); !override.empty()) return override;
    return defaultPathRegistryFile();
}

std::optional<PathRegistry> readPathRegistry(const fs::path& file, std::string& error, bool* missing) {
    std::string text;
    bool absent = false;
    const bool read = readBounded(file, text, error, absent);
    if (missing) *missing = absent;
    if (!read) return std::nullopt;
    // Parsed without exceptions: malformed text comes back as a discarded value instead of
    // throwing.
    const auto body = nlohmann::json::parse(text, nullptr, false);
    if (body.is_discarded()) {
        error = "the path registry " + file.string() + " is not valid JSON";
        return std::nullopt;
    }
    if (!body.is_object()) {
        error = "the path registry " + file.string() + " is not a JSON object";
        return std::nullopt;
    }
    PathRegistry registry;
    registry.runtime = stringList(body, "runtime");
    registry.config = stringList(body, "config");
    registry.log = stringList(body, "log");
    registry.externalDrivers = stringList(body, "external_drivers");
    // vrsim is taken only as an object, and each member only with the right type; otherwise the
    // defaults 0 and empty remain.
    if (const auto vrsim = body.find("vrsim"); vrsim != body.end() && vrsim->is_object()) {
        if (const auto pid = vrsim->find("pid"); pid != vrsim->end() && pid->is_number_integer())
            registry.vrsimPid = pid->get<std::int64_t>();
        if (const auto socket = vrsim->find("client_socket"); socket != vrsim->end() && socket->is_string())
            registry.vrsimClientSocket = socket->get<std::string>();
    }
    // E.g. {"version":1,"runtime":["/rt"],"jsonid":"x"} leaves version and jsonid here; a file
    // with only known keys leaves otherKeys empty.
    nlohmann::json others = body;
    for (const char* key : kKnownKeys) others.erase(key);
    if (!others.empty()) registry.otherKeys = others.dump();
    return registry;
}

std::string pathRegistryText(const PathRegistry& registry) {
    nlohmann::json body = nlohmann::json::object();
    // Starting from the preserved keys lets unknown entries survive a read-modify-write; text that
    // does not parse to an object is ignored.
    if (!registry.otherKeys.empty()) {
        const auto others = nlohmann::json::parse(registry.otherKeys, nullptr, false);
        if (others.is_object()) body = others;
    }
    // runtime, config and log are always written, even as empty arrays, while external_drivers and
    // vrsim appear only when they carry something.
    if (!body.contains("version")) body["version"] = 1;
    body["runtime"] = registry.runtime;
    body["config"] = registry.config;
    body["log"] = registry.log;
    if (!registry.externalDrivers.empty()) body["external_drivers"] = registry.externalDrivers;
    if (registry.vrsimPid != 0 || !registry.vrsimClientSocket.empty())
        body["vrsim"] = {{"pid", registry.vrsimPid}, {"client_socket", registry.vrsimClientSocket}};
    return body.dump(1, '\t') + "\n";
}

bool writePathRegistry(const fs::path& file, const PathRegistry& registry, std::string& error) {
    std::error_code ec;
    fs::path target = file;
    // A link stays a link: the file it names is the one replaced.
    if (fs::is_symlink(file, ec)) {
        target = fs::weakly_canonical(file, ec);
        if (ec) {
            error = "cannot follow the link " + file.string() + ": " + ec.message();
            return false;
        }
    }
    if (!makeParent(target, error)) return false;
    return replaceRegistryFile(target, pathRegistryText(registry), error);
}

CreateResult createPathRegistry(const fs::path& file, const PathRegistry& registry, std::string& error) {
    if (!makeParent(file, error)) return CreateResult::Failed;
    return createRegistryFile(file, pathRegistryText(registry), error);
}

std::optional<PathRegistry> currentPathRegistry(std::string* problem) {
    const fs::path file = pathRegistryFile();
    if (file.empty()) {
        if (problem) *problem = "no path registry: neither VR_PATHREG_OVERRIDE nor a configuration folder is set";
        return std::nullopt;
    }
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    const FileStamp stamp = stampOf(file);
    // Rereads when the override switched files, when the file is absent, or when any stamp field
    // moved; otherwise the cached result is returned, including a cached failure and its reason.
    if (file != c.file || !stamp.exists || stamp != c.stamp) {
        c.file = file;
        c.stamp = stamp;
        c.registry = readPathRegistry(file, c.problem);
        ++c.reads;
        // A missing file is asked again next time: it costs nothing to look.
        if (!stamp.exists) c.stamp = FileStamp{};
    }
    // The reason is handed out only for a failed result; a successful read leaves *problem
    // untouched.
    if (problem && !c.registry) *problem = c.problem;
    return c.registry;
}

std::uint64_t pathRegistryReads() {
    auto& c = cache();
    std::lock_guard lock(c.mutex);
    return c.reads;
}

bool findRuntimePaths(RuntimePaths& paths, std::string* problem) {
    paths.runtime = variable("VR_OVERRIDE");
    paths.config = variable("VR_CONFIG_PATH");
    paths.log = variable("VR_LOG_PATH");
    // With all three variables set no registry is read, so a missing or broken file does not
    // matter.
    if (!paths.runtime.empty() && !paths.config.empty() && !paths.log.empty()) return true;
    const auto registry = currentPathRegistry(problem);
    if (!registry) return false;
    auto first = [](const std::vector<std::string>& list) { return list.empty() ? std::string() : list.front(); };
    // Otherwise the registry must be readable even if only one variable is missing: with
    // VR_OVERRIDE=/rt alone, runtime stays /rt and config and log come from each list's first
    // entry, an empty list giving an empty string.
    if (paths.runtime.empty()) paths.runtime = first(registry->runtime);
    if (paths.config.empty()) paths.config = first(registry->config);
    if (paths.log.empty()) paths.log = first(registry->log);
    return true;
}

}  // namespace sorbel::vrclient
