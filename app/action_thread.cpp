/*
 * Runs posted actions one at a time on one worker thread: post appends to a bounded queue under
 * mutex_, run pops the front and executes it with the lock released, and stop clears the queue and
 * joins. Every change to the queue or the busy flag notifies changed_, which waitIdle also waits
 * on.
 */
#include "app/action_thread.h"

#include <exception>

#include "common/logger.h"

namespace sorbel::app {

// thread_ is declared last, so the mutex, condition variable and queue exist before run starts on
// the new thread.
ActionThread::ActionThread() : thread_([this] { run(); }) {}

ActionThread::~ActionThread() { stop(); }

bool ActionThread::post(std::function<void()> action) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        if (waiting_.size() >= kMaxWaiting) {
            common::logWarn("Trigger dropped: {} earlier actions are still waiting", waiting_.size());
            return false;
        }
        waiting_.push_back(std::move(action));
    }
    changed_.notify_all();
    return true;
}

void ActionThread::waitIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.empty() && !busy_; });
}

void ActionThread::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
    }
    changed_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ActionThread::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        // stop clears the queue, so the thread wakes to an empty one only when stopping.
        if (waiting_.empty()) return;  // stopping
        std::function<void()> action = std::move(waiting_.front());
        waiting_.pop_front();
        busy_ = true;
        lock.unlock();
        try {
            action();
        } catch (const std::exception& error) {
            common::logError("Trigger action failed: {}", error.what());
        }
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace sorbel::app
