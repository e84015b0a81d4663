#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "openvr/client/local_socket.h"
#include "vrsim/control_commands.h"

namespace sorbel::vrsim {

// Carries control commands to ControlCommands: from a local socket that only this user may
// use (openvr/client/local_socket.h), and optionally from a pair of streams (standard input
// and output; not on Windows). One thread a session, so a waiting command holds up only its
// own session.
class ControlServer {
public:
    explicit ControlServer(ControlCommands& commands);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // vrsim/control.sock in $XDG_RUNTIME_DIR, else in vrsim-UID of the temp folder; on Windows
    // the endpoint file vrsim\control.endpoint in the local application data folder.
    static std::string defaultSocketPath();

    // privateFolder: create the socket's folder for this user only (and insist that it is).
    bool listen(const std::string& path, bool privateFolder, std::string& error);
    // Serves commands read from inFd; onEnd runs when the stream ends. False where streams
    // cannot be served (Windows: a console read cannot be woken to stop).
    bool serveStream(int inFd, int outFd, std::function<void()> onEnd);
    // Ends every session and removes the socket file.
    void stop();

private:
    void acceptLoop();
    // A socket session when socket is set, else a stream session on inFd and outFd.
    void session(vrclient::local::Socket socket, int inFd, int outFd, std::function<void()> onEnd);
    void startSession(vrclient::local::Socket socket, int inFd, int outFd, std::function<void()> onEnd);
    // Reads more input; false when the session ends.
    bool readMore(vrclient::local::Socket socket, int inFd, std::string& buffer, bool& admitted);
    bool reply(vrclient::local::Socket socket, int outFd, const std::string& text);

    // The platform's pieces (control_server_posix.cpp, control_server_win32.cpp).
    // Makes the socket's folder; privateFolder: for this user only, and refused unless it is.
    static bool prepareFolder(const std::string& folder, bool privateFolder, std::string& error);
    // A stream session's input and output: bytes read, or vrclient::local::kAgain when a read was
    // interrupted; whether all of `text` was written.
    static long readStream(int fd, char* into, std::size_t size);
    static bool writeStream(int fd, const std::string& text);

    ControlCommands& commands_;
    vrclient::local::Listener listener_;
    vrclient::local::Waker waker_;  // readable once stop() begins
    std::mutex mutex_;
    bool stopping_ = false;
    std::list<std::thread> threads_;
    std::thread acceptThread_;
};

// Sends one command to a running vrsim and returns its reply line; false with a reason.
bool sendControlCommand(const std::string& socketPath, const std::string& command, std::string& reply);

}  // namespace sorbel::vrsim
