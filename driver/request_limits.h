#pragma once

#include <chrono>
#include <cstddef>

namespace sorbel::driver {

// What one request may take. The API carries its parameters in the query string, so a few
// kilobytes are plenty; the deadline covers a request from the moment a worker takes its
// connection until the answer is out.
struct RequestLimits {
    std::size_t maxHeadBytes = 8192;  // request line and header fields together
    std::size_t maxBodyBytes = 8192;
    std::chrono::milliseconds deadline{1000};
    // Several slow local clients must leave workers free for the desktop program's probe.
    std::size_t workers = 16;
};

}  // namespace sorbel::driver
