#pragma once
// The driver's HTTP server in vrsim's host, for the server's tests.
#include "driver/http_server.h"

#include <httplib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "fixtures/test_host.h"
#include "support/ports.h"
#include "driver/virtual_controller.h"

namespace sorbel::driver {

using ::sorbel::testing::TestHost;
using ::sorbel::testing::HeldPort;
using ::sorbel::testing::HostScope;
using ::sorbel::testing::RawConnection;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// The real server on ports the system hands out, so these cases need none of the fixed range.
struct HttpServerTest : ::testing::Test {
    TestHost host;
    HostScope scope{host};
    // The controller's clock, moved by hand: a release is due when a test says so.
    std::shared_ptr<std::atomic<std::int64_t>> nowNs = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000);
    VirtualController controller{[now = nowNs] { return now->load(); }};
    void advanceMs(std::int64_t ms) { nowNs->fetch_add(ms * 1'000'000); }
    int base = sorbel::testing::pickFreePort();
    std::unique_ptr<HttpServer> server = std::make_unique<HttpServer>(&controller, base, "127.0.0.1");

    void SetUp() override { ASSERT_TRUE(server->start()); }
    void restartWith(RequestLimits limits) {
        server->stop();
        server = std::make_unique<HttpServer>(&controller, base, "127.0.0.1", limits);
        ASSERT_TRUE(server->start());
    }
    // Waits (bounded) until the server holds `count` connections.
    bool serving(std::size_t count) {
        for (int i = 0; i < 5000 && server->openConnections() != count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return server->openConnections() == count;
    }
    std::string hostHeader() const { return "Host: 127.0.0.1:" + std::to_string(server->getPort()) + "\r\n"; }
    httplib::Client client() {
        httplib::Client c("127.0.0.1", server->getPort());
        c.set_connection_timeout(5);
        c.set_read_timeout(5);
        return c;
    }
};

}  // namespace sorbel::driver
