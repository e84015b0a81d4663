/*
 * Windows CaptureEvent over a Win32 event object whose handle a WASAPI stream can signal directly.
 * A failed CreateEventA leaves the handle null, after which set() does nothing, wait() returns
 * false at once and valid() reports false.
 */
#include "audio/capture_event.h"

#include <windows.h>

#include <algorithm>

namespace sorbel::audio {

struct CaptureEvent::State {
    HANDLE handle = nullptr;
};

// Auto-reset, not signalled, unnamed.
CaptureEvent::CaptureEvent() : state_(std::make_unique<State>()) {
    state_->handle = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

CaptureEvent::~CaptureEvent() {
    if (state_->handle) CloseHandle(state_->handle);
}

bool CaptureEvent::valid() const { return state_->handle != nullptr; }

void CaptureEvent::set() {
    if (state_->handle) SetEvent(state_->handle);
}

bool CaptureEvent::wait(std::chrono::milliseconds timeout) {
    if (!state_->handle) return false;
    // INFINITE is not a timeout anyone here means.
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1);
    return WaitForSingleObject(state_->handle, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
}

void* CaptureEvent::nativeHandle() const { return state_->handle; }

}  // namespace sorbel::audio
