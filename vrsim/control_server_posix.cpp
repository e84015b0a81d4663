/*
 * The POSIX side of ControlServer: the default socket path, preparing the socket's folder, and
 * plain read and write on a stream session's descriptors.
 */
#include "vrsim/control_server.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "common/private_folder.h"

namespace sorbel::vrsim {

std::string ControlServer::defaultSocketPath() {
    // A set but empty XDG_RUNTIME_DIR counts as unset and falls back to the per-user temp folder.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
        return std::string(runtime) + "/vrsim/control.sock";
    }
    return (common::userTempFolder("vrsim") / "control.sock").string();
}

bool ControlServer::prepareFolder(const std::string& folder, bool privateFolder, std::string& error) {
    // Without privateFolder nothing is created or checked here.
    if (!privateFolder) return true;
    if (std::string reason; !common::makePrivateFolder(folder, false, reason)) {
        error = "cannot create " + folder + ": " + reason;
        return false;
    }
    // Checked again after creation, so a folder that already existed but isn't private to this
    // user is refused.
    if (!common::isPrivateFolder(folder)) {
        error = folder + " is not a private folder of this user";
        return false;
    }
    return true;
}

bool ControlServer::serveStream(int inFd, int outFd, std::function<void()> onEnd) {
    startSession(vrclient::local::kNoSocket, inFd, outFd, std::move(onEnd));
    return true;
}

long ControlServer::readStream(int fd, char* into, std::size_t size) {
    const ssize_t n = ::read(fd, into, size);
    // An interrupted read is reported as kAgain, so the session waits and reads again.
    if (n < 0 && errno == EINTR) return vrclient::local::kAgain;
    return static_cast<long>(n);
}

bool ControlServer::writeStream(int fd, const std::string& text) {
    std::size_t done = 0;
    // Loops over partial writes and retries after EINTR; a write returning zero or an error ends
    // the session.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace sorbel::vrsim
