/*
 * Unix-socket side of the local connection layer. listen removes a stale socket file, binds a
 * non-blocking socket with owner-only mode and records the file's inode, so that close removes
 * only its own file. accept admits a peer only after checking its uid through SO_PEERCRED, which
 * leaves admit nothing to do; connect can apply the same uid check to the server. Every descriptor
 * is opened close-on-exec.
 */
#include "openvr/client/local_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sorbel::vrclient::local {

namespace fs = std::filesystem;

namespace {

// sun_path needs room for the terminating NUL, so the path must be strictly shorter than the
// field; zeroing address first provides that NUL. With Linux's 108-byte sun_path, 107 bytes is the
// longest path accepted.
bool makeAddress(const fs::path& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.native().size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    return true;
}

// A blocking probe that listen uses only to tell a live server from a stale file; any failure
// gives -1.
int openConnection(const fs::path& path) {
    sockaddr_un address;
    if (!makeAddress(path, address)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A short answer from getsockopt counts as failure. The peer must have this process's effective
// uid, or be root when orRoot is set.
bool peerIs(int fd, bool orRoot) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    return cred.uid == ::geteuid() || (orRoot && cred.uid == 0);
}

}  // namespace

bool listen(const fs::path& endpoint, Listener& listener, std::string& error, bool& inUse) {
    inUse = false;
    sockaddr_un address;
    if (!makeAddress(endpoint, address)) {
        error = "socket path is empty or too long: " + endpoint.string();
        return false;
    }
    struct stat st {};
    // lstat rather than stat, so a symlink at the path is seen as something other than a socket
    // and refused, not followed.
    if (::lstat(endpoint.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = endpoint.string() + " exists and is not a socket";
            return false;
        }
        // A socket file that still accepts connections belongs to a running server.
        if (const int fd = openConnection(endpoint); fd >= 0) {
            ::close(fd);
            // inUse lets the caller tell a running server apart from the other failures.
            inUse = true;
            error = endpoint.string() + " is in use";
            return false;
        }
        ::unlink(endpoint.c_str());  // left behind by a server that did not stop cleanly
    }
    // Non-blocking, so accept4 on the listener returns at once when no client is waiting.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // umask 0177 makes bind create the file readable and writable by the owner only, so no wider
    // mode exists even briefly before the chmod. It is restored at once because the mask is
    // process-wide.
    const mode_t previousMask = ::umask(0177);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::umask(previousMask);
    // A backlog of 16 pending connections.
    if (!bound || ::listen(fd, 16) != 0) {
        error = "cannot listen on " + endpoint.string() + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::chmod(endpoint.c_str(), 0600);
    listener.socket = fd;
    listener.endpoint = endpoint;
    // The inode lets close tell this file from one that a later server bound at the same path.
    listener.identity = ::lstat(endpoint.c_str(), &st) == 0 ? st.st_ino : 0;
    return true;
}

void close(Listener& listener) {
    // A listener that never opened, or is already closed, is left alone, so calling close twice is
    // harmless.
    if (listener.socket < 0) return;
    ::close(listener.socket);
    listener.socket = kNoSocket;
    struct stat st {};
    // The file is unlinked only while it is still the one this listener created.
    if (::lstat(listener.endpoint.c_str(), &st) == 0 && st.st_ino == listener.identity)
        ::unlink(listener.endpoint.c_str());
}

Socket accept(const Listener& listener, bool allowRoot, std::string& refused) {
    refused.clear();
    // accept4 sets close-on-exec and non-blocking on the new descriptor in the same call. With
    // nothing waiting it fails, which gives kNoSocket with refused left empty.
    const int fd = ::accept4(listener.socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return kNoSocket;
    if (!peerIs(fd, allowRoot)) {
        refused = "a client of another user";
        ::close(fd);
        return kNoSocket;
    }
    return fd;
}

// Nothing is left to check: accept already verified the peer's uid.
Admission admit(const Listener&, Socket, std::string&) { return Admission::Admitted; }

ConnectResult connect(const fs::path& endpoint, std::chrono::milliseconds timeout, bool verifyServer, Socket& out) {
    out = kNoSocket;
    sockaddr_un address;
    if (!makeAddress(endpoint, address)) return ConnectResult::NoServer;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return ConnectResult::NoServer;
    // The time-outs are set before connect so that every send and receive on this blocking socket
    // is bounded.
    net::setTimeouts(fd, timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return ConnectResult::NoServer;
    }
    // A socket of another user could be a stand-in posing as our server.
    if (verifyServer && !peerIs(fd, false)) {
        ::close(fd);
        // Refused is kept distinct from NoServer so the caller can tell a foreign socket from an
        // absent one. Every earlier failure, including a path that is too long, counts as
        // NoServer.
        return ConnectResult::Refused;
    }
    out = fd;
    return ConnectResult::Ok;
}

}  // namespace sorbel::vrclient::local
