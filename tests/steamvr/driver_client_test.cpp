/*
 * Tests DriverClient, which probes a range of loopback ports for a server answering /health like
 * the driver and then sends click, press, release and status requests to the port it found,
 * probing again after losing it. Ports come from a PortBlock whose release(i) hands one port to a
 * listener, either a TestHttpServer or one of the raw listeners here: UnansweredPort, which never
 * answers, and ProbeWitness, which logs each probe's request and the client's hang-up into a
 * shared PortEvents. These let the tests time how long a command waits for an answer and check
 * that a silent port does not hold up the others. Outside Windows, loopbackListenerOwner is
 * checked against socket table text and against a server forked under another user, which the
 * client must skip without sending it anything.
 */
#include "steamvr/driver_client.h"

#include "steamvr/test_http_server.h"

#ifndef _WIN32
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <optional>
#include <string>

#include "steamvr/listener_owner.h"
#include "support/log_capture.h"
#ifndef _WIN32
#include "steamvr/proc_socket_tables.h"
#endif

namespace sorbel::steamvr {
namespace {

using common::LogLevel;
using testing::LogCapture;
using testing::PortBlock;
using testing::TestHttpServer;

// rfind at position 0 is a prefix test; the Debug lines are kept in log order, so tests can check
// which ports were probed and in what order.
std::vector<std::string> tryingLines(const LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& line : log.messages(LogLevel::Debug))
        if (line.rfind("Trying port ", 0) == 0) out.push_back(line);
    return out;
}

// Three ports with the driver only on the last: the client logs a try for each in ascending order
// before connecting on index 2.
TEST(DriverClientTest, ProbesFromTheFirstPortAndConnectsWhereHealthAnswers) {
    PortBlock ports(3);
    TestHttpServer driver(ports.release(2));
    driver.answerLikeDriver();
    LogCapture log;
    DriverClient client("127.0.0.1", ports.first(), ports.last());

    ASSERT_TRUE(client.connect());
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(client.getPort(), ports.port(2));
    EXPECT_EQ(tryingLines(log), (std::vector<std::string>{"Trying port " + std::to_string(ports.port(0)) + "...",
                                                          "Trying port " + std::to_string(ports.port(1)) + "...",
                                                          "Trying port " + std::to_string(ports.port(2)) + "..."}));
    EXPECT_TRUE(log.contains(LogLevel::Info, "Connected to Sorbel driver on port " + std::to_string(ports.port(2))));

    // Connected: a second connect sends nothing and logs nothing.
    log.clear();
    // The driver's single request is the health probe, so the second connect sent nothing.
    EXPECT_TRUE(client.connect());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(driver.requests().size(), 1u);
}

// Port 0 is another server that answers 404, port 1 accepts but never answers, and the driver is
// on port 2; the 404 server got exactly the /health probe.
TEST(DriverClientTest, SkipsServersWhoseHealthIsNotOkAndSilentOnes) {
    PortBlock ports(3);
    TestHttpServer other(ports.release(0));  // answers 404 everywhere
    ports.makeSilent(1);                     // accepts, never answers: the probe times out
    TestHttpServer driver(ports.release(2));
    driver.answerLikeDriver();
    DriverClient client("127.0.0.1", ports.first(), ports.last());

    ASSERT_TRUE(client.connect());
    EXPECT_EQ(client.getPort(), ports.port(2));
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].target, "/health");
}

// A one-port range and no explicit connect: the first command probes first, hence five requests
// with the health check ahead of the four commands, each putting its arguments in the query string
// with no body or content type.
TEST(DriverClientTest, CommandsSendTheirQueryWithoutBody) {
    TestHttpServer driver;
    driver.answerLikeDriver();
    DriverClient client("127.0.0.1", driver.port(), driver.port());

    EXPECT_TRUE(client.click("system", 100));
    EXPECT_TRUE(client.press("a"));
    EXPECT_TRUE(client.release("trigger"));
    EXPECT_TRUE(client.checkStatus());

    const auto requests = driver.requests();
    ASSERT_EQ(requests.size(), 5u);
    const std::pair<const char*, const char*> expected[] = {{"GET", "/health"},
                                                            {"POST", "/click?button=system&duration=100"},
                                                            {"POST", "/press?button=a"},
                                                            {"POST", "/release?button=trigger"},
                                                            {"GET", "/status"}};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, expected[i].first);
        EXPECT_EQ(requests[i].target, expected[i].second);
        EXPECT_TRUE(requests[i].body.empty());
        EXPECT_FALSE(requests[i].hasContentType);
    }
}

