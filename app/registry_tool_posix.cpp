#include "app/registry_tool.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace sorbel::app {

namespace fs = std::filesystem;

namespace {

// Nobody but this user and the system can have put the entry there: it, and every folder above
// it, belongs to one of them and is writable by no one else (a sticky folder such as /tmp lets
// others add entries, but not replace ours). Links are judged as entries, not followed.
bool placedByUsOrTheSystem(const fs::path& path, std::string& why) {
    const uid_t me = ::geteuid();
    fs::path at = path;
    bool first = true;
    while (true) {
        struct stat entry {};
        if (::lstat(at.c_str(), &entry) != 0) {
            why = "cannot inspect " + at.string();
            return false;
        }
        if (entry.st_uid != me && entry.st_uid != 0) {
            why = at.string() + " belongs to another user";
            return false;
        }
        const bool othersWrite = !S_ISLNK(entry.st_mode) && (entry.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        const bool sticky = S_ISDIR(entry.st_mode) && (entry.st_mode & S_ISVTX) != 0;
        if (othersWrite && (first || !sticky)) {
            why = at.string() + " is writable by other users";
            return false;
        }
        first = false;
        if (at == at.root_path() || !at.has_parent_path()) return true;
        at = at.parent_path();
    }
}

// The way to the tool as the registry spells it, and where its links lead, are both safe.
bool trustworthy(const fs::path& tool, std::string& why) {
    std::error_code ec;
    const fs::path spelled = fs::absolute(tool, ec).lexically_normal();
    const fs::path real = fs::canonical(tool, ec);
    if (ec) {
        why = "cannot resolve " + tool.string();
        return false;
    }
    return placedByUsOrTheSystem(spelled, why) && placedByUsOrTheSystem(real, why);
}

}  // namespace

std::optional<bool> runRegistryTool(const fs::path& runtimeFolder, const std::string& verb, const fs::path& folder,
                                    std::string& note) {
    std::error_code ec;
    fs::path tool;
    // The runtime's launcher script sets up its libraries; the bare program is the fallback.
    for (const fs::path& candidate : {runtimeFolder / "bin" / "vrpathreg.sh", runtimeFolder / "bin" / "linux64" / "vrpathreg"}) {
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
            tool = candidate;
            break;
        }
    }
    if (tool.empty()) return std::nullopt;
    std::string why;
    if (!trustworthy(tool, why)) {
        note = "not running " + tool.string() + ": " + why;
        return std::nullopt;
    }
    tool = fs::canonical(tool, ec);
    std::string program = tool.string();
    std::string verbWord = verb;
    std::string folderWord = folder.string();
    std::vector<char*> argv{program.data(), verbWord.data(), folderWord.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        note = "cannot start " + program;
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            note = "lost " + program;
            return false;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        note = program + " failed";
        return false;
    }
    return true;
}

}  // namespace sorbel::app
