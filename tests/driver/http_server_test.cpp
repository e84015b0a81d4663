/*
 * Drives the real HttpServer with actual requests, from an httplib client or raw socket exchanges,
 * and checks what reaches the TestHost as button updates and log lines. The fixture's SetUp has
 * already started the server. The controller stays inactive until a test calls Activate. Tests
 * drain host.takeUpdates() or host.takeLines() before the action under test, so the later checks
 * see only what that action caused. A click's release is driven by the fixture's hand-moved clock:
 * advanceMs moves it forward, then processPendingReleases sends what has come due.
 */
#include "driver/http_server_fixture.h"

#ifndef _WIN32
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace sorbel::driver {
namespace {

TEST_F(HttpServerTest, RoutesAnswerAndClicksReachTheHost) {
    auto c = client();
    // Activate comes before the drain, so whatever activation itself sends to the host is thrown
    // away and the final ElementsAre sees only the click's press and release.
    controller.Activate(1);
    host.takeUpdates();
    auto health = c.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, "{\"status\":\"healthy\"}");
    auto status = c.Get("/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->body, "{\"status\":\"ok\",\"driver\":\"sorbel\",\"version\":\"0.1.0\",\"port\":" +
                                std::to_string(base) + ",\"controller_active\":true}");
    // A click with duration=1 sends its press at once but queues its release. The clock starts at
    // 1'000'000'000 ns, so the release is due at 1'001'000'000 ns, and advanceMs(1) below moves
    // the clock exactly there.
    auto click = c.Post("/click?button=a&duration=1");
    ASSERT_TRUE(click);
    EXPECT_EQ(click->status, 200);
    EXPECT_EQ(click->body, "{\"status\":\"ok\",\"action\":\"click\",\"button\":\"a\"}");
    // Button names are matched by case: "a" is known, "A" gets 400 and adds no update to the host.
    auto unknown = c.Post("/press?button=A");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 400);
    advanceMs(1);
    controller.processPendingReleases();
    EXPECT_THAT(host.takeUpdates(), ElementsAre(TestHost::Update{2, true}, TestHost::Update{2, false}));
    // The route is answered for POST only, so a GET to it falls through to 404.
    auto wrongMethod = c.Get("/click");
    ASSERT_TRUE(wrongMethod);
    EXPECT_EQ(wrongMethod->status, 404);
}

// A duration is a whole number of milliseconds from 1; the log names the one the click gets.
TEST_F(HttpServerTest, ClickDurationsAreWholeMillisecondsFromOneAndTheLogNamesTheCappedOne) {
    // Only plain digits are accepted. Leading zeros are allowed ("0250" becomes 250) and 0 is
    // refused. Any value above 10000 is capped at 10000 rather than refused, even one far beyond
    // the 64-bit range.
    auto c = client();
    controller.Activate(1);
    // Drains the lines left by activation, so each Contains below checks the log of this loop's
    // requests.
    host.takeLines();
    const struct {
        const char* duration;
        int status;
        std::string line;  // in the log
    } cases[] = {
        {"1e3", 400, "Click button: a, invalid duration: 1e3\n"},
        {"-1", 400, "Click button: a, invalid duration: -1\n"},
        {"0", 400, "Click button: a, invalid duration: 0\n"},
        {"250ms", 400, "Click button: a, invalid duration: 250ms\n"},
        {"", 400, "Click button: a, invalid duration: \n"},
        {"%205", 400, "Click button: a, invalid duration:  5\n"},
        {"1", 200, "Click button: a, duration: 1 ms\n"},
        {"0250", 200, "Click button: a, duration: 250 ms\n"},
        {"10000", 200, "Click button: a, duration: 10000 ms\n"},
        {"99999", 200, "Click button: a, duration: 10000 ms\n"},
        {"99999999999999999999", 200, "Click button: a, duration: 10000 ms\n"},
    };
    for (const auto& d : cases) {
        SCOPED_TRACE(d.duration);
        auto res = c.Post(std::string("/click?button=a&duration=") + d.duration);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, d.status);
        if (d.status == 400) {
            // "%205" is percent-decoded to " 5" before it is echoed, so the expected body uses the
            // decoded text, not the case's raw text.
            EXPECT_EQ(res->body, "{\"error\":\"Invalid duration: " + std::string(d.duration == std::string("%205") ? " 5" : d.duration) + "\"}");
        }
        EXPECT_THAT(host.takeLines(), ::testing::Contains(d.line));
    }
}

