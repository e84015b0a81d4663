/*
 * Records every logged line in memory for a test and restores the previous logger when the capture
 * ends. The constructor installs a shared Recorder as the process logger and keeps the logger it
 * replaced. The Recorder appends each line under its own mutex and then wakes any waiters on its
 * condition variable. lines() and the search helpers work on a copy taken under that lock, while
 * waitFor checks the live list under the lock each time it is woken. Nested captures must end in
 * reverse order of creation, since each one puts back the logger it found.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/logger.h"

namespace sorbel::testing {

// Swaps the process-wide logger for one that records (level, message) pairs; restores it on destruction.
class LogCapture {
public:
    struct Line {
        common::LogLevel level;
        std::string message;
    };

    // Recorder::log compares levels as integers and drops lines that compare below `minimum`.
    explicit LogCapture(common::LogLevel minimum = common::LogLevel::Trace)
        : recorder_(std::make_shared<Recorder>(minimum)), previous_(common::getLogger()) {
        common::setLogger(recorder_);
    }
    ~LogCapture() { common::setLogger(previous_); }
    // A copy would restore the saved logger a second time when it is destroyed.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // This returns a copy so that callers can iterate while other threads keep logging.
    std::vector<Line> lines() const {
        std::lock_guard lock(recorder_->mutex);
        return recorder_->lines;
    }
    // Only lines at exactly `level` are returned, not lines at that level or above.
    std::vector<std::string> messages(common::LogLevel level) const {
        std::vector<std::string> out;
        for (const auto& line : lines())
            if (line.level == level) out.push_back(line.message);
        return out;
    }
    // This is a substring match at any level; an empty `text` matches as soon as any line exists,
    // since find("") returns 0.
    bool contains(const std::string& text) const {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(), [&](const Line& l) { return l.message.find(text) != std::string::npos; });
    }
    bool contains(common::LogLevel level, const std::string& text) const {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(), [&](const Line& l) {
            return l.level == level && l.message.find(text) != std::string::npos;
        });
    }
    // Waits for a line written on another thread; false when none came within `timeout`.
    bool waitFor(common::LogLevel level, const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
        // The predicate runs before the first wait, so a line already recorded returns true at
        // once.
        std::unique_lock lock(recorder_->mutex);
        return recorder_->written.wait_for(lock, timeout, [&] {
            return std::any_of(recorder_->lines.begin(), recorder_->lines.end(), [&](const Line& l) {
                return l.level == level && l.message.find(text) != std::string::npos;
            });
        });
    }
    // After clearing, contains and waitFor only see lines logged later.
    void clear() {
        std::lock_guard lock(recorder_->mutex);
        recorder_->lines.clear();
    }

private:
    struct Recorder : common::ILogger {
        explicit Recorder(common::LogLevel minimum) : level(minimum) {}
        void log(common::LogLevel lvl, std::string_view message) override {
            if (static_cast<int>(lvl) < static_cast<int>(level)) return;
            {
                std::lock_guard lock(mutex);
                lines.push_back({lvl, std::string(message)});
            }
            // The notify comes after the lock is released, so a woken waitFor can take the mutex
            // straight away.
            written.notify_all();
        }
        void setLevel(common::LogLevel lvl) override { level = lvl; }
        common::LogLevel getLevel() const override { return level; }
        common::LogLevel level;
        mutable std::mutex mutex;
        std::condition_variable written;
        std::vector<Line> lines;
    };

    // The Recorder is held through a shared_ptr because setLogger is given shared ownership of it.
    std::shared_ptr<Recorder> recorder_;
    std::shared_ptr<common::ILogger> previous_;
};

}  // namespace sorbel::testing
