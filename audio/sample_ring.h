#pragma once

#include <cstddef>
#include <vector>

namespace sorbel::audio {

// The newest samples up to a limit, oldest first, in one array written round: appending a packet
// copies it once and never moves what is already held. Not thread-safe.
class SampleRing {
public:
    // Appends and then drops the oldest until at most `limit` remain.
    void append(const float* samples, std::size_t count, std::size_t limit);
    // Moves everything held into `out`, oldest first; false (and `out` untouched) when empty.
    bool drain(std::vector<float>& out);
    std::size_t size() const { return size_; }
    void clear() { size_ = start_ = 0; }

private:
    void copyOut(float* out) const;

    std::vector<float> data_;  // its size is the limit
    std::size_t start_ = 0;    // index of the oldest sample
    std::size_t size_ = 0;
};

}  // namespace sorbel::audio
