/*
 * Sends commands to the driver's HTTP control API on loopback, opening one short-lived connection
 * per request. A connect first drops every port in the range whose listener belongs to nobody or
 * to another user. It then probes each remaining port's health path on its own thread, all at
 * once, and picks the lowest port that answers. The probe threads share a ProbeRound through
 * shared_ptr, so they can outlive connect; reapProbes joins them on a later connect or in the
 * destructor. Each command connects lazily when needed, and a request that gets no response clears
 * connected_, so the next command reconnects.
 */
#include "steamvr/driver_client.h"

#include <httplib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "common/driver_protocol.h"
#include "common/logger.h"
#include "steamvr/listener_owner.h"

namespace sorbel::steamvr {

namespace {

// Both are whole seconds, used for the connection time-out and the read time-out alike, so a
// silent probe can last up to about two of them.
constexpr time_t kProbeTimeoutSec = 1;
constexpr time_t kCommandTimeoutSec = 2;

// A fresh client per request: every request opens and closes its own connection.
std::unique_ptr<httplib::Client> makeClient(const std::string& host, int port, time_t timeoutSec) {
    auto client = std::make_unique<httplib::Client>(host, port);
    client->set_connection_timeout(timeoutSec, 0);
    client->set_read_timeout(timeoutSec, 0);
    client->set_keep_alive(false);
    return client;
}

}  // namespace

// The probes of one connect, shared with their threads, which may outlive it.
struct DriverClient::ProbeRound {
    // Each probe starts Pending and is settled exactly once, to Healthy on a 200 answer or to
    // Failed on anything else.
    enum class Outcome { Pending, Healthy, Failed };

    std::mutex mutex;
    std::condition_variable changed;
    // Ascending because connect pushes the candidates in port order, and winner relies on that
    // order to prefer the lowest port.
    std::vector<int> ports;  // ascending
    std::vector<Outcome> outcomes;

    // The store happens under the lock so that winner never reads a half-updated vector;
    // notify_all runs after the lock is released and wakes the waiting connect.
    void settle(std::size_t index, bool healthy) {
        {
            std::lock_guard lock(mutex);
            outcomes[index] = healthy ? Outcome::Healthy : Outcome::Failed;
        }
        changed.notify_all();
    }