// Pairs a command's name as it appears in the client's error log with the route it posts to, so
// the error test can make that route fail and expect "<name> command failed".
struct CommandCase {
    const char* name;
    const char* path;
    std::function<bool(DriverClient&)> send;
};

const CommandCase kCommands[] = {
    {"Click", "/click", [](DriverClient& c) { return c.click("system", 100); }},
    {"Press", "/press", [](DriverClient& c) { return c.press("system"); }},
    {"Release", "/release", [](DriverClient& c) { return c.release("system"); }},
};

// For each command and both 400 and 503, the failing route fails only that command with "Server
// returned status N" and one Error line, while the client stays connected on the same port, since
// the driver did answer.
TEST(DriverClientTest, ErrorStatusFailsTheCommandButKeepsTheConnection) {
    for (const auto& command : kCommands) {
        for (int status : {400, 503}) {
            SCOPED_TRACE(std::string(command.name) + " " + std::to_string(status));
            TestHttpServer driver;
            driver.answerLikeDriver();
            driver.answer("POST", command.path, status);
            DriverClient client("127.0.0.1", driver.port(), driver.port());
            ASSERT_TRUE(client.connect());
            LogCapture log;

            EXPECT_FALSE(command.send(client));
            const std::string error = "Server returned status " + std::to_string(status);
            EXPECT_EQ(client.getLastError(), error);
            EXPECT_TRUE(client.isConnected());
            EXPECT_EQ(client.getPort(), driver.port());
            EXPECT_EQ(log.messages(LogLevel::Error),
                      std::vector<std::string>{std::string(command.name) + " command failed: " + error});
        }
    }
}

// The driver on port 1 is found by the first click's implicit connect; after it goes away the
// click fails and disconnects, and the next command probes again from the first port, finding the
// restarted server on port 0.
TEST(DriverClientTest, DriverGoneThenBackOnAnotherPortIsFoundByTheNextCommand) {
    PortBlock ports(2);
    auto first = std::make_unique<TestHttpServer>(ports.release(1));
    first->answerLikeDriver();
    DriverClient client("127.0.0.1", ports.first(), ports.last());
    ASSERT_TRUE(client.click("system", 100));
    ASSERT_EQ(client.getPort(), ports.port(1));

    first.reset();
    LogCapture log;
    EXPECT_FALSE(client.click("system", 100));
    EXPECT_EQ(client.getLastError(), "HTTP request failed");
    EXPECT_FALSE(client.isConnected());
    // The old port is still reported after a failed command; only disconnect resets it to 0, as
    // the test below shows.
    EXPECT_EQ(client.getPort(), ports.port(1));
    EXPECT_TRUE(log.contains(LogLevel::Error, "Click command failed: HTTP request failed"));

    TestHttpServer restarted(ports.release(0));
    restarted.answerLikeDriver();
    log.clear();
    EXPECT_TRUE(client.press("a"));
    EXPECT_EQ(client.getPort(), ports.port(0));
    ASSERT_FALSE(tryingLines(log).empty());
    EXPECT_EQ(tryingLines(log)[0], "Trying port " + std::to_string(ports.port(0)) + "...");
    EXPECT_EQ(restarted.requests().back().target, "/press?button=a");
}

// Nothing listens on either port: every command fails with the connect message logged as a
// warning, no Error line, since no command was ever sent, and the port stays 0.
TEST(DriverClientTest, NoDriverFailsEveryCommandWithoutSending) {
    PortBlock ports(2);
    LogCapture log;
    DriverClient client("127.0.0.1", ports.first(), ports.last());

    for (const auto& command : kCommands) {
        SCOPED_TRACE(command.name);
        log.clear();
        EXPECT_FALSE(command.send(client));
        EXPECT_EQ(client.getLastError(), "Could not connect to Sorbel driver on any port");
        EXPECT_EQ(log.messages(LogLevel::Warn), std::vector<std::string>{"Could not connect to Sorbel driver on any port"});
        EXPECT_TRUE(log.messages(LogLevel::Error).empty());
    }
    EXPECT_FALSE(client.checkStatus());
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(client.getPort(), 0);
}

