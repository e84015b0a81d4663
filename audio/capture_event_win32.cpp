#include "audio/capture_event.h"

#include <windows.h>

#include <algorithm>

namespace sorbel::audio {

// Auto-reset, not signalled, unnamed.
CaptureEvent::CaptureEvent() : handle_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

CaptureEvent::~CaptureEvent() {
    if (handle_) CloseHandle(handle_);
}

bool CaptureEvent::valid() const { return handle_ != nullptr; }

void CaptureEvent::set() {
    if (handle_) SetEvent(handle_);
}

bool CaptureEvent::wait(std::chrono::milliseconds timeout) {
    if (!handle_) return false;
    // INFINITE is not a timeout anyone here means.
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1);
    return WaitForSingleObject(handle_, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
}

}  // namespace sorbel::audio
