// The socket layer over real 127.0.0.1 connections, on both platforms.
#include "common/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace sorbel::net {
namespace {

using namespace std::chrono_literals;

// A listener on a port the system picks, and one connection to it, accepted.
struct SocketPair : ::testing::Test {
    // Every socket call in the fixture runs while this library object is alive and started.
    SocketLibrary library;
    Socket listener = kNoSocket;
    Socket client = kNoSocket;
    Socket server = kNoSocket;

    void SetUp() override {
        ASSERT_TRUE(library.started());
        // Port 0 lets the system choose a free port, and localPort reports it.
        listener = tcpSocket();
        ASSERT_NE(listener, kNoSocket) << lastErrorText();
        ASSERT_TRUE(listenLoopback(listener, 0, 4)) << lastErrorText();
        ASSERT_GT(localPort(listener), 0);
        client = connectLoopback(localPort(listener), 5s);
        ASSERT_NE(client, kNoSocket) << lastErrorText();
        std::vector<bool> readable;
        // Waiting until the listener is readable means the connection is already queued when
        // acceptConnection runs; readable[i] belongs to the i-th socket passed.
        ASSERT_TRUE(waitReadable({listener}, readable, 5000));
        ASSERT_TRUE(readable[0]);
        server = acceptConnection(listener);
        ASSERT_NE(server, kNoSocket);
        prepareNowCalls(server);
    }
    void TearDown() override {
        for (Socket s : {client, server, listener}) closeSocket(s);
    }
};

TEST_F(SocketPair, BytesSentAllArriveAndAClosedPeerReadsAsEnded) {
    const std::string text(200000, 'x');  // more than one transfer moves
    // The sender runs on its own thread so the reading loop can drain the data while sendAll is
    // still writing it.
    std::thread sender([&] { EXPECT_TRUE(sendAll(client, text, false)); });
    std::string got;
    char chunk[4096];
    while (got.size() < text.size()) {
        ASSERT_TRUE(waitReady(server, false, std::chrono::steady_clock::now() + 5s));
        const Transfer t = receiveNow(server, chunk, sizeof chunk);
        // Readiness does not promise data, so WouldBlock is retried rather than treated as a
        // failure.
        if (t.status == Transfer::Status::WouldBlock) continue;
        ASSERT_EQ(t.status, Transfer::Status::Moved);
        got.append(chunk, t.bytes);
    }
    sender.join();
    EXPECT_EQ(got, text);
    // Once everything has been read, a receive with no data reports WouldBlock, and the open peer
    // is not reported gone.
    EXPECT_EQ(receiveNow(server, chunk, sizeof chunk).status, Transfer::Status::WouldBlock);
    EXPECT_FALSE(peerGone(server));

    closeSocket(client);
    // Reset so TearDown does not close the client a second time.
    client = kNoSocket;
    ASSERT_TRUE(waitReady(server, false, std::chrono::steady_clock::now() + 5s));
    EXPECT_TRUE(peerGone(server));
    // A closed peer reads as Ended, which is distinct from WouldBlock.
    EXPECT_EQ(receiveNow(server, chunk, sizeof chunk).status, Transfer::Status::Ended);
}

TEST_F(SocketPair, EndpointsNameLoopbackAndTheListeningPort) {
    std::string ip;
    int port = 0;
    // false asks for the local end, whose port is the listener's; true asks for the remote end,
    // whose port is the client's own local port.
    endpointOf(server, false, ip, port);
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_EQ(port, localPort(listener));
    endpointOf(server, true, ip, port);
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_EQ(port, localPort(client));
}

TEST_F(SocketPair, ListeningSocketHoldsItsAddressAlone) {
    EXPECT_TRUE(hasExclusiveAddressUse(listener));
    Socket second = tcpSocket();
    // While the listener holds the port, a second socket cannot listen on it.
    EXPECT_FALSE(listenLoopback(second, localPort(listener), 4));
    closeSocket(second);
}

TEST_F(SocketPair, ReceiveOnABlockingSocketGivesUpAfterItsTimeOut) {
    setTimeouts(client, 50ms);
    char byte;
    const Transfer t = receive(client, &byte, 1);
    // Either status is accepted for a receive that timed out with no data.
    EXPECT_TRUE(t.status == Transfer::Status::WouldBlock || t.status == Transfer::Status::Failed);
}

TEST(SocketLayer, NothingListeningMeansNoConnection) {
    SocketLibrary library;
    Socket probe = tcpSocket();
    // The port is taken while free and then released, so nothing is listening on it when the
    // connect is tried.
    ASSERT_TRUE(listenLoopback(probe, 0, 1));
    const int port = localPort(probe);
    closeSocket(probe);
    EXPECT_EQ(connectLoopback(port, 1s), kNoSocket);
}

TEST(SocketLayer, WakerEndsAWaitAndStaysReadableUntilDrained) {
    Waker waker;
    ASSERT_TRUE(waker.valid());
    std::vector<bool> readable;
    // A zero timeout polls: before wake() the socket is not readable.
    ASSERT_TRUE(waitReadable({waker.socket()}, readable, 0));
    EXPECT_FALSE(readable[0]);
    std::thread other([&] { waker.wake(); });
    ASSERT_TRUE(waitReadable({waker.socket()}, readable, 5000));
    other.join();
    EXPECT_TRUE(readable[0]);
    // A second poll still sees it readable, because waking leaves the socket readable until
    // drain() empties it.
    ASSERT_TRUE(waitReadable({waker.socket()}, readable, 0));
    EXPECT_TRUE(readable[0]);
    waker.drain();
    ASSERT_TRUE(waitReadable({waker.socket()}, readable, 0));
    EXPECT_FALSE(readable[0]);
}

}  // namespace
}  // namespace sorbel::net
