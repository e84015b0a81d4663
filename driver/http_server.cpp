/*
 * Serves the driver's JSON control API over cpp-httplib and turns button requests into
 * VirtualController calls. start() tries ports from port_ upward. For each port it builds a fresh
 * BoundedServer with routes and runs it on its own thread, which reports through a promise whether
 * its accept loop began. A request filter refuses browser-like requests and unexpected Host values
 * before any route runs. Routes are wrapped so exceptions become 500 answers. stop() ends the
 * loop, closes connections, joins the thread and drops the server.
 */
#include "driver/http_server.h"

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <strings.h>

#include "common/driver_protocol.h"
#include "common/socket.h"
#include "common/version.h"
#include "driver/bounded_server.h"
#include "driver/driver_log.h"
#include "driver/virtual_controller.h"

namespace sorbel::driver {
namespace {

constexpr const char* kJson = "application/json";
// kPortRange counts the ports after the base, so start() tries kPortRange + 1 candidates, the base
// included.
constexpr int kPortRange = protocol::kLastPort - protocol::kFirstPort;  // candidates: base to base + range

// A click's duration: a whole number of milliseconds from 1, written in digits alone (not
// "1e3", "-1" or "250ms"); above the controller's cap it is the cap. nullopt when it is not one.
std::optional<int> parseDuration(const std::string& text) {
    // An empty string or any non-digit character means the text is not a duration.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    // Counts digits after the leading zeros: "0250" has size 4 and its first non-zero at 1, giving
    // 3. "000" has none, so min gives 3, leaving 0 digits; strtol then yields 0, which is refused
    // below.
    const std::size_t digits = text.size() - std::min(text.find_first_not_of('0'), text.size());
    // Ten or more significant digits could overflow int, so they go straight to the cap; nine
    // digits stay below 1e9 and fit a long.
    if (digits > 9) return VirtualController::kMaxClickMs;  // beyond any int: capped all the same
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < 1) return std::nullopt;
    return static_cast<int>(std::min<long>(value, VirtualController::kMaxClickMs));
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
    std::size_t n = std::strlen(prefix);
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// The text as the inside of a JSON string. Bytes outside ASCII are written as the code points
// of the same value, so any bytes a client sends still give valid JSON.
std::string jsonText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char ch : text) {
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (ch < 0x20 || ch >= 0x7f) {
                    char code[8];
                    std::snprintf(code, sizeof(code), "\\u%04x", ch);
                    out += code;
                } else {
                    out += static_cast<char>(ch);
                }
        }
    }
    return out;
}

void answer(httplib::Response& response, int status, const std::string& body) {
    response.status = status;
    response.set_content(body, kJson);
}

// Why the runtime did not get a button's new state. The button is one of the known names here.
std::string failureBody(const VirtualController::Outcome& outcome, const std::string& button) {
    using Kind = VirtualController::Outcome::Kind;
    // Updated is not a failure, so it falls through to the generic body; buttonRoute only calls
    // this for outcomes that are not ok.
    switch (outcome.kind) {
        case Kind::Updated:
            break;
        case Kind::NotActive:
            return "{\"error\":\"Controller not active\"}";
        case Kind::NoHandle:
            // The button goes in unescaped because buttonRoute only reaches the controller with
            // one of the three known names.
            return "{\"error\":\"No input handle for button: " + button + "\"}";
        case Kind::NoInput:
            return "{\"error\":\"Runtime offers no input interface\"}";
        case Kind::Refused:
            return "{\"error\":\"Runtime refused the update of button: " + button + " (input error " +
                   std::to_string(static_cast<int>(outcome.error)) + ")\"}";
    }
    return "{\"error\":\"Internal error\"}";
}

