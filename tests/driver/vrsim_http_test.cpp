// The built driver hosted by vrsim, reached over HTTP on its fixed port range.
#include <httplib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "support/ports.h"
#include "fixtures/vrsim_process.h"

namespace sorbel::driver {
namespace {

using nlohmann::json;
using ::sorbel::testing::HeldPort;
using ::sorbel::testing::testDriverPortBase;
using ::sorbel::testing::VrsimProcess;

// Nanoseconds per millisecond. The timing test compares vrsim's changedNs values with readings of
// this process's steady_clock, so it relies on both using the same clock base.
constexpr std::int64_t kMs = 1'000'000;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The 5 s connect and read timeouts make a hung driver fail the request instead of blocking the
// test.
httplib::Client clientFor(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    return client;
}

// Asks vrsim for every input of the controller and returns the one whose path matches. A missing
// path throws, which fails the calling test.
json input(const VrsimProcess& vrsim, const std::string& path) {
    json inputs = vrsim.command("inputs SORBEL_CONTROLLER_001").at("inputs");
    for (const auto& entry : inputs) {
        if (entry["path"] == path) return entry;
    }
    throw std::runtime_error("no input " + path);
}

// Lines of the log that match, in order.
std::vector<std::string> lines(const std::string& log) {
    // Splits at '\n'. A trailing newline adds no empty last entry, because the loop stops once
    // start reaches the end, but "a\n\nb" keeps an empty middle entry.
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        out.push_back(log.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Position of the first log line containing text at or after `from`; -1 when none.
long lineOf(const std::vector<std::string>& log, const std::string& text, long from = 0) {
    // A from value at or past the end returns -1 at once.
    for (long i = from; i < static_cast<long>(log.size()); ++i) {
        if (log[static_cast<std::size_t>(i)].find(text) != std::string::npos) return i;
    }
    return -1;
}

struct HostedDriver : ::testing::Test {
    VrsimProcess vrsim;
    // The members are initialized in declaration order: vrsim starts first, and only then is its
    // driver port read and the client built for it.
    int port = vrsim.driverPort();
    httplib::Client client = clientFor(port);

    // The driver must have bound one of the 11 ports from the base to base + 10.
    void SetUp() override {
        ASSERT_GE(port, testDriverPortBase()) << vrsim.log();
        ASSERT_LE(port, testDriverPortBase() + 10);
    }
};

TEST_F(HostedDriver, EveryRouteAnswersWithItsStatusAndBody) {
    const std::string p = std::to_string(port);
    struct Case {
        const char* method;
        std::string path;
        std::string form;  // form-encoded body of a POST
        int status;
        std::string body;
    };
    const std::string action = "{\"status\":\"ok\",\"action\":\"";
    // The cases show how requests are read. A click with no button clicks the system button. A
    // press accepts its button from a form body. A repeated button parameter uses the first value.
    // Button names are case-sensitive. A wrong method gives 404 with an empty body.
    const Case cases[] = {
        {"GET", "/health", "", 200, "{\"status\":\"healthy\"}"},
        {"GET", "/port", "", 200, "{\"port\":" + p + "}"},
        {"GET", "/status", "", 200,
         "{\"status\":\"ok\",\"driver\":\"sorbel\",\"version\":\"0.1.0\",\"port\":" + p + ",\"controller_active\":true}"},
        {"POST", "/click", "", 200, action + "click\",\"button\":\"system\"}"},
        {"POST", "/click?button=a&duration=10", "", 200, action + "click\",\"button\":\"a\"}"},
        {"POST", "/press?button=trigger", "", 200, action + "press\",\"button\":\"trigger\"}"},
        {"POST", "/release?button=trigger", "", 200, action + "release\",\"button\":\"trigger\"}"},
        {"POST", "/press", "button=a", 200, action + "press\",\"button\":\"a\"}"},
        {"POST", "/release?button=a&button=system", "", 200, action + "release\",\"button\":\"a\"}"},
        {"POST", "/press?button=A", "", 400, "{\"error\":\"Unknown button: A\"}"},
        {"POST", "/release?button=System", "", 400, "{\"error\":\"Unknown button: System\"}"},
        {"POST", "/click?button=", "", 400, "{\"error\":\"Unknown button: \"}"},
        {"GET", "/click", "", 404, ""},
        {"POST", "/status", "", 404, ""},
        {"GET", "/nothing", "", 404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.form);
        httplib::Result res = std::string(c.method) == "GET"
                                  ? client.Get(c.path.c_str())
                                  : client.Post(c.path.c_str(), c.form, "application/x-www-form-urlencoded");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, c.body);
        // Only answers that have a body are checked for the JSON content type; a 404 has none.
        if (!c.body.empty()) {
            EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
        }
    }
    // Once the clicks' releases are out (12 frames are more than 100 ms) every input is up
    // again, after exactly the updates the accepted requests asked for.
    ASSERT_TRUE(vrsim.command("wait-frames 12").at("ok"));
    // The update counts come only from accepted requests. The rejected 400 requests changed
    // nothing, and the release naming a then system released A only.
    EXPECT_EQ(input(vrsim, "/input/system/click")["updates"], 2);   // click
    EXPECT_EQ(input(vrsim, "/input/a/click")["updates"], 4);        // click, press, release
    EXPECT_EQ(input(vrsim, "/input/trigger/click")["updates"], 2);  // press, release
    for (const char* path : {"/input/system/click", "/input/a/click", "/input/trigger/click"}) {
        EXPECT_FALSE(input(vrsim, path)["value"].get<bool>()) << path;
    }
}

TEST_F(HostedDriver, DurationIsAWholeNumberOfMillisecondsFromOneAndLongerOnesAreCapped) {
    struct Case {
        const char* query;  // URL-encoded
        int status;
        std::string logged;  // the end of the click's log line
    };
    // Only plain decimal digits of value 1 or more are accepted. A sign (%2B decodes to +), hex,
    // an exponent, a unit suffix, an empty value and zero are all rejected. Values that are too
    // large, even beyond int32, are capped at 10000 rather than rejected.
    const Case cases[] = {
        {"abc", 400, "invalid duration: abc"},    {"", 400, "invalid duration: "},
        {"-5", 400, "invalid duration: -5"},      {"0", 400, "invalid duration: 0"},
        {"250ms", 400, "invalid duration: 250ms"}, {"1e3", 400, "invalid duration: 1e3"},
        {"%2B7", 400, "invalid duration: +7"},    {"0x10", 400, "invalid duration: 0x10"},
        {"42", 200, "duration: 42 ms"},           {"10000", 200, "duration: 10000 ms"},
        {"2147483648", 200, "duration: 10000 ms"}, {"99999999999", 200, "duration: 10000 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto res = client.Post((std::string("/click?button=a&duration=") + c.query).c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        auto log = lines(vrsim.log());
        // The log keeps every earlier case, so the last matching line is the one for this request.
        long last = -1;
        for (long i = 0; i < static_cast<long>(log.size()); ++i) {
            if (log[static_cast<std::size_t>(i)].find("Click button: a, ") != std::string::npos) last = i;
        }
        ASSERT_GE(last, 0);
        EXPECT_THAT(log[static_cast<std::size_t>(last)], ::testing::EndsWith("Click button: a, " + c.logged));
    }
}

TEST_F(HostedDriver, ClickPressesAtOnceAndReleasesOnTheFirstFrameAfterItsDuration) {
    // before and after bracket the request, so the press must be stamped between them. The release
    // may come no earlier than before + 200 ms.
    const std::int64_t before = nowNs();
    auto res = client.Post("/click?button=system&duration=200");
    const std::int64_t after = nowNs();
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);

    json pressed = input(vrsim, "/input/system/click");
    EXPECT_EQ(pressed["presses"], 1);
    EXPECT_GE(pressed["changedNs"].get<std::int64_t>(), before);
    EXPECT_LE(pressed["changedNs"].get<std::int64_t>(), after);

    json released = vrsim.command("wait-input SORBEL_CONTROLLER_001 system false 10000");
    ASSERT_TRUE(released["ok"]) << released;
    const json& record = released["input"];
    EXPECT_GE(record["changedNs"].get<std::int64_t>(), before + 200 * kMs);
    // The frame before the releasing one began before the release was owed.
    EXPECT_LT(record["prevFrameStartNs"].get<std::int64_t>(), after + 200 * kMs);
    EXPECT_GT(record["frame"].get<std::uint64_t>(), pressed["frame"].get<std::uint64_t>());
    EXPECT_EQ(record["releases"], 1);
}

TEST_F(HostedDriver, ClicksDriveTheDashboardAndSelectWhileItIsOpen) {
    // Each click lasts 1 ms and is waited on until its input reads released again, so the next
    // click starts from a clean state.
    auto clickAndWait = [&](const char* button) {
        auto res = client.Post((std::string("/click?duration=1&button=") + button).c_str());
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200);
        json done = vrsim.command(std::string("wait-input SORBEL_CONTROLLER_001 ") + button + " false");
        ASSERT_TRUE(done["ok"]) << done;
    };
    clickAndWait("trigger");
    // With the dashboard closed a trigger click selects nothing. A system click toggles the
    // dashboard open here and closed at the end.
    EXPECT_EQ(vrsim.command("state")["selections"], 0);  // dashboard closed: nothing to select
    clickAndWait("system");
    EXPECT_TRUE(vrsim.command("state")["dashboard"].get<bool>());
    clickAndWait("trigger");
    clickAndWait("a");
    json state = vrsim.command("state");
    EXPECT_EQ(state["selections"], 1);
    EXPECT_TRUE(state["dashboard"].get<bool>());
    clickAndWait("system");
    EXPECT_FALSE(vrsim.command("state")["dashboard"].get<bool>());
}

TEST_F(HostedDriver, StandbyReachesProviderAndController) {
    EXPECT_TRUE(vrsim.command("standby enter")["standby"].get<bool>());
    EXPECT_FALSE(vrsim.command("standby leave")["standby"].get<bool>());
    auto log = lines(vrsim.log());
    // Each line must come after the one before it: the provider enters standby, then the
    // controller, and only then does the provider leave.
    long provider = lineOf(log, "Sorbel driver entering standby");
    long device = lineOf(log, "VirtualController entering standby");
    long leaving = lineOf(log, "Sorbel driver leaving standby");
    EXPECT_GE(provider, 0);
    EXPECT_GT(device, provider);
    EXPECT_GT(leaving, device);
}

TEST_F(HostedDriver, QuitRaisesQuitThenCleansUpInOrder) {
    ASSERT_EQ(vrsim.quit(), 0) << vrsim.log();
    auto log = lines(vrsim.log());
    long step = 0;
    // Each text is searched for from just past the previous match, so it must be present and in
    // this order. A miss gives -1 and fails against step.
    for (const char* text :
         {"vrsim: quit event sent", "VirtualController deactivating", "Sorbel driver cleaning up...",
          "Stopping HttpServer...", "HttpServer stopped", "VirtualController destroyed",
          "[Sorbel Driver] Sorbel driver cleanup complete", "vrsim: driver sorbel cleaned up", "vrsim: stopped"}) {
        long at = lineOf(log, text, step);
        EXPECT_GE(at, step) << "missing or out of order: " << text << "\n" << vrsim.log();
        if (at >= 0) step = at + 1;
    }
    // After the cleanup the driver's port no longer accepts connections.
    EXPECT_FALSE(sorbel::testing::portAccepts(port));
}

TEST(HostedDriverPorts, HeldFirstPortMovesTheDriverAlong) {
    const int base = testDriverPortBase();
    // With the first port of the range held, the driver logs that binding failed there, takes a
    // higher port within base + 10, and reports that actual port in /port and /status.
    HeldPort held(base);
    ASSERT_TRUE(held.valid()) << "the test's own port " << base << " is taken";
    VrsimProcess vrsim;
    const int port = vrsim.driverPort();
    ASSERT_GT(port, base) << vrsim.log();
    ASSERT_LE(port, base + 10);
    auto client = clientFor(port);
    auto res = client.Get("/port");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "{\"port\":" + std::to_string(port) + "}");
    res = client.Get("/status");
    ASSERT_TRUE(res);
    EXPECT_THAT(res->body, ::testing::HasSubstr("\"port\":" + std::to_string(port) + ","));
    EXPECT_THAT(vrsim.log(), ::testing::HasSubstr("HttpServer failed to bind to 127.0.0.1:" + std::to_string(base)));
}

TEST(HostedDriverPorts, AllElevenPortsHeldFailInitWith200AndVrsimCarriesOn) {
    const int base = testDriverPortBase();
    std::vector<std::unique_ptr<HeldPort>> held;
    // The range is inclusive, so 11 ports are held. Init then fails with code 200, the controller
    // is never activated, and vrsim keeps running frames and quits with 0.
    for (int port = base; port <= base + 10; ++port) {
        held.push_back(std::make_unique<HeldPort>(port));
        ASSERT_TRUE(held.back()->valid()) << "the test's own port " << port << " is taken";
    }
    VrsimProcess vrsim;
    json state = vrsim.command("state");
    ASSERT_EQ(state["drivers"].size(), 1u);
    EXPECT_EQ(state["drivers"][0]["state"], "failed");
    EXPECT_EQ(state["drivers"][0]["error"], 200);
    const json devices = vrsim.command("devices")["devices"];
    for (const auto& device : devices) {
        if (device["serial"] == "SORBEL_CONTROLLER_001") {
            EXPECT_FALSE(device["active"].get<bool>());
        }
    }
    const std::string log = vrsim.log();
    EXPECT_THAT(log, ::testing::HasSubstr("HttpServer failed to start - no available ports in range " +
                                          std::to_string(base) + "-" + std::to_string(base + 10)));
    EXPECT_THAT(log, ::testing::HasSubstr("Failed to start HTTP server"));
    EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("VirtualController activating")));
    EXPECT_TRUE(vrsim.command("wait-frames 3")["ok"].get<bool>());  // the runtime goes on
    EXPECT_EQ(vrsim.quit(), 0) << vrsim.log();
}

}  // namespace
}  // namespace sorbel::driver
