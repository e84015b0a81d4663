/*
 * Collects every sample and block length a capture callback delivers, under one mutex, and wakes
 * waiting test threads through a condition variable after each delivery. The callback appends on
 * the capture thread. waitForSamples and waitForBlocks block until a count is reached or the
 * timeout passes, and samples() and blocks() return copies taken under the lock. The lambda
 * captures this, so the collector must outlive any capture holding it.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "common/audio_capture.h"

namespace sorbel::testing {

// Records what the capture callback delivers and lets a test wait for it.
class CaptureCollector {
public:
    audio::AudioCallback callback() {
        return [this](const float* samples, std::size_t count) {
            {
                std::lock_guard lock(mutex_);
                samples_.insert(samples_.end(), samples, samples + count);
                blocks_.push_back(count);
            }
            // Notifying after the lock is released lets a woken waiter take the mutex at once.
            cv_.notify_all();
        };
    }
    bool waitForSamples(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return samples_.size() >= count; });
    }
    bool waitForBlocks(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return blocks_.size() >= count; });
    }
    std::vector<float> samples() const {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    std::vector<std::size_t> blocks() const {
        std::lock_guard lock(mutex_);
        return blocks_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<float> samples_;
    std::vector<std::size_t> blocks_;
};

}  // namespace sorbel::testing
