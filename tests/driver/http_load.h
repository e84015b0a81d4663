#pragma once

#include <string>
#include <vector>

namespace sorbel::testing {

struct HttpLoadResult {
    std::size_t requests = 0;
    std::size_t wrongAnswers = 0;
    std::vector<std::string> firstWrong;  // a few descriptions
    double seconds = 0;
    std::vector<double> latenciesMs;
    // Button updates the accepted requests must have caused: system, a, trigger.
    std::size_t expectedUpdates[3] = {0, 0, 0};
    // Clicks sent per button: a click's release is folded into a later click of its button
    // while it is still pending, so each may give one update fewer.
    std::size_t clicks[3] = {0, 0, 0};

    double requestsPerSecond() const { return seconds > 0 ? requests / seconds : 0; }
    double percentileMs(double p) const;
};

// `clients` threads each send `perClient` mixed requests (health, port, status, clicks,
// press-release pairs of one button, refused buttons) to the driver on 127.0.0.1:port, one
// connection a request like the desktop program's client, and check every answer.
HttpLoadResult runHttpLoad(int port, int clients, int perClient, unsigned seed = 1);

}  // namespace sorbel::testing
