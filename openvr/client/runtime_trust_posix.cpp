#include "openvr/client/runtime_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sorbel::vrclient {

namespace fs = std::filesystem;

namespace {

std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Empty when others cannot replace what lies at path; `shared` allows a sticky folder.
std::string checkOne(const fs::path& path, bool shared) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return path.string() + ": " + std::strerror(errno);
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return path.string() + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & 022) != 0 && !(shared && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)))
        return path.string() + " may be written by others (mode " + modeText(st.st_mode) + ")";
    return {};
}

}  // namespace

std::string untrustedRuntimeReason(const fs::path& runtime, const fs::path& library) {
    std::error_code ec;
    const fs::path root = fs::canonical(runtime, ec);
    if (ec) return runtime.string() + ": " + ec.message();
    const fs::path file = fs::canonical(library, ec);
    if (ec) return library.string() + ": " + ec.message();
    // The library and its folders up to the runtime folder: nobody else may write them.
    fs::path at = file;
    bool inside = true;
    for (;;) {
        if (std::string why = checkOne(at, !inside); !why.empty()) return why;
        if (at == root) inside = false;
        if (at == at.parent_path()) break;
        at = at.parent_path();
    }
    return {};
}

}  // namespace sorbel::vrclient