// A status other than 200 disconnects with "Status check failed" but, unlike a failed command,
// logs nothing.
TEST(DriverClientTest, StatusOtherThanOkDisconnectsSilently) {
    TestHttpServer driver;
    driver.answerLikeDriver();
    DriverClient client("127.0.0.1", driver.port(), driver.port());
    ASSERT_TRUE(client.checkStatus());

    driver.answer("GET", "/status", 503);
    LogCapture log;
    EXPECT_FALSE(client.checkStatus());
    EXPECT_EQ(client.getLastError(), "Status check failed");
    EXPECT_FALSE(client.isConnected());
    EXPECT_TRUE(log.lines().empty());
}

// A second disconnect logs nothing more, and neither sends a request.
TEST(DriverClientTest, DisconnectForgetsThePortOnce) {
    TestHttpServer driver;
    driver.answerLikeDriver();
    DriverClient client("127.0.0.1", driver.port(), driver.port());
    ASSERT_TRUE(client.connect());
    LogCapture log;

    client.disconnect();
    client.disconnect();
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(client.getPort(), 0);
    EXPECT_EQ(log.messages(LogLevel::Info), std::vector<std::string>{"Disconnecting from Sorbel driver"});
    EXPECT_EQ(driver.requests().size(), 1u);  // nothing is sent on disconnect
}

// A loopback port where a request never gets an answer: either it accepts connections and stays
// silent, or its queue is full, so that a new connection is never even accepted.
class UnansweredPort {
public:
    // With queueFull it listens with backlog 0 and takes that slot with a connection of its own
    // that is never accepted, so a client's connect hangs; otherwise it listens with backlog 8 and
    // nobody reads. ready_ is false if any step fails so the test can stop.
    UnansweredPort(int port, bool queueFull) : socket_(net::tcpSocket()) {
        // An earlier server's closed connections may linger on the port, made with that server's options.
        net::setReuseAddress(socket_);
        net::setReusePort(socket_);
        ready_ = net::bindLoopback(socket_, port) && net::listenBound(socket_, queueFull ? 0 : 8);
        if (ready_ && queueFull) {
            filler_ = net::connectLoopback(port, testing::port_detail::kNoTimeout);
            ready_ = filler_ != net::kNoSocket;
        }
    }
    // Closes the filler connection before the listener it occupies.
    ~UnansweredPort() {
        net::closeSocket(filler_);
        net::closeSocket(socket_);
    }
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;
    bool ready() const { return ready_; }

private:
    net::Socket socket_;
    net::Socket filler_ = net::kNoSocket;
    bool ready_ = false;
};

// Uses steady_clock so a change of the wall clock cannot distort the measured time.
double secondsTaken(const std::function<void()>& action) {
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// In both cases an unanswered port below the driver does not stop connect from finding it; then
// the driver's port is taken over by an unanswered listener, and the click must fail with "HTTP
// request failed" after roughly two seconds, checked within 1.6 to 2.8 s.
TEST(DriverClientTest, UnansweredProbeIsNotWaitedForAndUnansweredCommandGivesUpAfterTwoSeconds) {
    const struct {
        const char* name;
        bool queueFull;  // the connection itself hangs, rather than the answer
    } cases[] = {{"silent", false}, {"queue full", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PortBlock ports(2);
        UnansweredPort first(ports.release(0), c.queueFull);
        ASSERT_TRUE(first.ready());
        auto driver = std::make_unique<TestHttpServer>(ports.release(1));
        driver->answerLikeDriver();
        DriverClient client("127.0.0.1", ports.first(), ports.last());

        ASSERT_TRUE(client.connect());
        EXPECT_EQ(client.getPort(), ports.port(1));

        driver.reset();
        // Reuses the port the client is already connected to, so the click goes to a listener that
        // never answers instead of finding nothing there.
        UnansweredPort second(ports.port(1), c.queueFull);
        ASSERT_TRUE(second.ready());
        bool clicked = true;
        const double command = secondsTaken([&] { clicked = client.click("system", 100); });
        EXPECT_FALSE(clicked);
        EXPECT_EQ(client.getLastError(), "HTTP request failed");
        EXPECT_GT(command, 1.6);
        EXPECT_LT(command, 2.8);
    }
}

// What happened on a run of loopback ports, in the order it happened.
class PortEvents {
public:
    // Notifies after the lock is released, so woken waiters do not block at once on the mutex.
    void add(std::string event) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
        }
        changed_.notify_all();
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::size_t count(const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        return countLocked(prefix);
    }
    // False when fewer than n events with this prefix came within the time.
    bool waitFor(const std::string& prefix, std::size_t n, std::chrono::seconds within) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, within, [&] { return countLocked(prefix) >= n; });
    }

