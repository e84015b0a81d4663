// Stand-in for the desktop program in launcher tests. Usage:
//   fake_app --report SOCKET [--ignore-term] [--exit-now] [--spawn-child [--child-ignores-term]] ARGS...
// Sends {"pid","cwd","argv0","args","fds","child","sigpipeIgnored","sigtermIgnored"} (args: everything after SOCKET; fds: the
// descriptors it was started with; child: pid of the child it forked, or 0) as JSON to the
// Unix socket, then waits for SIGTERM (or ignores it, or exits at once).
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], "--report") != 0) {
        return 2;
    }
    nlohmann::json report;
    report["fds"] = nlohmann::json::array();
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(fds)) {
            if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(fds)) {
                report["fds"].push_back(std::atoi(entry->d_name));
            }
        }
        closedir(fds);
    }
    report["pid"] = getpid();
    struct sigaction pipe {};
    sigaction(SIGPIPE, nullptr, &pipe);
    report["sigpipeIgnored"] = pipe.sa_handler == SIG_IGN;
    struct sigaction term {};
    sigaction(SIGTERM, nullptr, &term);
    report["sigtermIgnored"] = term.sa_handler == SIG_IGN;
    char cwd[4096];
    report["cwd"] = getcwd(cwd, sizeof(cwd)) ? cwd : "";
    report["argv0"] = argv[0];
    report["args"] = nlohmann::json::array();
    bool ignoreTerm = false;
    bool exitNow = false;
    bool spawnChild = false;
    bool childIgnoresTerm = false;
    for (int i = 3; i < argc; ++i) {
        report["args"].push_back(argv[i]);
        ignoreTerm = ignoreTerm || std::strcmp(argv[i], "--ignore-term") == 0;
        exitNow = exitNow || std::strcmp(argv[i], "--exit-now") == 0;
        spawnChild = spawnChild || std::strcmp(argv[i], "--spawn-child") == 0;
        childIgnoresTerm = childIgnoresTerm || std::strcmp(argv[i], "--child-ignores-term") == 0;
    }
    report["child"] = 0;
    if (spawnChild) {
        pid_t child = fork();
        if (child == 0) {
            signal(SIGTERM, childIgnoresTerm ? SIG_IGN : SIG_DFL);
            while (true) {
                pause();
            }
        }
        report["child"] = child;
    }
    if (ignoreTerm) {
        signal(SIGTERM, SIG_IGN);
    }

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[2], sizeof(address.sun_path) - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        return 3;
    }
    std::string text = report.dump();
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return 4;
    }
    close(fd);
    if (exitNow) {
        return 0;
    }
    while (true) {
        pause();
    }
}
