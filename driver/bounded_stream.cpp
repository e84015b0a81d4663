/*
 * Serves one connection to the library: bytes the poller already gathered are handed out first,
 * then reads come from the socket in chunks of up to kReadChunk bytes until the deadline. Every
 * byte read counts against the head budget until headRead() is called, then against the body
 * budget. Crossing a budget or the deadline sets refusal_. After that, reads fail and writes are
 * swallowed, so sendRefusal() can give the real answer.
 */
#include "driver/bounded_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/socket.h"

namespace sorbel::driver {

BoundedStream::BoundedStream(socket_t sock, const RequestLimits& limits, SteadyTime deadline, std::string arrived)
    : sock_(sock), limits_(limits), deadline_(deadline), buffer_(std::move(arrived)) {
    // The poller's bytes act as a chunk already read. received_ is nonzero whenever they are, so a
    // timeout after them is answered with 408 rather than closed silently.
    end_ = buffer_.size();
    received_ = end_;
}

BoundedStream*& BoundedStream::current() {
    thread_local BoundedStream* stream = nullptr;
    return stream;
}

bool BoundedStream::is_readable() const { return pos_ < end_ || net::waitReady(sock_, false, deadline_); }
bool BoundedStream::is_writable() const { return net::waitReady(sock_, true, deadline_); }

ssize_t BoundedStream::read(char* ptr, size_t size) {
    if (refusal_ != 0) return -1;
    std::size_t& used = headDone_ ? bodyBytes_ : headBytes_;
    const std::size_t budget = headDone_ ? limits_.maxBodyBytes : limits_.maxHeadBytes;
    if (used >= budget) {
        // A head spent with no '\n' yet is still in its request line, so it gets 414. Once a line
        // end has been seen, it gets 431. For example, maxHeadBytes used up by a long path alone
        // gives 414.
        refusal_ = headDone_ ? 413 : (sawLineEnd_ ? 431 : 414);
        return -1;
    }
    while (pos_ == end_) {
        if (!net::waitReady(sock_, false, deadline_)) {
            // An idle connection is closed without a word; a started request is told.
            refusal_ = received_ > 0 ? 408 : -1;
            return -1;
        }
        // The buffer is reused for each chunk. Bytes past end_ after a short receive are stale and
        // are never handed out.
        buffer_.resize(kReadChunk);
        const net::Transfer got = net::receiveNow(sock_, buffer_.data(), buffer_.size());
        if (got.status == net::Transfer::Status::Ended) return 0;
        if (got.status == net::Transfer::Status::Failed) return -1;
        pos_ = 0;
        end_ = got.bytes;
        received_ += end_;
    }
    // Capping at budget - used stops a read at the budget exactly. The next read then finds used
    // >= budget and refuses.
    std::size_t n = std::min({size, end_ - pos_, budget - used});
    std::memcpy(ptr, buffer_.data() + pos_, n);
    if (!headDone_ && std::memchr(ptr, '\n', n) != nullptr) sawLineEnd_ = true;
    pos_ += n;
    used += n;
    return static_cast<ssize_t>(n);
}

ssize_t BoundedStream::write(const char* ptr, size_t size) {
    // Once a refusal is set, the library's own answer is reported as fully written but never
    // reaches the socket.
    if (refusal_ != 0) return static_cast<ssize_t>(size);
    return sendAll(ptr, size, deadline_);
}

void BoundedStream::get_remote_ip_and_port(std::string& ip, int& port) const { net::endpointOf(sock_, true, ip, port); }
void BoundedStream::get_local_ip_and_port(std::string& ip, int& port) const { net::endpointOf(sock_, false, ip, port); }

void BoundedStream::sendRefusal(SteadyTime deadline) {
    const std::string body = errorBody(refusal_);
    const std::string text = "HTTP/1.1 " + std::to_string(refusal_) + " " + reasonOf(refusal_) +
                             "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
    sendAll(text.data(), text.size(), deadline);
}

ssize_t BoundedStream::sendAll(const char* ptr, size_t size, SteadyTime deadline) {
    std::size_t sent = 0;
    while (sent < size) {
        const net::Transfer put = net::sendNow(sock_, ptr + sent, size - sent);
        if (put.status == net::Transfer::Status::Moved) {
            sent += put.bytes;
        } else if (put.status != net::Transfer::Status::WouldBlock || !net::waitReady(sock_, true, deadline)) {
            return -1;
        }
    }
    return static_cast<ssize_t>(size);
}

}  // namespace sorbel::driver
