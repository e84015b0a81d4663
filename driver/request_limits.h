#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace sorbel::driver {

// What one request may take. The API carries its parameters in the query string, so a few
// kilobytes are plenty; the deadline covers a request from the moment a worker takes its
// connection until the answer is out.
struct RequestLimits {
    std::size_t maxHeadBytes = 8192;  // request line and header fields together
    std::size_t maxBodyBytes = 8192;
    std::chrono::milliseconds deadline{1000};
    // Workers only ever take requests that have fully arrived, so a few are plenty.
    std::size_t workers = 4;
    // Connections held at once while their request arrives or after their answer; beyond it
    // the oldest silent one is dropped, so idle connections cannot use up the descriptors.
    std::size_t maxConnections = 256;
};

// The reason phrase of the statuses the server answers a request that breaks a limit with,
// and its JSON body.
inline const char* reasonOf(int status) {
    switch (status) {
        case 408: return "Request Timeout";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 431: return "Request Header Fields Too Large";
        default: return "Bad Request";
    }
}

inline std::string errorBody(int status) {
    return std::string("{\"error\":\"") + reasonOf(status) + "\"}";
}

}  // namespace sorbel::driver