// Nothing thrown in a handler reaches the library or the host.
template <typename Handler>
httplib::Server::Handler guarded(const char* route, Handler handler) {
    return [route, handler](const httplib::Request& request, httplib::Response& response) {
        try {
            handler(request, response);
        } catch (const std::exception& e) {
            driverLog("HTTP %s failed: %s\n", route, e.what());
            answer(response, 500, "{\"error\":\"Internal error\"}");
        } catch (...) {
            driverLog("HTTP %s failed\n", route);
            answer(response, 500, "{\"error\":\"Internal error\"}");
        }
    };
}

}  // namespace

HttpServer::HttpServer(VirtualController* controller, int port, std::string host, RequestLimits limits)
    : controller_(controller), port_(port), host_(std::move(host)), limits_(limits) {
    // port is only the first candidate; start() may bind a higher one and stores it in port_.
    driverLog("HttpServer created (host: %s, port: %d)\n", host_.c_str(), port);
}

HttpServer::~HttpServer() {
    try {
        stop();
    } catch (...) {
        driverLog("HttpServer stop failed during destruction\n");
    }
}

std::string HttpServer::refusalReason(const httplib::Request& request) const {
    // Browsers add Origin and Sec-Fetch-* headers to requests made by web pages, so either header,
    // matched without regard to case, refuses the request.
    for (const auto& [name, value] : request.headers) {
        if (strcasecmp(name.c_str(), "Origin") == 0) {
            return "Origin header present";
        }
        if (startsWithNoCase(name, "Sec-Fetch-")) {
            return "Sec-Fetch header present";
        }
    }
    if (!request.has_header("Host")) {
        return "no Host header";
    }
    const std::string host = request.get_header_value("Host");
    const std::string port = ":" + std::to_string(port_.load());
    // The Host must be a loopback name with exactly the port in use, case ignored. On port 8080,
    // "LocalHost:8080" passes, while "localhost", "localhost:80" and "127.0.0.1.example:8080" are
    // refused.
    for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
        std::string expected = name + port;
        if (host.size() == expected.size() && strcasecmp(host.c_str(), expected.c_str()) == 0) {
            return {};
        }
    }
    return "unexpected Host " + host;
}

void HttpServer::buttonRoute(const httplib::Request& request, httplib::Response& response, const char* action) {
    const bool isClick = std::strcmp(action, "click") == 0;
    driverLog("HTTP POST /%s\n", action);
    if (controller_ == nullptr || !controller_->isActive()) {
        answer(response, 503, "{\"error\":\"Controller not active\"}");
        return;
    }
    // Without a button parameter the system button is used, and a click lasts 100 ms unless a
    // duration is given. get_param_value with index 0 takes the first of repeated values.
    std::string button = protocol::kSystemButton;
    int duration = 100;
    if (request.has_param("button")) {
        button = request.get_param_value("button", 0);
    }
    if (isClick) {
        if (request.has_param("duration")) {
            const std::string text = request.get_param_value("duration", 0);
            const auto parsed = parseDuration(text);
            if (!parsed) {
                // Both values are escaped for the log line, and the duration again as JSON text
                // for the body, since either may hold any bytes.
                driverLog("Click button: %s, invalid duration: %s\n", escapeForLog(button).c_str(),
                          escapeForLog(text).c_str());
                answer(response, 400, "{\"error\":\"Invalid duration: " + jsonText(text) + "\"}");
                return;
            }
            duration = *parsed;
        }
        driverLog("Click button: %s, duration: %d ms\n", escapeForLog(button).c_str(), duration);
    } else if (std::strcmp(action, "press") == 0) {
        driverLog("Press button: %s\n", escapeForLog(button).c_str());
    } else {
        driverLog("Release button: %s\n", escapeForLog(button).c_str());
    }

    // Only the three protocol names map to buttons, and the select name drives the trigger.
    // Anything else is refused with 400 before the controller is touched.
    VirtualController::Button target;
    if (button == protocol::kSystemButton) {
        target = VirtualController::Button::System;
    } else if (button == protocol::kAButton) {
        target = VirtualController::Button::A;
    } else if (button == protocol::kSelectButton) {
        target = VirtualController::Button::Trigger;
    } else {
        answer(response, 400, "{\"error\":\"Unknown button: " + jsonText(button) + "\"}");
        return;
    }
    VirtualController::Outcome outcome;
    if (isClick) {
        outcome = controller_->click(target, duration);
    } else if (std::strcmp(action, "press") == 0) {
        outcome = controller_->press(target);
    } else {
        outcome = controller_->release(target);
    }
    if (!outcome.ok()) {
        answer(response, 503, failureBody(outcome, button));
        return;
    }
    // action is one of the three literals passed by the routes and button is one of the known
    // names, so this body needs no escaping.
    answer(response, 200, std::string("{\"status\":\"ok\",\"action\":\"") + action + "\",\"button\":\"" + button + "\"}");
}

