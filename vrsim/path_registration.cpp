/*
 * Writes the path registry for this run and removes it at exit, without destroying a file that
 * someone else owns. write fills a registry with the runtime folder, the file's own folder as
 * config and log folder, the external drivers, this process id and the client socket, then creates
 * the file. When a file is already there, refusal decides whether it is the leftover of an ended
 * vrsim that may be overwritten. After writing, the file's text and identity are kept, so remove
 * deletes it only while both still match.
 */
#include "vrsim/path_registration.h"

#include <fstream>
#include <sstream>

#include "common/own_process.h"
#include "openvr/client/path_registry.h"
#include "vrsim/vrsim_log.h"

namespace sorbel::vrsim {

namespace fs = std::filesystem;
namespace vrclient = sorbel::vrclient;

namespace {

// Appended to every refusal message, so the user learns how to avoid the clash.
constexpr const char* kAdvice =
    "; vrsim leaves it as it is. Give --pathreg a file that does not exist: vrsim creates it and removes it at exit";

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, which then
// never matches the written text.
std::string contentOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Checks in order: not a link, a regular file, owned by this user, a readable registry, written by
// vrsim (pid not 0), and no other vrsim still alive; the first check that fails gives the reason.
std::string PathRegistration::refusal(std::int64_t& leftoverPid) const {
    const std::string name = file_.string();
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(file_, ec);
    if (fs::is_symlink(status)) return "the path registry " + name + " is a link" + kAdvice;
    if (!fs::is_regular_file(status)) return name + " is not a regular file" + kAdvice;
    if (ownedByAnotherUser(file_)) return "the path registry " + name + " belongs to another user" + kAdvice;
    std::string why;
    const auto existing = vrclient::readPathRegistry(file_, why);
    if (!existing) return why + kAdvice;
    if (existing->vrsimPid == 0) return "the path registry " + name + " exists and vrsim did not write it" + kAdvice;
    // A registry that names this very process counts as a leftover, so writing it again is
    // allowed.
    if (existing->vrsimPid != common::processId() && vrsimAlive(existing->vrsimPid))
        return "the path registry " + name + " is in use by vrsim (process " + std::to_string(existing->vrsimPid) + ")" +
               kAdvice;
    leftoverPid = existing->vrsimPid;
    return {};
}

bool PathRegistration::write(const fs::path& file, const fs::path& runtimeFolder,
                             const std::vector<std::string>& externalDrivers, const std::string& clientSocket,
                             std::string& error) {
    std::error_code ec;
    // Made absolute so the config and log folders taken from its parent are never empty, e.g. a
    // bare "reg.json" still gets a real folder.
    file_ = fs::absolute(file, ec);
    vrclient::PathRegistry registry;
    registry.runtime = {runtimeFolder.string()};
    registry.config = {file_.parent_path().string()};
    registry.log = {file_.parent_path().string()};
    registry.externalDrivers = externalDrivers;
    registry.vrsimPid = common::processId();
    registry.vrsimClientSocket = clientSocket;

    // Only Exists goes through refusal; on a refusal, error holds its text and nothing is written.
    switch (vrclient::createPathRegistry(file_, registry, error)) {
    case vrclient::CreateResult::Created: break;
    case vrclient::CreateResult::Failed: return false;
    case vrclient::CreateResult::Exists: {
        std::int64_t leftover = 0;
        if (error = refusal(leftover); !error.empty()) return false;
        if (!vrclient::writePathRegistry(file_, registry, error)) return false;
        logInfo("path registry {} was left behind by vrsim process {}, which has ended; replaced", file_, leftover);
        break;
    }
    }
    // Kept together with the identity so remove can tell whether anyone changed the file since.
    text_ = vrclient::pathRegistryText(registry);
    written_ = fileIdentity(file_, device_, inode_);
    if (!written_) {
        error = "the path registry " + file_.string() + " is gone right after it was written";
        return false;
    }
    return true;
}

void PathRegistration::remove() {
    // written_ is cleared before any check, so a remove after an explicit remove, such as the
    // destructor's, does nothing.
    if (!written_) return;
    written_ = false;
    std::uint64_t device = 0, inode = 0;
    // Whoever changed or replaced it since owns it now.
    if (!fileIdentity(file_, device, inode) || device != device_ || inode != inode_ || contentOf(file_) != text_) {
        logWarn("path registry {} was changed while vrsim ran; left in place", file_);
        return;
    }
    std::error_code ec;
    fs::remove(file_, ec);
    if (ec) logWarn("cannot remove the path registry {}: {}", file_, ec.message());
}

}  // namespace sorbel::vrsim