private:
    // The caller must hold mutex_; waitFor's predicate runs with the lock already held, which is
    // why it calls this rather than count, whose second lock on the same std::mutex would
    // deadlock.
    std::size_t countLocked(const std::string& prefix) const {
        std::size_t n = 0;
        for (const auto& e : events_)
            if (e.rfind(prefix, 0) == 0) ++n;
        return n;
    }
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

// A real listener on a loopback port that accepts every connection and records its request
// ("request PORT") and the client's giving up ("closed PORT", "ended PORT" after an answer); a healthy one answers 200 like the
// driver's health route, a silent one never answers.
class ProbeWitness {
    using Socket = net::Socket;

public:
    // If bind or listen fails the test is marked failed but continues, and no serving thread is
    // started, so the destructor's join is skipped.
    ProbeWitness(int port, bool healthy, PortEvents& events) : port_(port), healthy_(healthy), events_(events) {
        listener_ = net::tcpSocket();
        net::setReuseAddress(listener_);
        if (!net::bindLoopback(listener_, port) || !net::listenBound(listener_, 16)) {
            ADD_FAILURE() << "cannot listen on port " << port;
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    // stop_ is seen by serve within one pass of its loop, about 5 ms plus the peer checks; peers
    // are closed only after the thread has ended, since serve uses them.
    ~ProbeWitness() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (Socket s : peers_) net::closeSocket(s);
        net::closeSocket(listener_);
    }
    ProbeWitness(const ProbeWitness&) = delete;
    ProbeWitness& operator=(const ProbeWitness&) = delete;

private:
    // One thread waits up to 5 ms for a new connection, then checks each open peer without
    // waiting; a read that moves no data is taken as the client hanging up and logged once as
    // "ended" for the healthy witness or "closed" for a silent one, while each read with data logs
    // a "request" and the healthy one answers 200.
    void serve() {
        using namespace std::chrono_literals;
        // Runs parallel to peers_: a peer marked closed stays in peers_ until the destructor but
        // is never read again, so its hang-up is logged once.
        std::vector<bool> open;
        while (!stop_) {
            if (testing::port_detail::readable(listener_, 5ms)) {
                Socket peer = net::acceptConnection(listener_);
                if (peer != net::kNoSocket) {
                    peers_.push_back(peer);
                    open.push_back(true);
                }
            }
            for (std::size_t i = 0; i < peers_.size(); ++i) {
                if (!open[i] || !testing::port_detail::readable(peers_[i], 0ms)) continue;
                char buffer[4096];
                if (net::receive(peers_[i], buffer, sizeof buffer).status != net::Transfer::Status::Moved) {
                    open[i] = false;
                    events_.add((healthy_ ? "ended " : "closed ") + std::to_string(port_));
                    continue;
                }
                events_.add("request " + std::to_string(port_));
                if (healthy_)
                    net::sendAll(peers_[i], "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}",
                                 false);
            }
        }
    }

    int port_;
    bool healthy_;
    PortEvents& events_;
    Socket listener_ = net::kNoSocket;
    std::vector<Socket> peers_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Eleven witnesses per case, with the driver last, in the middle or absent; after connect, the
// test waits until every silent port has been hung up on, then counts the requests logged before
// the first hang-up, which must be all 11, ports above the driver included.
TEST(DriverClientTest, SilentPortsAreProbedAtOnceSoNoneWaitsForAnother) {
    const struct {
        const char* name;
        int ports;
        int driver;  // index of the port that answers like the driver; -1: none does
    } cases[] = {
        {"ten silent ports below the driver", 11, 10},
        {"silent ports on both sides of the driver", 11, 4},
        {"eleven silent ports and no driver", 11, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PortBlock ports(c.ports);
        PortEvents events;
        std::vector<std::unique_ptr<ProbeWitness>> witnesses;
        for (int i = 0; i < c.ports; ++i)
            witnesses.push_back(std::make_unique<ProbeWitness>(ports.release(i), i == c.driver, events));
        {
            DriverClient client("127.0.0.1", ports.first(), ports.last());
            EXPECT_EQ(client.connect(), c.driver >= 0);
            EXPECT_EQ(client.getPort(), c.driver >= 0 ? ports.port(c.driver) : 0);
            // Every port had its probe before any silent one was given up on.
            const std::size_t silent = static_cast<std::size_t>(c.ports - (c.driver >= 0 ? 1 : 0));
            ASSERT_TRUE(events.waitFor("closed ", silent, std::chrono::seconds(30)));
            const auto seen = events.events();
            const auto firstClosed = std::find_if(seen.begin(), seen.end(),
                                                  [](const std::string& e) { return e.rfind("closed ", 0) == 0; });
            EXPECT_EQ(std::count_if(seen.begin(), firstClosed,
                                    [](const std::string& e) { return e.rfind("request ", 0) == 0; }),
                      c.ports)
                << ::testing::PrintToString(seen);
        }
        // The client's end took every probe of its own with it.
        EXPECT_EQ(events.count("request "), static_cast<std::size_t>(c.ports));
    }
}

// The first port is above the last, so the range is empty: connect fails with the any-port message
// without logging a single try, and the creation log shows the range as given.
TEST(DriverClientTest, EmptyRangeFailsWithoutProbing) {
    LogCapture log;
    auto client = createDriverClient("127.0.0.1", 27025, 27015);
    EXPECT_TRUE(log.contains(LogLevel::Debug, "DriverClient created (host: 127.0.0.1, ports: 27025-27015)"));
    EXPECT_FALSE(client->connect());
    EXPECT_TRUE(tryingLines(log).empty());
    EXPECT_EQ(client->getLastError(), "Could not connect to Sorbel driver on any port");
}

#ifndef _WIN32
// Linux's own socket tables, and a server of another user made by root (the Windows owner check
// has listener_owner_test).
TEST(ListenerOwner, FindsTheListeningSocketForTheLoopbackPortInEitherTable) {
    // Rows in the kernel's text layout; loopbackListenerOwner takes the table text, whether it is
    // the IPv6 table, and a port, and returns the owning uid of a listening row whose address
    // takes loopback connections, as each case's comment states.
    const std::string v4 =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:6997 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0\n"
        "   1: 0100007F:6998 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1001        0 2 1 0\n"
        "   2: 00000000:6999 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 3 1 0\n"
        "   3: 0200007F:699A 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1002        0 4 1 0\n";
    const std::string v6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue "
        "tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000000000000:699B 00000000000000000000000000000000:0000 0A "
        "00000000:00000000 00:00000000 00000000  1003        0 5 1 0\n"
        "   1: 0000000000000000FFFF00000100007F:699C 00000000000000000000000000000000:0000 0A "
        "00000000:00000000 00:00000000 00000000  1004        0 6 1 0\n"
        "   2: 00000000000000000000000001000000:699D 00000000000000000000000000000000:0000 0A "
        "00000000:00000000 00:00000000 00000000  1005        0 7 1 0\n";
    const struct {
        const std::string* table;
        bool v6;
        int port;
        std::optional<unsigned> owner;
    } cases[] = {
        {&v4, false, 27031, 1000u},         // 127.0.0.1, listening
        {&v4, false, 27032, std::nullopt},  // a connection, not a listener
        {&v4, false, 27033, 0u},            // the wildcard address takes loopback connections too
        {&v4, false, 27034, std::nullopt},  // 127.0.0.2 does not
        {&v4, false, 27035, std::nullopt},  // nobody
        {&v6, true, 27035, 1003u},          // [::] takes IPv4 connections too
        {&v6, true, 27036, 1004u},          // ::ffff:127.0.0.1
        {&v6, true, 27037, std::nullopt},   // ::1 only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(loopbackListenerOwner(*c.table, c.v6, c.port), c.owner);
    }
    EXPECT_EQ(loopbackListenerOwner("", false, 27031), std::nullopt);
}

// A TestHttpServer run by this process is owned by the effective uid.
TEST(ListenerOwner, OurOwnServerIsOurs) {
    PortBlock ports(1);
    TestHttpServer driver(ports.release(0));
    EXPECT_EQ(loopbackListenerOwner(ports.port(0)), std::optional<unsigned>(::geteuid()));
}

// A server of another user answering /health like the driver, in a child process that gave
// up root for the nobody account.
class ForeignServer {
public:
    // Two pipes: ready tells the parent the child is listening, and heard gets one byte for each
    // request the child reads; if either pipe cannot be made, no child is started and ok_ stays
    // false.
    explicit ForeignServer(int port) {
        int ready[2];
        int heard[2];
        if (::pipe(ready) != 0) return;
        if (::pipe(heard) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Nothing of the test's goes with it, the other reserved ports least of all.
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != ready[1] && fd != heard[1]) ::close(fd);
            // The group is dropped first because once the uid is no longer root the process can no
            // longer change its group.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            const int yes = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0)
                ::_exit(2);
            [[maybe_unused]] ssize_t n = ::write(ready[1], "x", 1);
            static const char answer[] =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 20\r\nConnection: close\r\n\r\n"
                "{\"status\":\"healthy\"}";
            while (true) {
                const int peer = ::accept(fd, nullptr, nullptr);
                if (peer < 0) continue;
                char request[4096];
                if (::read(peer, request, sizeof request) > 0) {
                    [[maybe_unused]] ssize_t told = ::write(heard[1], "r", 1);
                }
                // sizeof minus one leaves out the array's terminating NUL.
                [[maybe_unused]] ssize_t put = ::write(peer, answer, sizeof answer - 1);
                ::close(peer);
            }
        }
        ::close(ready[1]);
        ::close(heard[1]);
        heard_ = heard[0];
        char byte = 0;
        // The parent closed its copy of the ready write end, so a child that exits before
        // listening gives end of file here instead of blocking, and ok_ comes out false.
        ok_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    // The child serves forever, so it is killed and then reaped with waitpid.
    ~ForeignServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (heard_ >= 0) ::close(heard_);
    }
    bool ok() const { return ok_; }
    // Requests it read so far; it tells of each before it answers.
    int requests() const {
        // Drains only the bytes already there, without blocking, and adds them to the running
        // total kept in requests_, so repeated calls keep counting.
        pollfd p{heard_, POLLIN, 0};
        int n = 0;
        char byte;
        while (::poll(&p, 1, 0) > 0 && ::read(heard_, &byte, 1) == 1) ++n;
        requests_ += n;
        return requests_;
    }

private:
    pid_t pid_ = -1;
    int heard_ = -1;
    mutable int requests_ = 0;
    bool ok_ = false;
};

// Needs root to start a server under another user; the client must skip that port with a warning,
// connect on the next one, and send the impostor nothing, not even a health probe, deciding from
// the socket table alone.
TEST(DriverClientTest, AServerOfAnotherUserIsSkippedWithAWarningAndHearsNothing) {
    ASSERT_EQ(::geteuid(), 0u) << "a server of another user can only be made by root";
    PortBlock ports(2);
    ForeignServer impostor(ports.release(0));
    ASSERT_TRUE(impostor.ok());
    ASSERT_EQ(loopbackListenerOwner(ports.port(0)), std::optional<unsigned>(65534u));
    TestHttpServer driver(ports.release(1));
    driver.answerLikeDriver();
    LogCapture log;
    DriverClient client("127.0.0.1", ports.first(), ports.last());
    ASSERT_TRUE(client.connect());
    EXPECT_EQ(client.getPort(), ports.port(1));
    EXPECT_EQ(log.messages(LogLevel::Warn),
              std::vector<std::string>{"Skipping port " + std::to_string(ports.port(0)) +
                                       ": its server does not belong to this user"});
    EXPECT_TRUE(client.click("trigger", 100));
    // Two requests on the real driver: its health probe and the click.
    ASSERT_EQ(driver.requests().size(), 2u);  // the probe and the click
    EXPECT_EQ(impostor.requests(), 0);        // its table entry sufficed: not a byte went to it
}
#endif

}  // namespace
}  // namespace sorbel::steamvr