// Nobody else's bind may share the driver's port, also after a restart: on Windows
// SO_EXCLUSIVEADDRUSE is read back (wine refuses a second bind either way), on Linux the
// absence of SO_REUSEPORT.
TEST_F(HttpServerTest, ListeningSocketKeepsItsAddressToItself) {
    // The checks run twice, so they also hold for the listening socket made by the restart at the
    // end of the first run.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_TRUE(server->listensExclusively());
        // A second bind on the server's port must fail while the server listens.
        HeldPort intruder(server->getPort());
        EXPECT_FALSE(intruder.valid());
        server->stop();
        // With the server stopped there is no listening socket, so the check reads false.
        EXPECT_FALSE(server->listensExclusively());
        ASSERT_TRUE(server->start());
    }
}

// Activate is never called here. That is why a request with no button, or with a bogus one, still
// gets 503: the active check answers before the button is looked at.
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
    // None of the refused requests reached the host.
    EXPECT_TRUE(host.takeUpdates().empty());
}

// A button the runtime never got is a failure of the request, not an "ok".
TEST_F(HttpServerTest, ButtonsTheRuntimeDidNotTakeAnswer503NamingTheCause) {
    // body is only compared when status is not 200, so the "taken" case leaves it empty.
    struct Case {
        const char* name;
        bool handles;
        vr::EVRInputError updateResult;
        int status;
        std::string body;  // for button "a"
    };
    const std::vector<Case> cases = {
        {"taken", true, vr::VRInputError_None, 200, ""},
        {"no handle", false, vr::VRInputError_None, 503, "{\"error\":\"No input handle for button: a\"}"},
        {"refused", true, vr::VRInputError_InvalidHandle, 503,
         "{\"error\":\"Runtime refused the update of button: a (input error 3)\"}"},
    };
    auto c = client();
    // Each case deactivates, sets the host's behaviour, then activates again, so the case runs on
    // an activation made under its own settings.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        controller.Deactivate();
        host.createHandles = k.handles;
        host.updateResult = k.updateResult;
        controller.Activate(1);
        // All three actions must report the runtime's answer the same way. The refused case
        // carries the runtime's error code as a number in the body.
        for (const char* action : {"click", "press", "release"}) {
            auto res = c.Post(std::string("/") + action + "?button=a");
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, k.status) << action;
            EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
            if (k.status == 200) {
                EXPECT_EQ(res->body, std::string("{\"status\":\"ok\",\"action\":\"") + action +
                                         "\",\"button\":\"a\"}");
            } else {
                EXPECT_EQ(res->body, k.body) << action;
            }
        }
    }
}

// An older runtime hands out its input interface as IVRDriverInput_003 only.
TEST_F(HttpServerTest, ClicksReachAHostThatOffersOnlyTheOlderInputInterface) {
    // A second host that lacks IVRDriverInput_004 is entered with its own scope before Activate.
    // The press must therefore land in `older`, not in the fixture's host.
    TestHost older;
    older.missing = {"IVRDriverInput_004"};
    HostScope olderScope(older);
    ASSERT_EQ(olderScope.result, vr::VRInitError_None);
    controller.Activate(1);
    auto c = client();
    auto res = c.Post("/press?button=system");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    auto updates = older.takeUpdates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_TRUE(updates[0].value);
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
        // Each case has exactly one header, which names the case in the trace.
        SCOPED_TRACE(k.headers.begin()->first + ": " + k.headers.begin()->second);
        auto res = c.Post("/press?button=a", k.headers, "", "text/plain");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, k.status);
        if (k.status == 403) {
            EXPECT_EQ(res->body, "{\"error\":\"Forbidden\"}");
            EXPECT_TRUE(host.takeUpdates().empty());
        } else {
            // Each accepted press reaches the host as exactly one update.
            EXPECT_EQ(host.takeUpdates().size(), 1u);
        }
    }
    // Without any Host header (HTTP/1.0 allows that) the request is refused too.
    std::string raw = sorbel::testing::rawExchange(server->getPort(), "POST /press HTTP/1.0\r\n\r\n");
    EXPECT_THAT(raw, ::testing::StartsWith("HTTP/1.1 403"));
    EXPECT_THAT(raw, ::testing::EndsWith("{\"error\":\"Forbidden\"}"));
    EXPECT_TRUE(host.takeUpdates().empty());
}