void HttpServer::setupRoutes(BoundedServer& server) {
    // The filter runs before every route. Unhandled lets routing go on; Handled ends the request
    // with the answer set here, including a 500 when the check throws.
    server.setRequestFilter([this](const httplib::Request& request, httplib::Response& response) {
        try {
            std::string reason = refusalReason(request);
            if (reason.empty()) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            driverLog("HTTP request refused (%s): %s %s\n", escapeForLog(reason).c_str(),
                      escapeForLog(request.method).c_str(), escapeForLog(request.path).c_str());
            answer(response, 403, "{\"error\":\"Forbidden\"}");
        } catch (...) {
            answer(response, 500, "{\"error\":\"Internal error\"}");
        }
        return httplib::Server::HandlerResponse::Handled;
    });

    server.Get(protocol::kStatusPath, guarded("GET /status", [this](const httplib::Request&, httplib::Response& response) {
        driverLog("HTTP GET /status\n");
        bool active = controller_ != nullptr && controller_->isActive();
        answer(response, 200,
               "{\"status\":\"ok\",\"driver\":\"sorbel\",\"version\":\"" + std::string(kVersion) + "\",\"port\":" +
                   std::to_string(getPort()) + ",\"controller_active\":" + (active ? "true" : "false") + "}");
    }));
    server.Post(protocol::kClickPath, guarded("POST /click", [this](const httplib::Request& request, httplib::Response& response) {
        buttonRoute(request, response, "click");
    }));
    server.Post(protocol::kPressPath, guarded("POST /press", [this](const httplib::Request& request, httplib::Response& response) {
        buttonRoute(request, response, "press");
    }));
    server.Post(protocol::kReleasePath,
                guarded("POST /release", [this](const httplib::Request& request, httplib::Response& response) {
                    buttonRoute(request, response, "release");
                }));
    // /health answers without touching the controller, so it succeeds even while the controller is
    // inactive.
    server.Get(protocol::kHealthPath, guarded("GET /health", [](const httplib::Request&, httplib::Response& response) {
        answer(response, 200, "{\"status\":\"healthy\"}");
    }));
    server.Get(protocol::kPortPath, guarded("GET /port", [this](const httplib::Request&, httplib::Response& response) {
        answer(response, 200, "{\"port\":" + std::to_string(getPort()) + "}");
    }));
}

