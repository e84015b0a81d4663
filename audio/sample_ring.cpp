/*
 * Keeps a circular window of the newest mono samples; data moves only through memcpy, split in two
 * where it wraps past the end of the array.
 */
#include "audio/sample_ring.h"

#include <algorithm>
#include <cstring>

namespace sorbel::audio {

void SampleRing::copyOut(float* out) const {
    // Two copies handle the wrap: with capacity 8, start 6 and size 4, the first copies indices 6
    // and 7, the second 0 and 1.
    const std::size_t first = std::min(size_, data_.size() - start_);
    std::memcpy(out, data_.data() + start_, first * sizeof(float));
    std::memcpy(out + first, data_.data(), (size_ - first) * sizeof(float));
}

void SampleRing::append(const float* samples, std::size_t count, std::size_t limit) {
    if (limit != data_.size()) {
        // A new limit (another stream rate) keeps the newest samples that fit it.
        std::vector<float> held(size_);
        if (size_ > 0) copyOut(held.data());
        const std::size_t keep = std::min(size_, limit);
        data_.assign(limit, 0.0f);
        std::copy(held.end() - static_cast<std::ptrdiff_t>(keep), held.end(), data_.begin());
        start_ = 0;
        size_ = keep;
    }
    if (limit == 0) return;
    // A packet at least as long as the limit replaces everything held with its own last limit
    // samples.
    if (count >= limit) {
        std::memcpy(data_.data(), samples + (count - limit), limit * sizeof(float));
        start_ = 0;
        size_ = limit;
        return;
    }
    std::size_t end = (start_ + size_) % limit;
    const std::size_t first = std::min(count, limit - end);
    std::memcpy(data_.data() + end, samples, first * sizeof(float));
    std::memcpy(data_.data(), samples + first, (count - first) * sizeof(float));
    const std::size_t total = size_ + count;
    if (total > limit) {
        // Limit 8, start 2, size 6, count 4: the new samples fill indices 0..3 over the two
        // oldest, so start moves to 4 and size stays 8.
        start_ = (start_ + (total - limit)) % limit;
        size_ = limit;
    } else {
        size_ = total;
    }
}

bool SampleRing::drain(std::vector<float>& out) {
    if (size_ == 0) return false;
    out.resize(size_);
    copyOut(out.data());
    clear();
    return true;
}

}  // namespace sorbel::audio
