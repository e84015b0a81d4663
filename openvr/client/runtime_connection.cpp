/*
 * Carries out RuntimeConnection's line protocol. open connects only after the socket folder passes
 * its check, and request sends one newline-ended line and reads back one reply line. Any send or
 * read failure closes the socket. buffer_ holds bytes received past a reply's newline for the next
 * readLine, and open and close empty it.
 */
#include "openvr/client/runtime_connection.h"

#include "openvr/client/ipc.h"

namespace sorbel::vrclient {

namespace {

// The time bound handed to connect.
constexpr std::chrono::seconds kTimeout{2};

}  // namespace

RuntimeConnection::OpenResult RuntimeConnection::open() {
    // Drops any earlier socket and its buffered bytes, so a reopen starts clean.
    close();
    const auto path = clientSocketPath();
    if (!socketDirectoryTrusted(path)) return OpenResult::Refused;
    switch (local::connect(path, kTimeout, true, socket_)) {
    case local::ConnectResult::Ok: break;
    case local::ConnectResult::NoServer: return OpenResult::NoServer;
    case local::ConnectResult::Refused: return OpenResult::Refused;
    }
    buffer_.clear();
    return OpenResult::Ok;
}

void RuntimeConnection::close() {
    local::closeSocket(socket_);
    socket_ = local::kNoSocket;
    buffer_.clear();
}

bool RuntimeConnection::request(std::string_view line, std::string& reply) {
    if (!isOpen()) return false;
    std::string out(line);
    out.push_back('\n');
    if (!local::sendAll(socket_, out, false) || !readLine(reply)) {
        close();
        return false;
    }
    return true;
}

bool RuntimeConnection::readLine(std::string& line) {
    for (;;) {
        if (const auto end = buffer_.find('\n'); end != std::string::npos) {
            line = buffer_.substr(0, end);
            // Removes the newline too; bytes after it stay for the next reply.
            buffer_.erase(0, end + 1);
            return true;
        }
        // Gives up once more than kMaxLineLength bytes have arrived without a newline.
        if (buffer_.size() > kMaxLineLength) return false;
        char chunk[256];
        const long n = local::receive(socket_, chunk, sizeof chunk);
        if (n <= 0) return false;  // closed, failed or timed out
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace sorbel::vrclient
