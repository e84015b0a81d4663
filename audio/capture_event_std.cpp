#include "audio/capture_event.h"

namespace sorbel::audio {

CaptureEvent::CaptureEvent() = default;

CaptureEvent::~CaptureEvent() = default;

bool CaptureEvent::valid() const { return true; }

void CaptureEvent::set() {
    {
        std::lock_guard lock(mutex_);
        signalled_ = true;
    }
    cv_.notify_one();
}

bool CaptureEvent::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return signalled_; })) return false;
    signalled_ = false;
    return true;
}

}  // namespace sorbel::audio
