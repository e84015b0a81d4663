// Connections that are slow, idle, many or gone: none holds the server up or is acted on.
#include "driver/http_server_fixture.h"

namespace sorbel::driver {
namespace {

// A client that sends its request a byte at a time, a pause after each, until the server stops
// taking bytes or the sender is dropped.
class SlowSender {
public:
    SlowSender(int port, std::string bytes, std::chrono::milliseconds pause)
        : connection_(port), thread_([this, bytes, pause] {
              for (std::size_t i = 0; i < bytes.size() && !stop_; ++i) {
                  if (!connection_.send(bytes.substr(i, 1))) break;
                  std::this_thread::sleep_for(pause);
              }
          }) {}
    ~SlowSender() {
        stop_ = true;
        thread_.join();
    }
    RawConnection& connection() { return connection_; }

private:
    RawConnection connection_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string endlessHeaders() {
    std::string text = "GET /health HTTP/1.1\r\n";
    while (text.size() < 100000) text += "X-Slow: " + std::to_string(text.size()) + "\r\n";
    return text;
}

TEST_F(HttpServerTest, StopEndsIdleSlowAndHalfSentConnectionsAtOnce) {
    RequestLimits patient;
    patient.deadline = std::chrono::minutes(1);  // stop must not wait for the deadline
    restartWith(patient);
    const int port = server->getPort();
    RawConnection idle(port);
    RawConnection halfHead(port);
    ASSERT_TRUE(halfHead.send("POST /press?button=a HTTP/1.1\r\n" + hostHeader() + "Content-Le"));
    RawConnection halfBody(port);
    ASSERT_TRUE(halfBody.send("POST /press HTTP/1.1\r\n" + hostHeader() + "Content-Length: 100\r\n\r\nbutton"));
    RawConnection keptOpen(port);  // has its answer and leaves the connection open
    ASSERT_TRUE(keptOpen.send("GET /health HTTP/1.1\r\n" + hostHeader() + "Connection: keep-alive\r\n\r\n"));
    SlowSender slow(port, endlessHeaders(), std::chrono::milliseconds(20));
    ASSERT_TRUE(serving(5));
    // Its answer is in before the stop: a request still queued for a worker may be dropped.
    std::string answer;
    for (int i = 0; i < 100 && answer.find("\r\n\r\n") == std::string::npos; ++i)
        answer += keptOpen.receive(std::chrono::milliseconds(50));
    ASSERT_THAT(answer, StartsWith("HTTP/1.1 200"));

    const auto start = std::chrono::steady_clock::now();
    server->stop();
    const double stopMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("stop with 5 open connections: %.2f ms\n", stopMs);
    RecordProperty("stop_ms", static_cast<int>(stopMs));
    EXPECT_LT(stopMs, 2000.0);
    EXPECT_FALSE(sorbel::testing::portAccepts(port));

    for (RawConnection* c : {&idle, &halfHead, &halfBody, &slow.connection()}) {
        bool closed = false;
        EXPECT_EQ(c->receive(std::chrono::seconds(2), &closed), "");
        EXPECT_TRUE(closed);
    }
    bool closed = false;
    keptOpen.receive(std::chrono::seconds(2), &closed);  // at most the rest of its answer
    EXPECT_TRUE(closed);
    EXPECT_TRUE(host.takeUpdates().empty());
}

TEST_F(HttpServerTest, SlowClientsNeitherHoldAWorkerPastTheDeadlineNorStarveTheProbe) {
    RequestLimits limits;
    limits.deadline = std::chrono::seconds(2);  // longer than the probe waits
    restartWith(limits);
    const int port = server->getPort();
    std::vector<std::unique_ptr<SlowSender>> slow;
    for (int i = 0; i < 10; ++i) {
        slow.push_back(std::make_unique<SlowSender>(port, endlessHeaders(), std::chrono::milliseconds(20)));
    }
    RawConnection idle(port);
    ASSERT_TRUE(serving(11));

    httplib::Client probe("127.0.0.1", port);
    probe.set_connection_timeout(1);
    probe.set_read_timeout(1);
    auto res = probe.Get("/health");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);

    // A started request is told why it ends; a connection that never said anything is just closed.
    for (auto& sender : slow) {
        bool closed = false;
        EXPECT_THAT(sender->connection().receive(std::chrono::seconds(5), &closed), StartsWith("HTTP/1.1 408"));
        EXPECT_TRUE(closed);
    }
    bool closed = false;
    EXPECT_EQ(idle.receive(std::chrono::seconds(5), &closed), "");
    EXPECT_TRUE(closed);
    EXPECT_TRUE(serving(0));
}

TEST_F(HttpServerTest, HundredsOfIdleConnectionsNeitherDelayNorLoseAClick) {
    controller.Activate(1);
    host.takeUpdates();
    const int port = server->getPort();
    // Far more than there are workers or than the library's listen queue holds.
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 400; ++i) idle.push_back(std::make_unique<RawConnection>(port));
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(1);
    c.set_read_timeout(1);
    const auto start = std::chrono::steady_clock::now();
    auto res = c.Post("/click?button=a&duration=10", "", "text/plain");
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(res) << "no answer in 1 s";
    EXPECT_EQ(res->status, 200);
    std::printf("click with 400 idle connections: %.2f ms\n", ms);
    EXPECT_THAT(host.takeUpdates(), ::testing::ElementsAre(TestHost::Update{2, true}));
    // Only a bounded number is kept; the rest were let go.
    EXPECT_LE(server->openConnections(), RequestLimits{}.maxConnections);
}

TEST_F(HttpServerTest, ARequestWhoseClientHasGoneIsNotActedOn) {
    controller.Activate(1);
    host.takeUpdates();
    const int port = server->getPort();
    const std::string click = "POST /click?button=a HTTP/1.1\r\n" + hostHeader() + "Content-Length: 0\r\n\r\n";
    for (int i = 0; i < 20; ++i) {
        RawConnection gone(port);
        // Held back until the close, so the request and the end of the connection arrive together.
        ASSERT_TRUE(gone.sendBeforeClose(click));
        gone.close();
    }
    ASSERT_TRUE(serving(0));
    auto res = client().Get("/health");  // the server still serves
    ASSERT_TRUE(res);
    EXPECT_TRUE(host.takeUpdates().empty());
}

}  // namespace
}  // namespace sorbel::driver
