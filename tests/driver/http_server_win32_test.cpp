/*
 * Runs a smaller set of the server tests on Winsock with a fixture of its own. The fixture's
 * controller is built without a clock function, so no clock is moved here. Like the other fixture,
 * it starts the server in SetUp and leaves the controller inactive until a test activates it.
 * Requests come from an httplib client or from raw connections, and results are read back from the
 * TestHost.
 */
#include "driver/http_server.h"

#include <httplib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "driver/virtual_controller.h"
#include "driver/win_support.h"
#include "fixtures/test_host.h"

namespace sorbel::driver {
namespace {

using ::sorbel::testing::TestHost;
using ::sorbel::testing::HostScope;
using ::sorbel::testing::HeldPort;
using ::sorbel::testing::RawConnection;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// The real server on Winsock, on ports the system hands out.
struct HttpServerTest : ::testing::Test {
    TestHost host;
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
    std::string hostHeader() const { return "Host: 127.0.0.1:" + std::to_string(server->getPort()) + "\r\n"; }
    // Polls about every millisecond, up to 5000 times, and reports whether the open connection
    // count has reached `count`.
    bool serving(std::size_t count) {
        for (int i = 0; i < 5000 && server->openConnections() != count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return server->openConnections() == count;
    }
};

// Nobody else's bind may share the driver's port; wine refuses a second bind either way, so the
// option itself is read back.
TEST_F(HttpServerTest, ListeningSocketKeepsItsAddressExclusive) {
    // The option is read back because wine refuses a second bind whether or not it is set, so the
    // failed intruder bind alone would prove nothing.
    EXPECT_TRUE(server->listensExclusively());
    HeldPort intruder(server->getPort());
    EXPECT_FALSE(intruder.valid());
}

TEST_F(HttpServerTest, RoutesAnswerAndClicksReachTheHost) {
    auto c = client();
    // Before Activate a click is answered 503.
    auto inactive = c.Post("/click");
    ASSERT_TRUE(inactive);
    EXPECT_EQ(inactive->status, 503);
    EXPECT_EQ(inactive->body, "{\"error\":\"Controller not active\"}");

    controller.Activate(1);
    host.takeUpdates();
    auto health = c.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, "{\"status\":\"healthy\"}");
    auto status = c.Get("/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->body, "{\"status\":\"ok\",\"driver\":\"sorbel\",\"version\":\"0.1.0\",\"port\":" +
                                std::to_string(base) + ",\"controller_active\":true}");
    auto click = c.Post("/click?button=a&duration=0");
    ASSERT_TRUE(click);
    EXPECT_EQ(click->status, 200);
    EXPECT_EQ(click->body, "{\"status\":\"ok\",\"action\":\"click\",\"button\":\"a\"}");
    auto unknown = c.Post("/press?button=A");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 400);
    controller.processPendingReleases();
    EXPECT_THAT(host.takeUpdates(), ElementsAre(TestHost::Update{2, true}, TestHost::Update{2, false}));
    auto wrongMethod = c.Get("/click");
    ASSERT_TRUE(wrongMethod);
    EXPECT_EQ(wrongMethod->status, 404);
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
    EXPECT_THAT(host.takeLines(),
                Contains("HttpServer failed to bind to 127.0.0.1:" + std::to_string(base) + " (port may be in use)\n"));
}

// One connection sends nothing, the other stops midway through a header name. serving(2) waits
// until the server counts both before stop is timed; the time is printed, not judged.
TEST_F(HttpServerTest, StopEndsOpenConnectionsAtOnceAndFreesThePort) {
    const int port = server->getPort();
    RawConnection idle(port);
    RawConnection halfHead(port);
    ASSERT_TRUE(halfHead.send("POST /press?button=a HTTP/1.1\r\n" + hostHeader() + "Content-Le"));
    ASSERT_TRUE(serving(2));
    const auto start = std::chrono::steady_clock::now();
    server->stop();
    const double stopMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("stop with 2 open connections: %.2f ms\n", stopMs);
    // Both connections get no bytes and are closed: the half-sent request gets no answer.
    for (RawConnection* c : {&idle, &halfHead}) {
        bool closed = false;
        EXPECT_EQ(c->receive(std::chrono::seconds(2), &closed), "");
        EXPECT_TRUE(closed);
    }
    EXPECT_FALSE(sorbel::testing::portAccepts(port));
    // After a restart on the same object, the listening socket is exclusive again. The half-sent
    // press never reached the host.
    ASSERT_TRUE(server->start());
    EXPECT_TRUE(server->listensExclusively());
    EXPECT_TRUE(host.takeUpdates().empty());
}

// Only the "no length" request is acted on, so one update in total is expected after the loop.
TEST_F(HttpServerTest, OversizedRequestsAreRefusedBeforeTheyAreActedOn) {
    controller.Activate(1);
    host.takeUpdates();
    const std::string h = hostHeader();
    struct Case {
        const char* name;
        std::string request;
        const char* status;
    };
    const Case cases[] = {
        {"long target", "GET /health?" + std::string(9000, 'q') + " HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 414"},
        {"declared body", "POST /press?button=a HTTP/1.1\r\n" + h + "Content-Length: 8193\r\n\r\n", "HTTP/1.1 413"},
        {"no length", "POST /press?button=a HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(server->getPort());
        connection.send(c.request);
        bool closed = false;
        EXPECT_THAT(connection.receive(std::chrono::seconds(5), &closed), StartsWith(c.status));
        EXPECT_TRUE(closed);
    }
    EXPECT_EQ(host.takeUpdates().size(), 1u);
}

}  // namespace
}  // namespace sorbel::driver
