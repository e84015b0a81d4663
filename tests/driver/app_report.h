#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace sorbel::testing {

// The socket fake_app reports to; next() waits for one report.
class AppReports {
public:
    AppReports() {
        path_ = (dir_ / "r.sock").string();
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        std::strncpy(where.sun_path, path_.c_str(), sizeof(where.sun_path) - 1);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof(where)) != 0 || listen(fd_, 4) != 0) {
            throw std::runtime_error("cannot listen for app reports");
        }
    }
    ~AppReports() {
        close(fd_);
    }
    // What the stand-in program takes after --report: the socket's path.
    const std::string& address() const { return path_; }
    const std::filesystem::path& dir() const { return dir_.path(); }

    nlohmann::json next(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) {
            throw std::runtime_error("no report from the app");
        }
        int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        std::string text;
        char chunk[4096];
        ssize_t n;
        while ((n = read(client, chunk, sizeof(chunk))) > 0) text.append(chunk, static_cast<std::size_t>(n));
        close(client);
        return nlohmann::json::parse(text);
    }

private:
    TempDir dir_;  // first: removed after the socket in it is closed
    std::string path_;
    int fd_ = -1;
};

// Waits until a process (not necessarily our child) has ended; true when it has.
inline bool waitForProcessEnd(pid_t pid, std::chrono::milliseconds timeout) {
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        return errno == ESRCH;
    }
    pollfd p{fd, POLLIN, 0};
    bool ended = poll(&p, 1, static_cast<int>(timeout.count())) > 0;
    close(fd);
    return ended;
}

}  // namespace sorbel::testing
