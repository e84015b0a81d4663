// The local connection under vrsim's client API and control, on this platform's transport.

#include "openvr/client/local_socket.h"

#ifdef _WIN32
#include <winsock2.h>

#include "openvr/client/process_owner.h"
#endif

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>
#include <thread>

#include "support/temp_dir.h"

namespace {

namespace local = sorbel::vrclient::local;
namespace fs = std::filesystem;

using sorbel::testing::TempDir;

// Limit for connect calls; the waits below use 5000 ms directly.
constexpr std::chrono::seconds kTimeout{5};

// The server's side of one accepted connection, once it passed the access check.
local::Socket acceptAdmitted(const local::Listener& listener, std::string& input) {
    // Waits up to five seconds for a pending connection, accepts it, then feeds admit whatever
    // arrives until it decides. Bytes past the access check stay in input for the caller.
    std::vector<bool> readable;
    if (!local::waitReadable({listener.socket}, readable, 5000) || !readable[0]) return local::kNoSocket;
    std::string refused;
    const local::Socket s = local::accept(listener, false, refused);
    // A failed accept is passed on as kNoSocket.
    if (s == local::kNoSocket) return s;
    for (;;) {
        // Admitted hands the socket back, Refused closes it; Pending means admit needs more bytes,
        // so the loop reads once and asks again.
        switch (local::admit(listener, s, input)) {
        case local::Admission::Admitted: return s;
        case local::Admission::Refused: local::closeSocket(s); return local::kNoSocket;
        // Leaves only the switch, not the loop, so reading continues below.
        case local::Admission::Pending: break;
        }
        char chunk[256];
        // This break leaves the loop: a five-second silence or failed wait ends the attempt and
        // closes the socket.
        if (!local::waitReadable({s}, readable, 5000) || !readable[0]) break;
        const long n = local::receive(s, chunk, sizeof chunk);
        // On kAgain admit is asked again with unchanged input before the next wait.
        if (n == local::kAgain) continue;
        if (n <= 0) break;
        input.append(chunk, static_cast<std::size_t>(n));
    }
    local::closeSocket(s);
    return local::kNoSocket;
}

// A client connecting while the server accepts it: on Windows each waits for the other's token.
struct Pair {
    // result stays NoServer until the client thread writes it.
    local::ConnectResult result = local::ConnectResult::NoServer;
    local::Socket client = local::kNoSocket;
    local::Socket server = local::kNoSocket;
    std::string serverInput;
    // Closes both ends, so an assertion that leaves a test early does not leave them open.
    ~Pair() {
        local::closeSocket(client);
        local::closeSocket(server);
    }
};

// connect blocks until the server admits it, so it runs on its own thread while this one accepts;
// the join makes pair.result and pair.client safe to read afterwards.
void connectPair(const local::Listener& listener, const fs::path& endpoint, Pair& pair) {
    std::thread client([&] { pair.result = local::connect(endpoint, kTimeout, true, pair.client); });
    pair.server = acceptAdmitted(listener, pair.serverInput);
    client.join();
}

// Like RawClient::line, but a silent or failed wait gives "<timeout>" and only end of stream or an
// error gives "<closed>".
std::string receiveLine(local::Socket s, std::string& input) {
    std::vector<bool> readable;
    while (input.find('\n') == std::string::npos) {
        if (!local::waitReadable({s}, readable, 5000) || !readable[0]) return "<timeout>";
        char chunk[256];
        const long n = local::receive(s, chunk, sizeof chunk);
        if (n == local::kAgain) continue;
        if (n <= 0) return "<closed>";
        input.append(chunk, static_cast<std::size_t>(n));
    }
    const auto end = input.find('\n');
    std::string line = input.substr(0, end);
    input.erase(0, end + 1);
    return line;
}

// Lines travel both ways over an admitted pair, the client sees the server hang up, and closing
// the listener removes the endpoint.
TEST(LocalSocket, ClientAndServerExchangeLinesAndClosingRemovesTheEndpoint) {
    ASSERT_TRUE(local::startup());
    TempDir dir;
    const fs::path endpoint = dir / "test.endpoint";
    local::Listener listener;
    std::string error;
    // Set to true first, so the check below proves listen cleared it.
    bool inUse = true;
    ASSERT_TRUE(local::listen(endpoint, listener, error, inUse)) << error;
    EXPECT_FALSE(inUse);
    EXPECT_TRUE(fs::exists(endpoint));

    Pair pair;
    connectPair(listener, endpoint, pair);
    ASSERT_EQ(pair.result, local::ConnectResult::Ok);
    ASSERT_NE(pair.server, local::kNoSocket);

    ASSERT_TRUE(local::sendAll(pair.client, "PING 1\n", false));
    EXPECT_EQ(receiveLine(pair.server, pair.serverInput), "PING 1");
    ASSERT_TRUE(local::sendAll(pair.server, "PONG 1\n", true));
    std::string clientInput;
    EXPECT_EQ(receiveLine(pair.client, clientInput), "PONG 1");

    // Reset so that Pair's destructor does not close the socket a second time.
    local::closeSocket(pair.server);
    pair.server = local::kNoSocket;
    EXPECT_EQ(receiveLine(pair.client, clientInput), "<closed>");
    // Unlike closeSocket, local::close is expected to remove the endpoint as well.
    local::close(listener);
    EXPECT_FALSE(fs::exists(endpoint));
}

// Listening on a live server's endpoint must fail with inUse set, while an endpoint whose server
// is gone must be taken over.
TEST(LocalSocket, ALiveEndpointIsRefusedAndOneLeftByAGoneServerIsReplaced) {
    ASSERT_TRUE(local::startup());
    TempDir dir;
    const fs::path endpoint = dir / "test.endpoint";
    local::Listener first;
    std::string error;
    bool inUse = false;
    ASSERT_TRUE(local::listen(endpoint, first, error, inUse)) << error;

    local::Listener second;
    {
        // The first server answers the second one's probe as a live server does.
        std::string probeInput;
        local::Socket probe = local::kNoSocket;
        // Listening on an existing endpoint first tries to connect to it; this thread accepts and
        // admits that probe so the first server answers as a live one does.
        std::thread serving([&] { probe = acceptAdmitted(first, probeInput); });
        EXPECT_FALSE(local::listen(endpoint, second, error, inUse));
        serving.join();
        local::closeSocket(probe);
    }
    // inUse tells a live server apart from other reasons listen failed.
    EXPECT_TRUE(inUse) << error;

    // The first server ends without cleaning up: its endpoint stays behind.
    local::closeSocket(first.socket);
    first.socket = local::kNoSocket;
    ASSERT_TRUE(fs::exists(endpoint));
    local::Socket client = local::kNoSocket;
    // A leftover endpoint with no listener behind it counts as no server.
    EXPECT_EQ(local::connect(endpoint, kTimeout, true, client), local::ConnectResult::NoServer);

    // The same Listener that failed before may be reused.
    ASSERT_TRUE(local::listen(endpoint, second, error, inUse)) << error;
    EXPECT_FALSE(inUse);
    {
        // The inner scope closes both ends before the listener goes.
        Pair pair;
        connectPair(second, endpoint, pair);
        EXPECT_EQ(pair.result, local::ConnectResult::Ok);
    }
    local::close(second);
}

TEST(LocalSocket, WithoutAnEndpointThereIsNoServer) {
    ASSERT_TRUE(local::startup());
    TempDir dir;
    local::Socket client = local::kNoSocket;
    EXPECT_EQ(local::connect(dir / "missing.endpoint", kTimeout, true, client), local::ConnectResult::NoServer);
    // On NoServer connect leaves the output socket at kNoSocket.
    EXPECT_EQ(client, local::kNoSocket);
}

TEST(LocalSocket, AWakerEndsAWaitFromAnotherThread) {
    ASSERT_TRUE(local::startup());
    local::Waker waker;
    ASSERT_TRUE(waker.valid());
    std::thread other([&] { waker.wake(); });
    std::vector<bool> readable;
    // Blocks for up to ten seconds until the other thread's wake makes the waker's socket
    // readable.
    ASSERT_TRUE(local::waitReadable({waker.socket()}, readable, 10000));
    other.join();
    EXPECT_TRUE(readable[0]);
    // It stays readable: every later wait ends at once too.
    ASSERT_TRUE(local::waitReadable({waker.socket()}, readable, 0));
    EXPECT_TRUE(readable[0]);
}

#ifdef _WIN32
// On Windows anyone on the machine can reach the port: the first line must be the token, and
// only then does the server give its own.
TEST(LocalSocket, OnlyTheTokenLineAdmitsAConnectionAndIsAnsweredWithTheServerToken) {
    ASSERT_TRUE(local::startup());
    TempDir dir;
    local::Listener listener;
    std::string error;
    bool inUse = false;
    // The endpoint file, written by listen, gives the port and the two tokens.
    ASSERT_TRUE(local::listen(dir / "test.endpoint", listener, error, inUse)) << error;
    std::ifstream endpoint(dir / "test.endpoint");
    int port = 0;
    std::string token, serverToken;
    ASSERT_TRUE(endpoint >> port >> token >> serverToken);
    // The two tokens differ, so the server's token cannot pass for the client's.
    EXPECT_NE(token, serverToken);
    struct Case {
        std::string input;
        local::Admission expected;
        std::string left;
    };
    // Each case gives the bytes admit sees, the outcome, and what must remain in input. A partial
    // token stays pending and untouched; a full token ends admission with everything after its
    // line end left over, and CRLF counts as a line end; the server's token, a protocol line or
    // 200 bytes without a line end are refused.
    const Case cases[] = {
        {"", local::Admission::Pending, ""},
        {token.substr(0, 10), local::Admission::Pending, token.substr(0, 10)},
        {token + "\nHELLO 1 3\n", local::Admission::Admitted, "HELLO 1 3\n"},
        {token + "\r\n", local::Admission::Admitted, ""},
        {serverToken + "\n", local::Admission::Refused, ""},
        {"HELLO 1 3\n", local::Admission::Refused, ""},
        {std::string(200, 'a'), local::Admission::Refused, ""},  // no line end in sight
    };
    for (const auto& c : cases) {
        // A raw loopback connection, so no token is sent and admit sees only the case's input.
        const local::Socket client = sorbel::net::connectLoopback(port, kTimeout);
        ASSERT_NE(client, local::kNoSocket);
        std::vector<bool> readable;
        ASSERT_TRUE(local::waitReadable({listener.socket}, readable, 5000));
        std::string refused;
        const local::Socket server = local::accept(listener, false, refused);
        ASSERT_NE(server, local::kNoSocket);
        // A copy, since admit consumes what it accepts.
        std::string input = c.input;
        EXPECT_EQ(local::admit(listener, server, input), c.expected) << c.input;
        // What refused input leaves behind is not checked.
        if (c.expected != local::Admission::Refused) {
            EXPECT_EQ(input, c.left) << c.input;
        }
        // Only an admitted connection receives the server's token line.
        if (c.expected == local::Admission::Admitted) {
            std::string answer;
            EXPECT_EQ(receiveLine(client, answer), serverToken);
        }
        local::closeSocket(server);
        local::closeSocket(client);
    }
    local::close(listener);
}

// The TCP table names the owning process; its user is ours for our own listener only.
TEST(LocalSocket, AListenerOfThisProcessIsOursAndAFreePortHasNone) {
    // A listener this process opened must be reported as Ours or Unknown, and a closed port as
    // None.
    ASSERT_TRUE(local::startup());
    TempDir dir;
    local::Listener listener;
    std::string error;
    bool inUse = false;
    ASSERT_TRUE(local::listen(dir / "test.endpoint", listener, error, inUse)) << error;
    std::ifstream endpoint(dir / "test.endpoint");
    int port = 0;
    ASSERT_TRUE(endpoint >> port);
    // wine's table names no owner; Windows names this process.
    const auto owner = local::loopbackListenerOwner(port);
    EXPECT_TRUE(owner == local::ListenerOwner::Ours || owner == local::ListenerOwner::Unknown);
    local::close(listener);
    // After close nothing listens on the port, so no owner is found.
    EXPECT_EQ(local::loopbackListenerOwner(port), local::ListenerOwner::None);
}
#endif

}  // namespace