void HttpServer::runServer(BoundedServer* server, int port, std::promise<bool> serving) {
    bool reported = false;
    try {
        driverLog("HttpServer thread starting on %s:%d\n", host_.c_str(), port);
        if (!server->bindWithLongQueue(host_, port, net::setListenOptions)) {
            driverLog("HttpServer failed to bind to %s:%d (port may be in use)\n", host_.c_str(), port);
            serving.set_value(false);
            return;
        }
        // running_ is set before the accept loop starts, so start() already sees it true when the
        // loop reports.
        running_ = true;
        // The library asks for its worker pool once its accept loop runs: from then on a
        // stop() is certain to end that loop.
        server->new_task_queue = [&serving, &reported, server] {
            if (!reported) {
                reported = true;
                serving.set_value(true);
            }
            return server->makeTaskQueue();
        };
        // listen_after_bind blocks for the life of the server and returns after stop() or a
        // failure of the loop.
        if (server->listen_after_bind()) {
            driverLog("HttpServer thread exiting\n");
        } else {
            driverLog("HttpServer listen failed on %s:%d\n", host_.c_str(), port);
        }
    } catch (const std::exception& e) {
        driverLog("HttpServer thread error: %s\n", e.what());
    } catch (...) {
        driverLog("HttpServer thread error\n");
    }
    // Cleared on every exit from the loop, so start() can tell a loop that ended right after
    // reporting from one still running.
    running_ = false;
    // Reaching here unreported means the accept loop never began, so start() is told false and
    // moves on.
    if (!reported) {
        try {
            serving.set_value(false);
        } catch (const std::future_error&) {
            // already answered before the bind failed
        }
    }
}

bool HttpServer::start() {
    if (running_) {
        driverLog("HttpServer already running\n");
        return true;
    }
    driverLog("Starting HttpServer...\n");
    // A server thread whose accept loop ended on its own is finished but not yet joined.
    if (serverThread_.joinable()) {
        // Assigning a new thread to a joinable std::thread would call std::terminate.
        serverThread_.join();
    }
    // The search starts from port_, which after an earlier start holds the port bound then.
    const int base = port_.load();
    for (int candidate = base; candidate <= base + kPortRange; ++candidate) {
        // Each candidate gets a new BoundedServer and fresh routes; the previous server is
        // destroyed here only after its thread was joined below.
        server_ = std::make_unique<BoundedServer>(limits_);
        if (!server_->is_valid()) {
            driverLog("%s", candidate == base ? "Failed to create HTTP server\n" : "Failed to recreate HTTP server\n");
            server_.reset();
            return false;
        }
        setupRoutes(*server_);

        driverLog("Trying to bind to port %d...\n", candidate);
        // port_ is updated before the thread starts, so refusalReason and getPort() use the
        // candidate being bound.
        port_ = candidate;
        std::promise<bool> serving;
        std::future<bool> outcome = serving.get_future();
        serverThread_ = std::thread(&HttpServer::runServer, this, server_.get(), candidate, std::move(serving));
        // get() blocks until runServer reports. running_ is checked too because the loop may
        // already have ended after reporting true.
        if (outcome.get() && running_) {
            driverLog("Successfully bound to port %d\n", candidate);
            driverLog("HttpServer started successfully on port %d\n", candidate);
            return true;
        }
        // The thread for a failed candidate has finished or is finishing, so it is joined before
        // serverThread_ is reassigned.
        serverThread_.join();
    }
    server_.reset();
    driverLog("HttpServer failed to start - no available ports in range %d-%d\n", base, base + kPortRange);
    return false;
}

std::size_t HttpServer::openConnections() const {
    return server_ ? server_->openConnections() : 0;
}

bool HttpServer::listensExclusively() const {
    return running_ && server_ && server_->listeningSocket() != INVALID_SOCKET &&
           net::hasExclusiveAddressUse(server_->listeningSocket());
}

void HttpServer::stop() {
    // exchange lets only one caller see the server as running, so a destructor call after an
    // explicit stop() neither logs nor stops the server again.
    const bool wasRunning = running_.exchange(false);
    if (wasRunning) {
        driverLog("Stopping HttpServer...\n");
        if (server_ && server_->is_running()) {
            server_->stop();
        }
    }
    // The worker pool is joined with the server thread: its connections must end first.
    if (server_) {
        // This runs even when running_ was already false, because a loop that ended on its own may
        // still hold connections.
        server_->closeConnections();
    }
    if (serverThread_.joinable()) {
        serverThread_.join();
    }
    server_.reset();
    if (wasRunning) {
        driverLog("HttpServer stopped\n");
    }
}

}  // namespace sorbel::driver
