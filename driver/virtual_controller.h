#pragma once

#include <openvr/openvr_driver.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>

namespace sorbel::driver {

// The one tracked device of the driver: a pose-less controller with three boolean inputs
// (system button, A button, trigger) that the HTTP API presses, releases and clicks.
// A click presses at once and leaves its release to the first frame at or after its due time.
class VirtualController final : public vr::ITrackedDeviceServerDriver {
public:
    // Monotonic nanoseconds; replaceable so tests drive time.
    using MonotonicClock = std::function<std::int64_t()>;

    enum class Button { System, A, Trigger };

    // What became of a press or release: only Updated means the runtime took the new state.
    struct Outcome {
        enum class Kind { Updated, NotActive, NoHandle, NoInput, Refused };
        Kind kind = Kind::Updated;
        vr::EVRInputError error = vr::VRInputError_None;  // the runtime's answer when Refused
        bool ok() const { return kind == Kind::Updated; }
    };

    VirtualController();
    explicit VirtualController(MonotonicClock clock);
    ~VirtualController();
    VirtualController(const VirtualController&) = delete;
    VirtualController& operator=(const VirtualController&) = delete;

    vr::EVRInitError Activate(std::uint32_t unObjectId) override;
    void Deactivate() override;
    void EnterStandby() override;
    void* GetComponent(const char* pchComponentNameAndVersion) override;
    void DebugRequest(const char* pchRequest, char* pchResponseBuffer, std::uint32_t unResponseBufferSize) override;
    vr::DriverPose_t GetPose() override;

    const std::string& getSerialNumber() const { return serialNumber_; }
    bool isActive() const { return deviceIndex_.load() != vr::k_unTrackedDeviceIndexInvalid; }

    Outcome pressSystemButton() { return press(Button::System); }
    Outcome pressAButton() { return press(Button::A); }
    Outcome pressTrigger() { return press(Button::Trigger); }
    Outcome releaseSystemButton() { return release(Button::System); }
    Outcome releaseAButton() { return release(Button::A); }
    Outcome releaseTrigger() { return release(Button::Trigger); }
    Outcome clickSystemButton(std::int32_t durationMs) { return click(Button::System, durationMs); }
    Outcome clickAButton(std::int32_t durationMs) { return click(Button::A, durationMs); }
    Outcome clickTrigger(std::int32_t durationMs) { return click(Button::Trigger, durationMs); }

    Outcome press(Button button);
    Outcome release(Button button);
    // The outcome of the press; the release is queued whatever it was. Durations are capped at
    // kMaxClickMs; a button keeps one pending release, the one of its latest click, so a flood
    // of clicks cannot grow the list or hold a button for days.
    Outcome click(Button button, std::int32_t durationMs);
    static constexpr std::int32_t kMaxClickMs = 10'000;

    // Sends every release that is due; once per runtime frame.
    void processPendingReleases();

private:
    struct PendingRelease {
        Button button;
        vr::VRInputComponentHandle_t handle;
        std::int64_t releaseTimeNs;
    };

    std::atomic<vr::VRInputComponentHandle_t>& handleOf(Button button);
    Outcome setButton(Button button, bool pressed);
    static Outcome updateButton(vr::VRInputComponentHandle_t handle, bool pressed);

    const std::string serialNumber_ = "SORBEL_CONTROLLER_001";
    MonotonicClock clock_;
    // Written by Activate/Deactivate on the runtime thread, read by the HTTP threads.
    std::atomic<std::uint32_t> deviceIndex_{vr::k_unTrackedDeviceIndexInvalid};
    std::atomic<vr::PropertyContainerHandle_t> propertyContainer_{vr::k_ulInvalidPropertyContainer};
    std::array<std::atomic<vr::VRInputComponentHandle_t>, 3> handles_{};

    std::mutex pendingMutex_;  // guards pending_ only
    std::list<PendingRelease> pending_;
};

}  // namespace sorbel::driver
