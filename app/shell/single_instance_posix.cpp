/*
 * Keeps one instance per user with an flock on a lock file and a Unix socket beside it, both in a
 * folder checked to be this user's alone. acquire takes the lock; the holder clears any stale
 * socket, binds it and starts a listening thread, which answers each "show" line with "ok" after
 * calling onShow. A later start finds the lock held and uses askFirstToShow to connect and send
 * the request, retrying while the first is not yet listening. The destructor stops the thread
 * through a pipe, then removes the socket and drops the lock.
 */
#include "app/shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "common/logger.h"
#include "common/private_folder.h"

namespace sorbel::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kShowRequest = "show\n";
constexpr const char* kShowAnswer = "ok\n";
// Bounds both the listener's wait for a request and the second start's wait for the answer.
constexpr int kAnswerTimeoutMs = 2000;
// A first instance that has its lock but is not listening yet gets this long to start.
constexpr int kConnectAttempts = 40;
// 40 attempts 50 ms apart: about two seconds before askFirstToShow gives up.
constexpr auto kConnectPause = std::chrono::milliseconds(50);

bool fillAddress(const fs::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // sun_path must hold the path and its terminating zero, so a path as long as the array is
    // refused: with 108 bytes, at most 107 characters fit.
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// Reads until a newline, the peer's close, or the timeout.
std::string readLine(int fd, int timeoutMs) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The 64-byte cap stops a peer that never sends a newline from growing the line without bound;
    // bytes after the newline stay in the result, and then it equals no message.
    while (line.size() < 64 && line.find('\n') == std::string::npos) {
        // The poll timeout is the time left to one deadline, so several partial reads together
        // still take at most timeoutMs.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[64];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        line.append(buffer, static_cast<std::size_t>(got));
    }
    return line;
}

bool writeAll(int fd, const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE.
        const ssize_t put = ::send(fd, text, left, MSG_NOSIGNAL);
        if (put <= 0) return false;
        text += put;
        left -= static_cast<std::size_t>(put);
    }
    return true;
}

// Where $XDG_RUNTIME_DIR is not set: a private folder of this user's in the temp folder.
fs::path defaultFolder() {
    // An empty variable counts as unset.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return runtime;
    return common::userTempFolder("sorbel");
}

// Makes the folder (and, when asked, its parents) and checks it is ours alone; logs why not.
bool privateFolder(const fs::path& directory, bool makeParents) {
    if (std::string reason; !common::makePrivateFolder(directory, makeParents, reason)) {
        common::logWarn("Cannot create {}: {}", directory, reason);
        return false;
    }
    // In a shared temp folder anyone may have made it first: only a real folder of ours that
    // nobody else can write to is trusted with the lock and the socket.
    if (!common::isPrivateFolder(directory, common::FolderPrivacy::NobodyElseWrites)) {
        common::logWarn("Not using {} for the instance lock: it must be a folder of this user that nobody else "
                        "can write to",
                        directory);
        return false;
    }
    return true;
}

}  // namespace

struct SingleInstance::State {
    std::string name;
    fs::path fallback;
    fs::path lockPath;
    fs::path socketPath;
    int lockFd = -1;
    int listenFd = -1;
    int stopPipe[2] = {-1, -1};
    std::function<void()> onShow;
    std::thread listener;

    // Both names follow the folder; acquire calls this again when it moves to the fallback.
    void place(const fs::path& folder) {
        lockPath = folder / (name + ".lock");
        socketPath = folder / (name + ".sock");
    }
    void listen();
    void stopListening();
};

SingleInstance SingleInstance::forThisUser(const fs::path& fallback) {
    return SingleInstance("sorbel", defaultFolder(), fallback);
}

// The folder is neither made nor checked here; acquire does both.
SingleInstance::SingleInstance(std::string name, fs::path folder, fs::path fallback) : state_(std::make_unique<State>()) {
    state_->name = std::move(name);
    state_->fallback = std::move(fallback);
    state_->place(folder.empty() ? defaultFolder() : folder);
}

SingleInstance::~SingleInstance() {
    State& s = *state_;
    s.stopListening();
    // Only the instance that bound the socket removes its file, so a second start never unlinks
    // the first's socket.
    if (s.listenFd >= 0) {
        ::close(s.listenFd);
        ::unlink(s.socketPath.c_str());
    }
    if (s.lockFd >= 0) ::close(s.lockFd);  // releases the lock
}

