/*
 * Runs each connection attempt on its own thread with std::async and keeps a future for the
 * start-up, driver and runtime attempts under one mutex. A future counts as finished when it is
 * empty or ready.
 */
#include "app/connection_tasks.h"

#include <chrono>

namespace sorbel::app {

namespace {

// A future that was never started is empty and counts as finished, so the first call of each kind
// can start.
bool finished(const std::future<void>& task) {
    return !task.valid() || task.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

bool ConnectionTasks::startStartup(std::function<void()> attempt) {
    std::lock_guard lock(mutex_);
    // The start-up attempt covers both kinds, so it also waits for either periodic attempt to end.
    if (closed_ || !finished(startup_) || !finished(driver_) || !finished(vr_)) return false;
    startup_ = std::async(std::launch::async, std::move(attempt));
    return true;
}

bool ConnectionTasks::start(Kind kind, std::function<void()> attempt) {
    std::lock_guard lock(mutex_);
    if (closed_ || !finished(startup_) || !finished(task(kind))) return false;
    task(kind) = std::async(std::launch::async, std::move(attempt));
    return true;
}

bool ConnectionTasks::running(Kind kind) const {
    std::lock_guard lock(mutex_);
    return !finished(startup_) || !finished(task(kind));
}

void ConnectionTasks::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

void ConnectionTasks::wait() {
    std::lock_guard lock(mutex_);
    // Holds the lock for the whole wait, so no new attempt can start while earlier ones are waited
    // for.
    for (auto* task : {&startup_, &driver_, &vr_})
        if (task->valid()) task->wait();
}

}  // namespace sorbel::app
