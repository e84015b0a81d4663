#include "vrsim/control_server.h"
#include "vrsim/vrsim_log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>


namespace sorbel::vrsim {
namespace {

constexpr std::size_t kMaxLine = 4096;

bool makeAddress(const std::string& path, sockaddr_un& address, std::string& error) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        error = "control socket path is empty or too long: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool writeAll(int fd, const std::string& text, bool isSocket) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = isSocket ? send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL)
                             : write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A private folder: ours, and nobody else may enter it.
bool ensurePrivateFolder(const std::string& folder, std::string& error) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + folder + ": " + std::strerror(errno);
        return false;
    }
    struct stat info{};
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & 077) != 0) {
        error = folder + " is not a private folder of this user";
        return false;
    }
    return true;
}

bool peerIsUs(int fd) {
    ucred cred{};
    socklen_t size = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
        return false;
    }
    return cred.uid == geteuid() || cred.uid == 0;
}

}  // namespace

ControlServer::ControlServer(ControlCommands& commands) : commands_(commands) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC);
}

ControlServer::~ControlServer() {
    stop();
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
}

std::string ControlServer::defaultSocketPath() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
        return std::string(runtime) + "/vrsim/control.sock";
    }
    return (std::filesystem::temp_directory_path() / ("vrsim-" + std::to_string(geteuid())) / "control.sock")
        .string();
}

bool ControlServer::listen(const std::string& path, bool privateFolder, std::string& error) {
    sockaddr_un address;
    if (!makeAddress(path, address, error)) {
        return false;
    }
    if (privateFolder && !ensurePrivateFolder(std::filesystem::path(path).parent_path().string(), error)) {
        return false;
    }

    struct stat info{};
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            error = path + " exists and is not a socket";
            return false;
        }
        std::string reply;
        if (sendControlCommand(path, "state", reply)) {
            error = "another vrsim is listening on " + path;
            return false;
        }
        unlink(path.c_str());
    }

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    mode_t old = umask(077);
    int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    umask(old);
    if (bound != 0 || ::listen(fd, 16) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    chmod(path.c_str(), 0600);
    path_ = path;
    listenFd_ = fd;
    acceptThread_ = std::thread(&ControlServer::acceptLoop, this);
    return true;
}

void ControlServer::acceptLoop() {
    while (true) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        if (!peerIsUs(fd)) {
            logWarn("control connection from another user refused");
            close(fd);
            continue;
        }
        startSession(fd, fd, true, {});
    }
}

void ControlServer::serveStream(int inFd, int outFd, std::function<void()> onEnd) {
    startSession(inFd, outFd, false, std::move(onEnd));
}

void ControlServer::startSession(int inFd, int outFd, bool ownsFd, std::function<void()> onEnd) {
    std::lock_guard lock(mutex_);
    if (stopping_) {
        if (ownsFd) close(inFd);
        return;
    }
    if (ownsFd) {
        sessionFds_.insert(inFd);
    }
    threads_.emplace_back(&ControlServer::session, this, inFd, outFd, ownsFd, std::move(onEnd));
}

void ControlServer::session(int inFd, int outFd, bool ownsFd, std::function<void()> onEnd) {
    std::string buffer;
    bool ended = false;
    while (!ended) {
        pollfd fds[2] = {{inFd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) {
            break;
        }
        char chunk[1024];
        ssize_t n = read(inFd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended = true;
            if (onEnd) onEnd();
            break;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t newline;
        while ((newline = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            std::string reply = commands_.execute(line).dump() + "\n";
            if (!writeAll(outFd, reply, ownsFd)) {
                ended = true;
                break;
            }
        }
        if (buffer.size() > kMaxLine) {
            writeAll(outFd, nlohmann::json{{"ok", false}, {"error", "line too long"}}.dump() + "\n", ownsFd);
            break;
        }
    }
    if (ownsFd) {
        std::lock_guard lock(mutex_);
        sessionFds_.erase(inFd);
        close(inFd);
    }
}

void ControlServer::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
    }
    if (wakeFd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof(one));
    }
    if (acceptThread_.joinable()) {
        acceptThread_.join();
    }
    std::list<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads) {
        t.join();
    }
    if (listenFd_ >= 0) {
        close(listenFd_);
        listenFd_ = -1;
        unlink(path_.c_str());
    }
}

bool sendControlCommand(const std::string& socketPath, const std::string& command, std::string& reply) {
    sockaddr_un address;
    if (!makeAddress(socketPath, address, reply)) {
        return false;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        reply = std::strerror(errno);
        return false;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        reply = "cannot connect to " + socketPath + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    if (!writeAll(fd, command + "\n", true)) {
        reply = "cannot send the command";
        close(fd);
        return false;
    }
    reply.clear();
    char chunk[4096];
    while (reply.find('\n') == std::string::npos) {
        ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        reply.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    auto newline = reply.find('\n');
    if (newline == std::string::npos) {
        reply = "no reply";
        return false;
    }
    reply.resize(newline);
    return true;
}

}  // namespace sorbel::vrsim
