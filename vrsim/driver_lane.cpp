/*
 * Runs one driver's calls on a thread of its own. start leaves a call in the Shared record and
 * signals. serve runs the call with the mutex released, then counts it finished and signals again,
 * which is what wait watches for. current and overdue read the running call's name and start time.
 * The lane and its thread both own the record, so a thread that the destructor detaches still
 * reads valid memory.
 */
#include "vrsim/driver_lane.h"

#include <condition_variable>
#include <mutex>

#include "vrsim/vrsim_log.h"

namespace sorbel::vrsim {

// Owned together by the lane and its thread, so a thread let go still finds it on return.
struct DriverLane::Shared {
    // serve points its thread_local at this string, so the string must live as long as the thread
    // does.
    std::string driverName;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> call;
    // Holds the pointer given to start, not a copy; current and the return log read it while the
    // call runs.
    const char* what = "";
    bool running = false;        // a call was handed over and has not returned
    bool reported = false;       // its overrun was reported
    std::uint64_t started = 0;   // calls handed over so far
    std::uint64_t finished = 0;  // calls returned so far
    Clock::time_point since;
    bool stopping = false;
};

namespace {

thread_local const std::string* t_laneDriver = nullptr;

void serve(const std::shared_ptr<DriverLane::Shared>& shared) {
    t_laneDriver = &shared->driverName;
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->changed.wait(lock, [&] { return shared->stopping || shared->call; });
        // A call handed over before stopping still runs; the loop ends only when stopping with
        // nothing pending.
        if (!shared->call) return;
        auto call = std::move(shared->call);
        shared->call = nullptr;
        // Released while the driver's code runs, so current and overdue can read the state
        // meanwhile; start still refuses because running stays true.
        lock.unlock();
        call();
        lock.lock();
        // Only a call that overdue has already flagged gets a return line: with an 11 ms limit, a
        // 40 ms call is flagged once and then logged here with 40 ms.
        if (shared->reported) {
            logInfo("driver {} returned from {} after {} ms", shared->driverName, shared->what,
                    std::chrono::duration_cast<std::chrono::milliseconds>(DriverLane::Clock::now() - shared->since)
                        .count());
        }
        shared->running = false;
        shared->reported = false;
        ++shared->finished;
        shared->changed.notify_all();
    }
}

}  // namespace

DriverLane::DriverLane(std::string driverName) : shared_(std::make_shared<Shared>()) {
    shared_->driverName = std::move(driverName);
    // std::thread copies shared_, which gives the thread its own owner of the record.
    thread_ = std::thread(serve, shared_);
}

DriverLane::~DriverLane() {
    bool leftBehind;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        // Read under the same lock that sets stopping, so no call can start after this check.
        leftBehind = shared_->running;
    }
    shared_->changed.notify_all();
    if (leftBehind) {
        // A running call may never return, so the thread is let go instead of joined; it keeps the
        // record alive through its own pointer.
        thread_.detach();
    } else {
        thread_.join();
    }
}

const std::string* DriverLane::driverOfThisThread() {
    return t_laneDriver;
}

bool DriverLane::start(const char* what, std::function<void()> call) {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->running || shared_->stopping) return false;
        shared_->call = std::move(call);
        shared_->what = what;
        shared_->running = true;
        shared_->reported = false;
        shared_->since = Clock::now();
        ++shared_->started;
    }
    shared_->changed.notify_all();
    return true;
}

bool DriverLane::wait(Clock::time_point deadline) {
    std::unique_lock lock(shared_->mutex);
    // True at once when no call is outstanding, including before any start (0 == 0).
    return shared_->changed.wait_until(lock, deadline, [&] { return shared_->finished == shared_->started; });
}

bool DriverLane::current(std::string& what, std::chrono::nanoseconds& elapsed) const {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->running) return false;
    what = shared_->what;
    elapsed = Clock::now() - shared_->since;
    return true;
}

bool DriverLane::overdue(std::chrono::nanoseconds limit, std::string& what, std::chrono::nanoseconds& elapsed) {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->running || shared_->reported) return false;
    elapsed = Clock::now() - shared_->since;
    if (elapsed <= limit) return false;
    shared_->reported = true;
    what = shared_->what;
    return true;
}

}  // namespace sorbel::vrsim
