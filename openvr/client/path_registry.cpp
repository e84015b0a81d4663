#include "openvr/client/path_registry.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>

#include <nlohmann/json.hpp>

namespace sorbel::vrclient {

namespace fs = std::filesystem;

namespace {

constexpr const char* kKnownKeys[] = {"runtime", "config", "log", "external_drivers", "vrsim"};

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

// Reads at most kMaxPathRegistryBytes of a regular file; false and the reason otherwise.
#ifdef _WIN32
bool readBounded(const fs::path& file, std::string& text, std::string& error, bool& missing) {
    missing = false;
    const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        error = missing ? "no path registry at " + file.string()
                        : "cannot read the path registry " + file.string() + " (error " + std::to_string(code) + ")";
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool regular = ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info) &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    bool ok = regular;
    if (!regular) error = "the path registry " + file.string() + " is not a regular file";
    text.clear();
    while (ok) {
        char chunk[8192];
        DWORD n = 0;
        if (!::ReadFile(handle, chunk, sizeof chunk, &n, nullptr)) {
            error = "cannot read the path registry " + file.string();
            ok = false;
        } else if (n == 0) {
            break;
        } else if (text.size() + n > kMaxPathRegistryBytes) {
            error = "the path registry " + file.string() + " is larger than " + std::to_string(kMaxPathRegistryBytes) +
                    " bytes";
            ok = false;
        } else {
            text.append(chunk, n);
        }
    }
    ::CloseHandle(handle);
    return ok;
}
#else
bool readBounded(const fs::path& file, std::string& text, std::string& error, bool& missing) {
    missing = false;
    // Non-blocking: opening a FIFO must not wait for a writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        missing = errno == ENOENT || errno == ENOTDIR;
        error = missing ? "no path registry at " + file.string()
                        : "cannot read the path registry " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) error = "the path registry " + file.string() + " is not a regular file";
    text.clear();
    while (ok) {
        char chunk[8192];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read the path registry " + file.string() + ": " + std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else if (text.size() + static_cast<std::size_t>(n) > kMaxPathRegistryBytes) {
            error = "the path registry " + file.string() + " is larger than " + std::to_string(kMaxPathRegistryBytes) +
                    " bytes";
            ok = false;
        } else {
            text.append(chunk, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return ok;
}
#endif

// What tells one version of a file from the next without reading it.
struct FileStamp {
    bool exists = false;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified = 0, changed = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const fs::path& file) {
    FileStamp stamp;
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return stamp;
    stamp.exists = true;
    stamp.size = (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    stamp.modified = static_cast<std::int64_t>((std::uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                               data.ftLastWriteTime.dwLowDateTime);
    stamp.changed = static_cast<std::int64_t>((std::uint64_t(data.ftCreationTime.dwHighDateTime) << 32) |
                                              data.ftCreationTime.dwLowDateTime);
#else
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.modified = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    stamp.changed = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
#endif
    return stamp;
}

// A temporary file beside the target, created exclusively: nothing planted there is written.
#ifdef _WIN32
bool writeTemporary(const fs::path& target, const std::string& text, fs::path& temp, std::string& error) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp = target;
        temp += L".tmp" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(random());
        const HANDLE handle =
            ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_FILE_EXISTS) continue;
            error = "cannot create " + temp.string() + " (error " + std::to_string(::GetLastError()) + ")";
            return false;
        }
        DWORD written = 0;
        const bool ok = ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                        written == text.size() && ::FlushFileBuffers(handle);
        ::CloseHandle(handle);
        if (!ok) {
            error = "cannot write " + temp.string();
            ::DeleteFileW(temp.c_str());
            return false;
        }
        return true;
    }
    error = "cannot create a temporary file beside " + target.string();
    return false;
}
#else
bool writeTemporary(const fs::path& target, const std::string& text, fs::path& temp, std::string& error, mode_t mode) {
    std::string pattern = target.string() + ".tmpXXXXXX";
    const int fd = ::mkstemp(pattern.data());  // O_EXCL: never a file or link planted there
    if (fd < 0) {
        error = "cannot create a temporary file beside " + target.string() + ": " + std::strerror(errno);
        return false;
    }
    temp = pattern;
    bool ok = ::fchmod(fd, mode) == 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    if (!ok) {
        error = "cannot write " + temp.string() + ": " + std::strerror(saved);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

mode_t newFileMode() {
    // The process's umask, read back without changing it for other threads.
    mode_t mask = 022;
    if (std::ifstream status{"/proc/self/status"}) {
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("Umask:", 0) == 0) mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 0666 & ~mask;
}
#endif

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

std::optional<PathRegistry> readPathRegistry(const fs::path& file, std::string& error, bool* missing) {
    std::string text;
    bool absent = false;
    const bool read = readBounded(file, text, error, absent);
    if (missing) *missing = absent;
    if (!read) return std::nullopt;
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
    if (const auto vrsim = body.find("vrsim"); vrsim != body.end() && vrsim->is_object()) {
        if (const auto pid = vrsim->find("pid"); pid != vrsim->end() && pid->is_number_integer())
            registry.vrsimPid = pid->get<std::int64_t>();
        if (const auto socket = vrsim->find("client_socket"); socket != vrsim->end() && socket->is_string())
            registry.vrsimClientSocket = socket->get<std::string>();
    }
    nlohmann::json others = body;
    for (const char* key : kKnownKeys) others.erase(key);
    if (!others.empty()) registry.otherKeys = others.dump();
    return registry;
}

std::string pathRegistryText(const PathRegistry& registry) {
    nlohmann::json body = nlohmann::json::object();
    if (!registry.otherKeys.empty()) {
        const auto others = nlohmann::json::parse(registry.otherKeys, nullptr, false);
        if (others.is_object()) body = others;
    }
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
    fs::path temp;
#ifdef _WIN32
    if (!writeTemporary(target, pathRegistryText(registry), temp, error)) return false;
    if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = "cannot write " + target.string() + " (error " + std::to_string(::GetLastError()) + ")";
        ::DeleteFileW(temp.c_str());
        return false;
    }
#else
    struct stat st {};
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : newFileMode();
    if (!writeTemporary(target, pathRegistryText(registry), temp, error, mode)) return false;
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        error = "cannot write " + target.string() + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
#endif
    return true;
}

CreateResult createPathRegistry(const fs::path& file, const PathRegistry& registry, std::string& error) {
    if (!makeParent(file, error)) return CreateResult::Failed;
    fs::path temp;
#ifdef _WIN32
    if (!writeTemporary(file, pathRegistryText(registry), temp, error)) return CreateResult::Failed;
    // Without MOVEFILE_REPLACE_EXISTING the move fails where anything is in the way.
    if (!::MoveFileExW(temp.c_str(), file.c_str(), 0)) {
        const DWORD code = ::GetLastError();
        ::DeleteFileW(temp.c_str());
        if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS || code == ERROR_ACCESS_DENIED)
            return fs::exists(file) ? CreateResult::Exists : (error = "cannot create " + file.string(), CreateResult::Failed);
        error = "cannot create " + file.string() + " (error " + std::to_string(code) + ")";
        return CreateResult::Failed;
    }
#else
    if (!writeTemporary(file, pathRegistryText(registry), temp, error, newFileMode())) return CreateResult::Failed;
    // link() is atomic and fails where any name (a file, a link, a FIFO) is in the way.
    const int linked = ::link(temp.c_str(), file.c_str());
    const int saved = errno;
    ::unlink(temp.c_str());
    if (linked != 0) {
        if (saved == EEXIST) return CreateResult::Exists;
        error = "cannot create " + file.string() + ": " + std::strerror(saved);
        return CreateResult::Failed;
    }
#endif
    return CreateResult::Created;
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
    if (file != c.file || !stamp.exists || stamp != c.stamp) {
        c.file = file;
        c.stamp = stamp;
        c.registry = readPathRegistry(file, c.problem);
        ++c.reads;
        // A missing file is asked again next time: it costs nothing to look.
        if (!stamp.exists) c.stamp = FileStamp{};
    }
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
    if (!paths.runtime.empty() && !paths.config.empty() && !paths.log.empty()) return true;
    const auto registry = currentPathRegistry(problem);
    if (!registry) return false;
    auto first = [](const std::vector<std::string>& list) { return list.empty() ? std::string() : list.front(); };
    if (paths.runtime.empty()) paths.runtime = first(registry->runtime);
    if (paths.config.empty()) paths.config = first(registry->config);
    if (paths.log.empty()) paths.log = first(registry->log);
    return true;
}

}  // namespace sorbel::vrclient
