#include "driver/http_server.h"

#include <httplib.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/fake_host.h"
#include "driver/port_helpers.h"
#include "driver/virtual_controller.h"

namespace sorbel::driver {
namespace {

using ::sorbel::testing::FakeHost;
using ::sorbel::testing::HeldPort;
using ::sorbel::testing::HostScope;

// The real server on ports the system hands out, so these cases need none of the fixed range.
struct HttpServerTest : ::testing::Test {
    FakeHost host;
    HostScope scope{host};
    VirtualController controller;
    int base = sorbel::testing::pickFreePort();
    std::unique_ptr<HttpServer> server = std::make_unique<HttpServer>(&controller, base, "127.0.0.1");

    void SetUp() override { ASSERT_TRUE(server->start()); }
    httplib::Client client() {
        httplib::Client c("127.0.0.1", server->getPort());
        c.set_connection_timeout(5);
        c.set_read_timeout(5);
        return c;
    }
};

TEST_F(HttpServerTest, InactiveControllerAnswers503ToButtonsWhileGetsStillWork) {
    auto c = client();
    for (const char* path : {"/click", "/press", "/release", "/click?button=bogus"}) {
        SCOPED_TRACE(path);
        auto res = c.Post(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 503);
        EXPECT_EQ(res->body, "{\"error\":\"Controller not active\"}");
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    }
    auto status = c.Get("/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->body, "{\"status\":\"ok\",\"driver\":\"sorbel\",\"version\":\"0.1.0\",\"port\":" +
                                std::to_string(base) + ",\"controller_active\":false}");
    EXPECT_TRUE(host.takeUpdates().empty());
}

TEST_F(HttpServerTest, RequestsThatMayComeFromAWebPageAreRefused) {
    controller.Activate(1);
    host.takeUpdates();
    const std::string port = std::to_string(server->getPort());
    struct Case {
        httplib::Headers headers;
        int status;
    };
    const Case cases[] = {
        {{{"Origin", "http://example.com"}}, 403},
        {{{"Origin", "null"}}, 403},
        {{{"Sec-Fetch-Site", "cross-site"}}, 403},
        {{{"sec-fetch-mode", "no-cors"}}, 403},
        {{{"Sec-Fetch-Dest", "empty"}}, 403},
        {{{"Host", "attacker.example:" + port}}, 403},
        {{{"Host", "127.0.0.1"}}, 403},
        {{{"Host", "127.0.0.1:1"}}, 403},
        {{{"Host", "127.0.0.1:" + port + "0"}}, 403},
        {{{"Host", "localhost.attacker.example:" + port}}, 403},
        {{{"Host", "127.0.0.1:" + port}}, 200},
        {{{"Host", "localhost:" + port}}, 200},
        {{{"Host", "LocalHost:" + port}}, 200},
        {{{"Host", "[::1]:" + port}}, 200},
    };
    auto c = client();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.headers.begin()->first + ": " + k.headers.begin()->second);
        auto res = c.Post("/press?button=a", k.headers, "", "text/plain");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, k.status);
        if (k.status == 403) {
            EXPECT_EQ(res->body, "{\"error\":\"Forbidden\"}");
            EXPECT_TRUE(host.takeUpdates().empty());
        } else {
            EXPECT_EQ(host.takeUpdates().size(), 1u);
        }
    }
    // Without any Host header (HTTP/1.0 allows that) the request is refused too.
    std::string raw = sorbel::testing::rawExchange(server->getPort(), "POST /press HTTP/1.0\r\n\r\n");
    EXPECT_THAT(raw, ::testing::StartsWith("HTTP/1.1 403"));
    EXPECT_THAT(raw, ::testing::EndsWith("{\"error\":\"Forbidden\"}"));
    EXPECT_TRUE(host.takeUpdates().empty());
}

TEST_F(HttpServerTest, HeldPortMovesTheServerToTheNextOne) {
    server->stop();
    HeldPort held(base);
    ASSERT_TRUE(held.valid());
    server = std::make_unique<HttpServer>(&controller, base, "127.0.0.1");
    host.takeLines();
    ASSERT_TRUE(server->start());
    EXPECT_GT(server->getPort(), base);
    auto res = client().Get("/port");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "{\"port\":" + std::to_string(server->getPort()) + "}");
    auto lines = host.takeLines();
    EXPECT_THAT(lines, ::testing::Contains("HttpServer failed to bind to 127.0.0.1:" + std::to_string(base) +
                                           " (port may be in use)\n"));
}

TEST_F(HttpServerTest, StopFreesThePortAndStartStopRepeat) {
    host.takeLines();
    EXPECT_TRUE(server->start());
    EXPECT_THAT(host.takeLines(), ::testing::ElementsAre("HttpServer already running\n"));
    const int port = server->getPort();
    server->stop();
    EXPECT_THAT(host.takeLines(), ::testing::ElementsAre("Stopping HttpServer...\n", "HttpServer thread exiting\n",
                                                         "HttpServer stopped\n"));
    server->stop();
    EXPECT_TRUE(host.takeLines().empty());
    EXPECT_FALSE(sorbel::testing::portAccepts(port));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(server->start());
        EXPECT_EQ(server->getPort(), port);
        server->stop();
    }
}

// The listening socket of this process on 127.0.0.1:port, or -1.
int listeningSocket(int port) {
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return -1;
    int found = -1;
    while (dirent* entry = readdir(fds)) {
        int fd = std::atoi(entry->d_name);
        sockaddr_in address{};
        socklen_t size = sizeof(address);
        int listening = 0;
        socklen_t flagSize = sizeof(listening);
        if (fd > 2 && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port &&
            getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flagSize) == 0 && listening) {
            found = fd;
        }
    }
    closedir(fds);
    return found;
}

TEST_F(HttpServerTest, AcceptLoopEndingOnItsOwnLeavesAServerThatStartsAgain) {
    const int fd = listeningSocket(server->getPort());
    ASSERT_GE(fd, 0);
    shutdown(fd, SHUT_RDWR);  // accept fails: the loop ends without a stop
    ASSERT_TRUE(host.waitForLine("HttpServer listen failed on 127.0.0.1:" + std::to_string(server->getPort()) + "\n",
                                 std::chrono::seconds(5)));
    // The thread clears running just after that line; until then start() answers "already running".
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        host.takeLines();
        ASSERT_TRUE(server->start());
    } while (host.takeLines() == std::vector<std::string>{"HttpServer already running\n"} &&
             std::chrono::steady_clock::now() < until);
    auto res = client().Get("/health");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    server->stop();
}

}  // namespace
}  // namespace sorbel::driver
