/*
 * Holds the process's single vrsim session and the helpers that open it and send requests on it.
 * openSession connects, then sends a HELLO line carrying the protocol version and the application
 * type. liveSession reopens a dropped connection on demand, and ask sends one line on whatever
 * liveSession returns. The global session pointer and its mutex are shared by the client
 * interfaces, which take the lock before calling liveSession or ask.
 */
#include "vrsim/client/client_session.h"

#include <charconv>

#include "openvr/client/ipc.h"

namespace vr::vrsim_client {

using sorbel::vrclient::RuntimeConnection;

std::mutex sessionMutex;
Session* session = nullptr;

// Accepts only a whole decimal integer: "12" succeeds, while "12x" and "" fail because from_chars
// must consume every character; a leading '+' or a space also fails.
bool parseInt(std::string_view text, long long& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

EVRInitError openSession(Session& s, EVRApplicationType type) {
    switch (s.connection.open()) {
    case RuntimeConnection::OpenResult::Ok: break;
    case RuntimeConnection::OpenResult::NoServer:
        return type == VRApplication_Background ? VRInitError_Init_NoServerForBackgroundApp : VRInitError_IPC_ConnectFailed;
    case RuntimeConnection::OpenResult::Refused: return VRInitError_IPC_ConnectFailed;
    }
    std::string reply;
    const std::string hello = "HELLO " + std::to_string(sorbel::vrclient::kProtocolVersion) + " " +
                              std::to_string(static_cast<int>(type));
    if (!s.connection.request(hello, reply)) return VRInitError_IPC_ServerInitFailed;
    if (reply == "OK") return VRInitError_None;
    // Any reply other than OK closes the connection, so the next liveSession call connects and
    // says HELLO again.
    s.connection.close();
    long long code = 0;
    // A refusal such as "ERR 108" yields init error 108. A non-numeric or zero code, or any other
    // reply, becomes ServerInitFailed, so a refusal is never read as success.
    if (reply.rfind("ERR ", 0) == 0 && parseInt(std::string_view(reply).substr(4), code) && code != 0)
        return static_cast<EVRInitError>(code);
    return VRInitError_IPC_ServerInitFailed;
}

Session* liveSession() {
    if (!session) return nullptr;
    if (session->connection.isOpen()) return session;
    // Reconnecting reuses the application type stored at Init. A failed reopen gives null, which
    // ask reports as no reply.
    return openSession(*session, session->applicationType) == VRInitError_None ? session : nullptr;
}

bool ask(std::string_view line, std::string& reply) {
    Session* s = liveSession();
    return s && s->connection.request(line, reply);
}

}  // namespace vr::vrsim_client
