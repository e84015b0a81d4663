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

#include "common/logger.h"
#include "common/private_folder.h"

namespace sorbel::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kShowRequest = "show\n";
constexpr const char* kShowAnswer = "ok\n";
constexpr int kAnswerTimeoutMs = 2000;
// A first instance that has its lock but is not listening yet gets this long to start.
constexpr int kConnectAttempts = 40;
constexpr auto kConnectPause = std::chrono::milliseconds(50);

bool fillAddress(const fs::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// Reads until a newline, the peer's close, or the timeout.
std::string readLine(int fd, int timeoutMs) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (line.size() < 64 && line.find('\n') == std::string::npos) {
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
        const ssize_t put = ::send(fd, text, left, MSG_NOSIGNAL);
        if (put <= 0) return false;
        text += put;
        left -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

fs::path SingleInstance::defaultDirectory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return runtime;
    return common::userTempFolder("sorbel");
}

SingleInstance SingleInstance::forThisUser(const fs::path& fallback) {
    return SingleInstance(defaultDirectory(), fallback);
}

SingleInstance::SingleInstance(fs::path directory, fs::path fallback)
    : fallback_(std::move(fallback)), lockPath_(directory / "sorbel.lock"), socketPath_(directory / "sorbel.sock") {}

SingleInstance::~SingleInstance() {
    stopListening();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(socketPath_.c_str());
    }
    if (lockFd_ >= 0) ::close(lockFd_);  // releases the lock
}

bool SingleInstance::privateFolder(const fs::path& directory, bool makeParents) {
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

SingleInstance::Role SingleInstance::acquire(std::function<void()> onShow) {
    if (!privateFolder(lockPath_.parent_path(), false)) {
        // Running without a lock would let every start capture and fire: a folder of our own
        // elsewhere takes its place, the same one for every start of this user.
        if (fallback_.empty() || !privateFolder(fallback_, true)) return Role::Unknown;
        lockPath_ = fallback_ / "sorbel.lock";
        socketPath_ = fallback_ / "sorbel.sock";
        common::logInfo("Using {} for the instance lock instead", fallback_);
    }
    lockFd_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd_ < 0) {
        common::logWarn("Cannot open the instance lock {}: {}", lockPath_, std::strerror(errno));
        return Role::Unknown;
    }
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(lockFd_);
        lockFd_ = -1;
        if (error == EWOULDBLOCK) return Role::Second;
        common::logWarn("Cannot lock {}: {}", lockPath_, std::strerror(error));
        return Role::Unknown;
    }

    // We hold the lock: whatever socket is there was left by an instance that is gone.
    ::unlink(socketPath_.c_str());
    sockaddr_un address;
    if (!fillAddress(socketPath_, address)) {
        common::logWarn("Instance socket path too long: {}", socketPath_);
        return Role::First;
    }
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 4) != 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        common::logWarn("Cannot listen on {}: {}", socketPath_, std::strerror(errno));
        if (listenFd_ >= 0) ::close(listenFd_);
        listenFd_ = -1;
        return Role::First;
    }
    onShow_ = std::move(onShow);
    listener_ = std::thread([this] { listen(); });
    return Role::First;
}

void SingleInstance::listen() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int peer = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) continue;
        if (readLine(peer, kAnswerTimeoutMs) == kShowRequest) {
            common::logInfo("Another start asked this instance to show its window");
            if (onShow_) onShow_();
            writeAll(peer, kShowAnswer);
        }
        ::close(peer);
    }
}

void SingleInstance::stopListening() {
    if (listener_.joinable()) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(stopPipe_[1], &byte, 1);
        listener_.join();
    }
    for (int& fd : stopPipe_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

bool SingleInstance::askFirstToShow() {
    sockaddr_un address;
    if (!fillAddress(socketPath_, address)) return false;
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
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
