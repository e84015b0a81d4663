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

namespace sorbel::testing {

// The socket fake_app reports to; next() waits for one report.
class AppReports {
public:
    AppReports() {
        std::string pattern = (std::filesystem::temp_directory_path() / "sorbel-app-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        path_ = (dir_ / "r.sock").string();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd_, 4) != 0) {
            throw std::runtime_error("cannot listen for app reports");
        }
    }
    ~AppReports() {
        close(fd_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& path() const { return path_; }
    const std::filesystem::path& dir() const { return dir_; }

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
    std::filesystem::path dir_;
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