// The fixture's server is stopped so base is free, then the port is held. A fresh server asked for
// base must bind a higher port, log the failed bind, and report the port it really got on /port.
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
    // A start on a running server still returns true and only logs that it is running.
    EXPECT_TRUE(server->start());
    EXPECT_THAT(host.takeLines(), ::testing::ElementsAre("HttpServer already running\n"));
    const int port = server->getPort();
    server->stop();
    // The three stop lines come in this order: the request to stop, the thread's exit, then the
    // end.
    EXPECT_THAT(host.takeLines(), ::testing::ElementsAre("Stopping HttpServer...\n", "HttpServer thread exiting\n",
                                                         "HttpServer stopped\n"));
    // A second stop is silent.
    server->stop();
    EXPECT_TRUE(host.takeLines().empty());
    EXPECT_FALSE(sorbel::testing::portAccepts(port));
    // Each restart gets the same port back, so stop frees it at once.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(server->start());
        EXPECT_EQ(server->getPort(), port);
        server->stop();
    }
}

// The limits follow from the cases. A declared Content-Length of 8193 is refused while 8192 is
// taken, and the answer is sent without waiting for the body. The refused cases must leave the
// host without updates.
TEST_F(HttpServerTest, OversizedOrCompressedRequestsAreRefusedBeforeTheirBodyIsRead) {
    controller.Activate(1);
    host.takeUpdates();
    const std::string h = hostHeader();
    std::string manyHeaders = "GET /health HTTP/1.1\r\n" + h;
    // Padding lines of about 100 bytes are added until the header block passes 9000 bytes.
    for (int i = 0; manyHeaders.size() < 9000; ++i) manyHeaders += "X-Pad-" + std::to_string(i) + ": " + std::string(90, 'p') + "\r\n";
    std::string chunked = "POST /press?button=a HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\n\r\n";
    // Each chunk is 0x400 = 1024 bytes. Twelve chunks make 12288 bytes, past the 8192-byte limit,
    // although no Content-Length announces it.
    for (int i = 0; i < 12; ++i) chunked += "400\r\n" + std::string(1024, 'x') + "\r\n";
    chunked += "0\r\n\r\n";
    const std::string gzipped = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "compressed";
    struct Case {
        const char* name;
        std::string request;
        const char* status;
        std::size_t presses;
    };
    const Case cases[] = {
        {"long target", "GET /health?" + std::string(9000, 'q') + " HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 414", 0},
        {"header fields", manyHeaders + "\r\n", "HTTP/1.1 431", 0},
        {"declared body", "POST /press?button=a HTTP/1.1\r\n" + h + "Content-Length: 8193\r\n\r\n", "HTTP/1.1 413", 0},
        {"chunked body", chunked, "HTTP/1.1 413", 0},
        {"gzip body", "POST /press HTTP/1.1\r\n" + h + "Content-Type: application/x-www-form-urlencoded\r\n"
                      "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gzipped.size()) + "\r\n\r\n" + gzipped,
         "HTTP/1.1 415", 0},
        {"form body at the limit", "POST /press HTTP/1.1\r\n" + h + "Content-Type: application/x-www-form-urlencoded\r\n"
                                   "Content-Length: 8192\r\n\r\nbutton=a&pad=" + std::string(8192 - 13, 'p'),
         "HTTP/1.1 200", 1},
        {"no length", "POST /press?button=a HTTP/1.1\r\n" + h + "\r\n", "HTTP/1.1 200", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(server->getPort());
        connection.send(c.request);
        bool closed = false;
        EXPECT_THAT(connection.receive(std::chrono::seconds(5), &closed), StartsWith(c.status));
        // The server closes the connection after each answer here, the accepted ones included.
        EXPECT_TRUE(closed);
        EXPECT_EQ(host.takeUpdates().size(), c.presses);
    }
}

// The sender writes a header line of about 1000 bytes again and again, stopping at 256 MiB or when
// a send fails because the server has closed. The server must answer 431 and close after far fewer
// bytes: under 32 MiB counts as cut off. The byte count is printed, not judged.
TEST_F(HttpServerTest, AFloodOfHeaderFieldsIsCutOffAfterTheBudget) {
    RawConnection flood(server->getPort());
    std::atomic<std::size_t> sent{0};
    std::thread sender([&] {
        const std::string line = "X-Flood: " + std::string(1000, 'f') + "\r\n";
        flood.send("GET /health HTTP/1.1\r\n");
        while (sent < (256u << 20) && flood.send(line)) sent += line.size();
    });
    bool closed = false;
    const std::string reply = flood.receive(std::chrono::seconds(10), &closed);
    // The join follows the receive: once the server closes, the sender's next send fails and its
    // loop ends.
    sender.join();
    EXPECT_THAT(reply, StartsWith("HTTP/1.1 431"));
    EXPECT_TRUE(closed);
    std::printf("flood: %zu bytes taken before the server closed\n", sent.load());
    EXPECT_LT(sent.load(), 32u << 20);
}

TEST_F(HttpServerTest, RequestTextInLogLinesCannotStartALineOfItsOwn) {
    controller.Activate(1);
    host.takeLines();
    struct Case {
        std::string request;
        std::string line;  // the log line the request leaves
        std::string body;
    };
    const std::string h = hostHeader();
    const Case cases[] = {
        {"POST /press?button=a%0AHTTP%20GET%20/status HTTP/1.1\r\n" + h + "\r\n",
         "Press button: a\\nHTTP GET /status\n", "{\"error\":\"Unknown button: a\\nHTTP GET /status\"}"},
        {"POST /click?button=%1B[31m%5C%0D HTTP/1.1\r\n" + h + "\r\n",
         "Click button: \\x1b[31m\\\\\\r, duration: 100 ms\n",
         "{\"error\":\"Unknown button: \\u001b[31m\\\\\\r\"}"},
        {"POST /release?button=%00%22%7D%FF HTTP/1.1\r\n" + h + "\r\n", "Release button: \\x00\"}\xff\n",
         "{\"error\":\"Unknown button: \\u0000\\\"}\\u00ff\"}"},
        {"POST /x%0Afake%09line HTTP/1.1\r\n" + h + "Origin: null\r\n\r\n",
         "HTTP request refused (Origin header present): POST /x\\nfake\\tline\n", "{\"error\":\"Forbidden\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string reply = sorbel::testing::rawExchange(server->getPort(), c.request);
        EXPECT_THAT(reply, ::testing::EndsWith("\r\n\r\n" + c.body));
        // Checks that each expected body is itself valid JSON, so the escaping keeps the body
        // parseable.
        EXPECT_TRUE(nlohmann::json::accept(c.body));
        EXPECT_THAT(host.takeLines(), ::testing::Contains(c.line));
    }
}

#ifndef _WIN32
// The listening socket of this process on 127.0.0.1:port, or -1.
int listeningSocket(int port) {
    // Each entry of /proc/self/fd is tried as a descriptor. "." and ".." read as 0 under atoi and
    // are skipped by fd > 2, and entries that are not sockets fail getsockname. A descriptor
    // counts only if it is bound to IPv4 on this port and SO_ACCEPTCONN reports it listening. The
    // last match wins.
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

#endif

TEST_F(HttpServerTest, AcceptLoopEndingOnItsOwnLeavesAServerThatStartsAgain) {
#ifdef _WIN32
    // The loop is ended from outside by shutting down the server's listening socket, found in
    // /proc/self/fd. Winsock's shutdown of a listening socket does not end a waiting accept, and
    // closing a socket the server still closes itself could close someone else's handle.
    GTEST_SKIP() << "no safe way on Winsock to make the server's accept fail from outside";
#else
    // Shutting down the server's own listening socket makes its waiting accept fail, so the loop
    // ends without stop being called.
    const int fd = listeningSocket(server->getPort());
    ASSERT_GE(fd, 0);
    shutdown(fd, SHUT_RDWR);  // accept fails: the loop ends without a stop
    ASSERT_TRUE(host.waitForLine("HttpServer listen failed on 127.0.0.1:" + std::to_string(server->getPort()) + "\n",
                                 std::chrono::seconds(5)));
    // The thread clears running just after that line; until then start() answers "already running".
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // start is retried until it does more than log "already running", or until 5 s have passed.
    // The /health request that follows shows the restarted server answers.
    do {
        host.takeLines();
        ASSERT_TRUE(server->start());
    } while (host.takeLines() == std::vector<std::string>{"HttpServer already running\n"} &&
             std::chrono::steady_clock::now() < until);
    auto res = client().Get("/health");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    server->stop();
#endif
}

}  // namespace
}  // namespace sorbel::driver
