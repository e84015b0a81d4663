#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace sorbel::vrsim {

// The thread one driver's calls run on, so a driver that blocks holds up only itself: the
// runtime hands a call over and waits for it as long as it chooses. A call still running when
// the lane is destroyed is left behind: its thread is let go, never waited for, so a call
// that may be left behind must own everything it touches.
class DriverLane {
public:
    using Clock = std::chrono::steady_clock;

    explicit DriverLane(std::string driverName);
    ~DriverLane();
    DriverLane(const DriverLane&) = delete;
    DriverLane& operator=(const DriverLane&) = delete;

    // Hands a call to the lane; false (and nothing started) while an earlier call still runs.
    bool start(const char* what, std::function<void()> call);
    // Waits until the call last started has returned (true) or the deadline passed (false).
    bool wait(Clock::time_point deadline);
    // The running call's name and how long it has run; false when none runs.
    bool current(std::string& what, std::chrono::nanoseconds& elapsed) const;
    // Once per call, when it has run longer than `limit`: true with its name and how long so
    // far, for the caller to report. Its return is then logged with the whole time it took.
    bool overdue(std::chrono::nanoseconds limit, std::string& what, std::chrono::nanoseconds& elapsed);

    // The name of the driver whose lane this thread is; null on any other thread.
    static const std::string* driverOfThisThread();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace sorbel::vrsim
