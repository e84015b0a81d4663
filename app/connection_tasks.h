#pragma once

#include <functional>
#include <future>
#include <mutex>

namespace sorbel::app {

// The background connection attempts: the start-up one (driver, then runtime) and the periodic
// ones per kind. At most one attempt of a kind runs at a time, the start-up one counting for
// both; none starts after close(). Whoever owns this waits for what it started.
class ConnectionTasks {
public:
    enum class Kind { Driver, Vr };

    ConnectionTasks() = default;
    ~ConnectionTasks() { wait(); }
    ConnectionTasks(const ConnectionTasks&) = delete;
    ConnectionTasks& operator=(const ConnectionTasks&) = delete;

    // False, with nothing started, while an attempt it would overlap is under way or once closed.
    bool startStartup(std::function<void()> attempt);
    bool start(Kind kind, std::function<void()> attempt);

    // True while an attempt that covers this kind runs.
    bool running(Kind kind) const;

    void close();
    // Waits for every attempt under way.
    void wait();

private:
    std::future<void>& task(Kind kind) { return kind == Kind::Driver ? driver_ : vr_; }
    const std::future<void>& task(Kind kind) const { return kind == Kind::Driver ? driver_ : vr_; }

    mutable std::mutex mutex_;
    std::future<void> startup_;
    std::future<void> driver_;
    std::future<void> vr_;
    bool closed_ = false;
};

}  // namespace sorbel::app