    // The lowest port that answered: at once when every lower one has failed, else once the
    // lower ones had the grace to answer too. 0 when none answered.
    int winner(std::chrono::milliseconds grace) {
        // Trace: ports {a<b<c} with outcomes {Pending, Healthy, Pending}. The scan stops at b,
        // with lowerPending true, so the deadline is set to now+grace. If a then fails, the next
        // scan returns b; if a answers, it returns a; if the deadline passes with a still silent,
        // it returns b. c is never looked at. With no ports at all, the first scan returns 0 at
        // once.
        std::unique_lock lock(mutex);
        std::optional<std::chrono::steady_clock::time_point> deadline;
        for (;;) {
            bool lowerPending = false;
            int healthy = 0;
            for (std::size_t i = 0; i < ports.size() && healthy == 0; ++i) {
                if (outcomes[i] == Outcome::Pending) lowerPending = true;
                if (outcomes[i] == Outcome::Healthy) healthy = ports[i];
            }
            if (healthy != 0 && !lowerPending) return healthy;
            if (healthy == 0 && !lowerPending) return 0;
            // The deadline is set once, at the first healthy port, and is never extended by later
            // wake-ups.
            if (healthy != 0 && !deadline) deadline = std::chrono::steady_clock::now() + grace;
            if (!deadline) {
                changed.wait(lock);
            } else if (changed.wait_until(lock, *deadline) == std::cv_status::timeout) {
                return healthy;
            }
        }
    }
};

DriverClient::DriverClient(std::string host, int firstPort, int lastPort)
    : host_(std::move(host)), firstPort_(firstPort), lastPort_(lastPort) {
    common::logDebug("DriverClient created (host: {}, ports: {}-{})", host_, firstPort_, lastPort_);
}

DriverClient::~DriverClient() {
    // Every thread must be joined before probes_ is destroyed, because destroying a joinable
    // std::thread calls std::terminate; with all set, this waits for silent probes to reach their
    // own time-out.
    disconnect();
    reapProbes(true);
}

void DriverClient::reapProbes(bool all) {
    std::erase_if(probes_, [all](ProbeThread& probe) {
        // finished is set only after settle, so a probe that reports finished is about to exit and
        // its join returns at once.
        if (!all && !probe.finished->load()) return false;
        probe.thread.join();
        return true;
    });
}

bool DriverClient::connect() {
    if (connected_) return true;
    common::logInfo("Connecting to Sorbel driver...");
    // Joins the threads that earlier rounds left behind and that have ended by now, so that
    // probes_ does not grow across reconnects.
    reapProbes(false);
    auto round = std::make_shared<ProbeRound>();
    // Any local user can listen on a port of the range before the driver takes it: the
    // system's socket table tells whose it is before a byte is sent, and only a server of our
    // own user hears from us.
    const std::vector<LoopbackListener> listeners = loopbackListeners(firstPort_, lastPort_);
    for (int candidate = firstPort_; candidate <= lastPort_; ++candidate) {
        common::logDebug("Trying port {}...", candidate);
        // loopbackListeners returns one entry per port from first to last, so the offset from
        // firstPort_ indexes it; when the range is empty, this loop never runs.
        switch (listeners[static_cast<std::size_t>(candidate - firstPort_)]) {
        case LoopbackListener::None: continue;
        case LoopbackListener::Others:
            common::logWarn("Skipping port {}: its server does not belong to this user", candidate);
            continue;
        case LoopbackListener::Ours: break;
        }
        round->ports.push_back(candidate);
        round->outcomes.push_back(ProbeRound::Outcome::Pending);
    }
    for (std::size_t i = 0; i < round->ports.size(); ++i) {
        auto finished = std::make_shared<std::atomic<bool>>(false);
        // The thread captures the round and a copy of the host by value, and writes nothing in the
        // client itself, because it may still be running after connect has returned.
        std::thread thread([round, finished, i, host = host_] {
            auto client = makeClient(host, round->ports[i], kProbeTimeoutSec);
            auto result = client->Get(protocol::kHealthPath);
            round->settle(i, result && result->status == 200);
            finished->store(true);
        });
        probes_.push_back({std::move(thread), std::move(finished)});
    }
    // Blocks until winner decides; a silent port higher than the winner, or one past the grace
    // period, is left to finish in the background.
    if (const int found = round->winner(kLowerPortGrace); found != 0) {
        port_ = found;
        connected_ = true;
        common::logInfo("Connected to Sorbel driver on port {}", port_);
        return true;
    }
    lastError_ = "Could not connect to Sorbel driver on any port";
    common::logWarn(lastError_);
    return false;
}

void DriverClient::disconnect() {
    if (!connected_) return;
    common::logInfo("Disconnecting from Sorbel driver");
    connected_ = false;
    port_ = 0;
}

// Uses the port_ chosen by connect. A non-200 status keeps connected_ set because the driver did
// answer; only a request with no response marks the client disconnected.
bool DriverClient::sendCommand(const std::string& path, const char* name) {
    auto client = makeClient(host_, port_, kCommandTimeoutSec);
    auto result = client->Post(path);
    if (result && result->status == 200) {
        common::logDebug("{} command successful", name);
        return true;
    }
    if (result) {
        lastError_ = "Server returned status " + std::to_string(result->status);
    } else {
        lastError_ = "HTTP request failed";
        connected_ = false;
    }
    common::logError("{} command failed: {}", name, lastError_);
    return false;
}

bool DriverClient::click(const std::string& button, int durationMs) {
    if (!connected_ && !connect()) return false;
    common::logDebug("Sending click command (button: {}, duration: {}ms)", button, durationMs);
    // For example, click("x", 50) posts to the click path followed by "?button=x&duration=50".
    return sendCommand(std::string(protocol::kClickPath) + "?button=" + button + "&duration=" + std::to_string(durationMs), "Click");
}

bool DriverClient::press(const std::string& button) {
    if (!connected_ && !connect()) return false;
    common::logDebug("Sending press command (button: {})", button);
    return sendCommand(std::string(protocol::kPressPath) + "?button=" + button, "Press");
}

bool DriverClient::release(const std::string& button) {
    if (!connected_ && !connect()) return false;
    common::logDebug("Sending release command (button: {})", button);
    return sendCommand(std::string(protocol::kReleasePath) + "?button=" + button, "Release");
}

bool DriverClient::checkStatus() {
    if (!connected_ && !connect()) return false;
    auto client = makeClient(host_, port_, kCommandTimeoutSec);
    auto result = client->Get(protocol::kStatusPath);
    if (result && result->status == 200) return true;
    lastError_ = "Status check failed";
    // Unlike sendCommand, any failure here clears connected_, including an answer with a non-200
    // status.
    connected_ = false;
    return false;
}

std::unique_ptr<IDriverClient> createDriverClient(const std::string& host, int firstPort, int lastPort) {
    return std::make_unique<DriverClient>(host, firstPort, lastPort);
}

}  // namespace sorbel::steamvr
