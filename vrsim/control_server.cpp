/*
 * Serves control commands over a local socket and, where the platform allows, over a pair of file
 * descriptors, and also sends single commands as a client. listen prepares the folder, opens the
 * listener and starts acceptLoop, which hands each accepted connection to startSession; each
 * session runs on its own thread, reads lines, passes each to ControlCommands::execute and writes
 * back one JSON line. The waker is the shared stop signal: every thread waits on it next to its
 * input, and stop sets it, joins the threads and closes the listener last.
 */
#include "vrsim/control_server.h"
#include "vrsim/vrsim_log.h"

#include <filesystem>

namespace sorbel::vrsim {
namespace {

namespace local = sorbel::vrclient::local;
// Longest unfinished line a session keeps; more buffered bytes without a newline end the session.
constexpr std::size_t kMaxLine = 4096;

}  // namespace

ControlServer::ControlServer(ControlCommands& commands) : commands_(commands) {}

ControlServer::~ControlServer() { stop(); }

bool ControlServer::listen(const std::string& path, bool privateFolder, std::string& error) {
    if (!waker_.valid()) {
        error = "cannot make the control server's wake-up signal";
        return false;
    }
    if (path.empty()) {
        error = "the control socket path is empty";
        return false;
    }
    // The folder is prepared and the listener opened before the accept thread starts, so a failure
    // leaves no thread running.
    if (!prepareFolder(std::filesystem::path(path).parent_path().string(), privateFolder, error)) {
        return false;
    }
    bool inUse = false;
    if (!local::listen(path, listener_, error, inUse)) {
        // An address held by a running server gets a clearer message than the generic error.
        if (inUse) error = "another vrsim is listening on " + path;
        return false;
    }
    acceptThread_ = std::thread(&ControlServer::acceptLoop, this);
    return true;
}

void ControlServer::acceptLoop() {
    std::vector<bool> readable;
    while (true) {
        // Waits with no timeout for a connection or the waker; readable[1] is the waker, which
        // wins over a pending connection.
        if (!local::waitReadable({listener_.socket, waker_.socket()}, readable, -1)) {
            return;
        }
        if (readable[1]) {
            return;
        }
        std::string refused;
        const local::Socket socket = local::accept(listener_, true, refused);
        // A refused or failed accept ends only that attempt; the loop keeps serving.
        if (socket == local::kNoSocket) {
            if (!refused.empty()) logWarn("control connection from {} refused", refused);
            continue;
        }
        // Socket sessions have no stream descriptors and no end callback.
        startSession(socket, -1, -1, {});
    }
}

// stopping_ is checked under the same lock that stop() takes, so no session thread is added after
// stop() has collected the list; a late socket is closed instead.
void ControlServer::startSession(local::Socket socket, int inFd, int outFd, std::function<void()> onEnd) {
    std::lock_guard lock(mutex_);
    if (stopping_) {
        local::closeSocket(socket);
        return;
    }
    threads_.emplace_back(&ControlServer::session, this, socket, inFd, outFd, std::move(onEnd));
}

// Returns true to keep the session waiting: after a read interrupted by a signal, while admission
// is still pending, and after data arrived. End of input, a read error and a refused admission
// return false.
bool ControlServer::readMore(local::Socket socket, int inFd, std::string& buffer, bool& admitted) {
    char chunk[1024];
    long n;
    if (socket != local::kNoSocket) {
        n = local::receive(socket, chunk, sizeof(chunk));
        if (n == local::kAgain) return true;
    } else {
        n = readStream(inFd, chunk, sizeof(chunk));
        if (n == local::kAgain) return true;
    }
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    if (!admitted) {
        switch (local::admit(listener_, socket, buffer)) {
        case local::Admission::Pending: return true;
        case local::Admission::Refused: logWarn("control connection without the access token refused"); return false;
        case local::Admission::Admitted: admitted = true; break;
        }
    }
    return true;
}

bool ControlServer::reply(local::Socket socket, int outFd, const std::string& text) {
    if (socket != local::kNoSocket) return local::sendAll(socket, text, false);
    return writeStream(outFd, text);
}

void ControlServer::session(local::Socket socket, int inFd, int outFd, std::function<void()> onEnd) {
    std::string buffer;
    bool admitted = socket == local::kNoSocket;  // a stream is ours already
    // A stream is waited on through its descriptor in the same wait that sockets use.
    const local::Socket input = socket != local::kNoSocket ? socket : static_cast<local::Socket>(inFd);
    std::vector<bool> readable;
    while (true) {
        // The waker ends the session without calling onEnd; onEnd runs only when the input ends or
        // is refused.
        if (!local::waitReadable({input, waker_.socket()}, readable, -1) || readable[1]) {
            break;
        }
        if (!readMore(socket, inFd, buffer, admitted)) {
            if (onEnd) onEnd();
            break;
        }
        if (!admitted) continue;
        std::size_t newline;
        bool ended = false;
        // Handles every complete line already buffered, in order; a trailing \r is dropped for
        // CRLF peers and blank lines get no reply. A failed write stops the loop and ends the
        // session.
        while (!ended && (newline = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.find_first_not_of(" \t") == std::string::npos) continue;
            ended = !reply(socket, outFd, commands_.execute(line).dump() + "\n");
        }
        if (ended) break;
        // Only the unfinished tail remains here; for example 5000 bytes with no newline get a
        // "line too long" reply and the session ends.
        if (buffer.size() > kMaxLine) {
            reply(socket, outFd, nlohmann::json{{"ok", false}, {"error", "line too long"}}.dump() + "\n");
            break;
        }
    }
    local::closeSocket(socket);
}

// A second call returns at once, so the destructor can call stop() after an explicit stop.
void ControlServer::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
    }
    waker_.wake();
    if (acceptThread_.joinable()) {
        acceptThread_.join();
    }
    // The threads are taken out under the lock and joined outside it, so a startSession racing
    // with stop() can still take the lock and see stopping_.
    std::list<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads) {
        t.join();
    }
    // Closed only after every session has ended, since readMore still uses the listener to admit
    // connections.
    local::close(listener_);
}

// Connects, sends one line and reads until the first newline; anything after it is dropped, and a
// connection that closes before a newline yields "no reply".
bool sendControlCommand(const std::string& socketPath, const std::string& command, std::string& reply) {
    local::Socket socket = local::kNoSocket;
    // No time-out: a command may wait for the runtime as long as it asks to.
    switch (local::connect(socketPath, std::chrono::milliseconds(0), false, socket)) {
    case local::ConnectResult::Ok: break;
    case local::ConnectResult::NoServer: reply = "cannot connect to " + socketPath; return false;
    case local::ConnectResult::Refused: reply = socketPath + " is not served by a vrsim of this user"; return false;
    }
    if (!local::sendAll(socket, command + "\n", false)) {
        reply = "cannot send the command";
        local::closeSocket(socket);
        return false;
    }
    reply.clear();
    char chunk[4096];
    while (reply.find('\n') == std::string::npos) {
        const long n = local::receive(socket, chunk, sizeof(chunk));
        if (n <= 0) break;
        reply.append(chunk, static_cast<std::size_t>(n));
    }
    local::closeSocket(socket);
    auto newline = reply.find('\n');
    if (newline == std::string::npos) {
        reply = "no reply";
        return false;
    }
    reply.resize(newline);
    return true;
}

}  // namespace sorbel::vrsim
