#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "driver/request_limits.h"

namespace sorbel::driver {

using SteadyTime = std::chrono::steady_clock::time_point;

// The connection as the library sees it: reads stop at the byte budget of the current part
// of the request and at the deadline; the library's own answer to a read we cut off is
// swallowed, because ours (refusal()) says why.
class BoundedStream final : public httplib::Stream {
public:
    // arrived: what the poller already read from the connection.
    BoundedStream(socket_t sock, const RequestLimits& limits, SteadyTime deadline, std::string arrived);

    // The stream the calling thread is serving, for the library's hooks.
    static BoundedStream*& current();

    void headRead() { headDone_ = true; }
    int refusal() const { return refusal_; }
    SteadyTime deadline() const { return deadline_; }

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return sock_; }

    // Our own answer for a request the library never saw whole, sent until `deadline` at most.
    void sendRefusal(SteadyTime deadline);

private:
    ssize_t sendAll(const char* ptr, size_t size, SteadyTime deadline);

    const socket_t sock_;
    const RequestLimits& limits_;
    const SteadyTime deadline_;
    static constexpr std::size_t kReadChunk = 4096;
    std::string buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::size_t received_ = 0;
    std::size_t headBytes_ = 0;
    std::size_t bodyBytes_ = 0;
    bool headDone_ = false;
    bool sawLineEnd_ = false;
    int refusal_ = 0;  // -1: close silently
};

}  // namespace sorbel::driver
