// Who owns a loopback listener, on Windows: the TCP table's owning process and its user.

#include "steamvr/listener_owner.h"

#include <winsock2.h>

#include <gtest/gtest.h>

namespace {

TEST(ListenerOwner, OurOwnLoopbackListenerIsOursAndAClosedPortIsNot) {
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(s, INVALID_SOCKET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int size = sizeof address;
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const int port = ntohs(address.sin_port);
    EXPECT_FALSE(sorbel::steamvr::loopbackListenerIsOurs(port));  // bound, not listening
    ASSERT_EQ(::listen(s, 1), 0);
    // Ours on Windows; under wine the table names no owner, which the check lets pass.
    EXPECT_TRUE(sorbel::steamvr::loopbackListenerIsOurs(port));
    ::closesocket(s);
    EXPECT_FALSE(sorbel::steamvr::loopbackListenerIsOurs(port));
    ::WSACleanup();
}

}  // namespace
