/*
 * Portable CaptureEvent: a mutex-guarded flag plus a condition variable stand in for the
 * auto-reset event, so creation cannot fail and there is no native handle to give a stream.
 */
#include "audio/capture_event.h"

#include <condition_variable>
#include <mutex>

namespace sorbel::audio {

struct CaptureEvent::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool signalled = false;
};

CaptureEvent::CaptureEvent() : state_(std::make_unique<State>()) {}

CaptureEvent::~CaptureEvent() = default;

bool CaptureEvent::valid() const { return true; }

void CaptureEvent::set() {
    {
        std::lock_guard lock(state_->mutex);
        state_->signalled = true;
    }
    state_->cv.notify_one();
}

bool CaptureEvent::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    // The predicate lets a set() made before this wait count and absorbs spurious wake-ups;
    // clearing the flag afterwards is the auto-reset, so one set() satisfies exactly one wait().
    if (!state_->cv.wait_for(lock, timeout, [this] { return state_->signalled; })) return false;
    state_->signalled = false;
    return true;
}

void* CaptureEvent::nativeHandle() const { return nullptr; }

}  // namespace sorbel::audio
