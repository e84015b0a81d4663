/*
 * Replaces the process logger with a recording sink while a LogWaiter exists, and puts the earlier
 * logger back when it is destroyed. Each logged line is stored with its level under the sink's
 * mutex. The sink's condition variable wakes waitFor, which then rechecks whether any stored line
 * of that level contains the text. messages, contains and clear read or empty the same list under
 * the same lock.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/logger.h"

namespace sorbel::testing {

// Swaps in a recording logger that lets a test wait for a line written on another thread;
// restores the previous logger on destruction.
class LogWaiter {
public:
    // previous_ is read in the initialiser list before the body installs the sink, so the saved
    // logger is the one that was in place beforehand.
    LogWaiter() : sink_(std::make_shared<Sink>()), previous_(common::getLogger()) { common::setLogger(sink_); }
    ~LogWaiter() { common::setLogger(previous_); }
    LogWaiter(const LogWaiter&) = delete;
    LogWaiter& operator=(const LogWaiter&) = delete;

    bool waitFor(common::LogLevel level, const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(sink_->mutex);
        return sink_->cv.wait_for(lock, timeout, [&] { return sink_->has(level, text); });
    }
    std::vector<std::string> messages(common::LogLevel level) const {
        std::lock_guard lock(sink_->mutex);
        std::vector<std::string> out;
        for (const auto& [l, m] : sink_->lines)
            if (l == level) out.push_back(m);
        return out;
    }
    bool contains(common::LogLevel level, const std::string& text) const {
        std::lock_guard lock(sink_->mutex);
        return sink_->has(level, text);
    }
    void clear() {
        std::lock_guard lock(sink_->mutex);
        sink_->lines.clear();
    }

private:
    struct Sink : common::ILogger {
        void log(common::LogLevel level, std::string_view message) override {
            {
                std::lock_guard lock(mutex);
                lines.emplace_back(level, std::string(message));
            }
            cv.notify_all();
        }
        void setLevel(common::LogLevel) override {}
        common::LogLevel getLevel() const override { return common::LogLevel::Trace; }
        bool has(common::LogLevel level, const std::string& text) const {
            // Matches a substring, not the whole line, and only at exactly the given level;
            // callers hold mutex while it runs.
            for (const auto& [l, m] : lines)
                if (l == level && m.find(text) != std::string::npos) return true;
            return false;
        }
        mutable std::mutex mutex;
        std::condition_variable cv;
        std::vector<std::pair<common::LogLevel, std::string>> lines;
    };
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<common::ILogger> previous_;
};

}  // namespace sorbel::testing
