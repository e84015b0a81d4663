#pragma once

#include <string>
#include "openvr/client/local_socket.h"
#include <string_view>

namespace sorbel::vrclient {

// One connection to vrsim's client socket: line requests with one-line replies, bounded by
// send and receive time-outs so a stalled runtime cannot hang the caller.
class RuntimeConnection {
public:
    enum class OpenResult { Ok, NoServer, Refused };

    RuntimeConnection() = default;
    ~RuntimeConnection() { close(); }
    RuntimeConnection(const RuntimeConnection&) = delete;
    RuntimeConnection& operator=(const RuntimeConnection&) = delete;

    // Connects to the socket; Refused when something answers there that we must not trust.
    OpenResult open();
    // Sends one line and reads the reply line. Any failure closes the connection.
    bool request(std::string_view line, std::string& reply);
    bool isOpen() const { return socket_ != local::kNoSocket; }
    void close();

private:
    bool readLine(std::string& line);

    local::Socket socket_ = local::kNoSocket;
    std::string buffer_;
};

}  // namespace sorbel::vrclient
