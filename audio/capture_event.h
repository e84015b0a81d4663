#pragma once

#include <chrono>
#include <memory>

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

    // The event's HANDLE on Windows, for IAudioClient::SetEventHandle; null when not valid, and
    // elsewhere, where no audio system signals it itself.
    void* nativeHandle() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace sorbel::audio