fs::path SingleInstance::lockPath() const { return state_->lockPath; }
fs::path SingleInstance::socketPath() const { return state_->socketPath; }

SingleInstance::Role SingleInstance::acquire(std::function<void()> onShow) {
    State& s = *state_;
    // The usual folder is made without its parents, the fallback with them.
    if (!privateFolder(s.lockPath.parent_path(), false)) {
        // Running without a lock would let every start capture and fire: a folder of our own
        // elsewhere takes its place, the same one for every start of this user.
        if (s.fallback.empty() || !privateFolder(s.fallback, true)) return Role::Unknown;
        s.place(s.fallback);
        common::logInfo("Using {} for the instance lock instead", s.fallback);
    }
    // O_NOFOLLOW refuses a symbolic link at the lock's name; 0600 keeps a newly made file to this
    // user.
    s.lockFd = ::open(s.lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (s.lockFd < 0) {
        common::logWarn("Cannot open the instance lock {}: {}", s.lockPath, std::strerror(errno));
        return Role::Unknown;
    }
    // With LOCK_NB a lock held by another process fails at once with EWOULDBLOCK, which means
    // Second; any other error leaves the role Unknown.
    if (::flock(s.lockFd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(s.lockFd);
        s.lockFd = -1;
        if (error == EWOULDBLOCK) return Role::Second;
        common::logWarn("Cannot lock {}: {}", s.lockPath, std::strerror(error));
        return Role::Unknown;
    }

    // We hold the lock: whatever socket is there was left by an instance that is gone.
    ::unlink(s.socketPath.c_str());
    sockaddr_un address;
    if (!fillAddress(s.socketPath, address)) {
        common::logWarn("Instance socket path too long: {}", s.socketPath);
        // Still First, since the lock is held: later starts get Second, but their own fillAddress
        // fails the same way, so they cannot reach this one.
        return Role::First;
    }
    s.listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Any of the four failing leaves this instance First without a listener; the stop pipe must
    // exist before the thread starts, as stopListening writes to it.
    if (s.listenFd < 0 || ::bind(s.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s.listenFd, 4) != 0 || ::pipe2(s.stopPipe, O_CLOEXEC) != 0) {
        common::logWarn("Cannot listen on {}: {}", s.socketPath, std::strerror(errno));
        if (s.listenFd >= 0) ::close(s.listenFd);
        s.listenFd = -1;
        return Role::First;
    }
    s.onShow = std::move(onShow);
    // The thread holds the State by reference; the destructor joins it before the State goes away.
    s.listener = std::thread([&s] { s.listen(); });
    return Role::First;
}

void SingleInstance::State::listen() {
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A stop byte ends the loop before a pending connection is accepted.
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int peer = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) continue;
        // Only an exact "show\n" received within the timeout counts; any other connection is
        // closed without an answer.
        if (readLine(peer, kAnswerTimeoutMs) == kShowRequest) {
            common::logInfo("Another start asked this instance to show its window");
            // onShow runs on this listening thread, not on the thread that called acquire.
            if (onShow) onShow();
            writeAll(peer, kShowAnswer);
        }
        ::close(peer);
    }
}

void SingleInstance::State::stopListening() {
    if (listener.joinable()) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(stopPipe[1], &byte, 1);
        listener.join();
    }
    // Setting each descriptor to -1 keeps a second call from closing it again.
    for (int& fd : stopPipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

bool SingleInstance::askFirstToShow() {
    sockaddr_un address;
    if (!fillAddress(state_->socketPath, address)) return false;
    // A failed connect, as when the first instance holds the lock but has not bound its socket
    // yet, is retried after a pause with a fresh socket.
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            // True only when exactly "ok\n" comes back within the timeout.
            const bool answered = writeAll(fd, kShowRequest) && readLine(fd, kAnswerTimeoutMs) == kShowAnswer;
            ::close(fd);
            return answered;
        }
        ::close(fd);
        std::this_thread::sleep_for(kConnectPause);
    }
    return false;
}

}  // namespace sorbel::app
