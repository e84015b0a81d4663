#pragma once

#include <chrono>
#ifndef _WIN32
#include <condition_variable>
#include <mutex>
#endif

namespace sorbel::audio {

// Auto-reset event: set() wakes one wait(), which consumes the signal. A set() with nobody
// waiting is kept until the next wait(). On Windows it is a Win32 event, so that a WASAPI stream
// can signal it itself.
class CaptureEvent {
public:
    CaptureEvent();
    ~CaptureEvent();
    CaptureEvent(const CaptureEvent&) = delete;
    CaptureEvent& operator=(const CaptureEvent&) = delete;

    // False when the platform could not make the event; such an event never signals.
    bool valid() const;
    void set();
    // True when signalled before the timeout.
    bool wait(std::chrono::milliseconds timeout);

#ifdef _WIN32
    // The event's HANDLE, for IAudioClient::SetEventHandle; null when not valid.
    void* nativeHandle() const { return handle_; }

private:
    void* handle_ = nullptr;
#else
private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
#endif
};

}  // namespace sorbel::audio
