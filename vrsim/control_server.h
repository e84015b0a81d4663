#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "vrsim/control_commands.h"

namespace sorbel::vrsim {

// Carries control commands to ControlCommands: from a local socket that only this user may
// use, and optionally from a pair of streams (standard input and output). One thread a
// session, so a waiting command holds up only its own session.
class ControlServer {
public:
    explicit ControlServer(ControlCommands& commands);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // vrsim/control.sock in $XDG_RUNTIME_DIR, else in vrsim-UID of the temp folder.
    static std::string defaultSocketPath();

    // privateFolder: create the socket's folder for this user only (and insist that it is).
    bool listen(const std::string& path, bool privateFolder, std::string& error);
    // Serves commands read from inFd; onEnd runs when the stream ends.
    void serveStream(int inFd, int outFd, std::function<void()> onEnd);
    // Ends every session and removes the socket file.
    void stop();

private:
    void acceptLoop();
    void session(int inFd, int outFd, bool ownsFd, std::function<void()> onEnd);
    void startSession(int inFd, int outFd, bool ownsFd, std::function<void()> onEnd);

    ControlCommands& commands_;
    std::string path_;
    int listenFd_ = -1;
    int wakeFd_ = -1;  // readable once stop() begins
    std::mutex mutex_;
    bool stopping_ = false;
    std::set<int> sessionFds_;
    std::list<std::thread> threads_;
    std::thread acceptThread_;
};

// Sends one command to a running vrsim and returns its reply line; false with a reason.
bool sendControlCommand(const std::string& socketPath, const std::string& command, std::string& reply);

}  // namespace sorbel::vrsim
