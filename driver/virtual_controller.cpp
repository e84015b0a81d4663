/*
 * Implements an OpenVR tracked device that is never tracked and offers three boolean inputs:
 * system, A and trigger. Activate sets its properties and creates the input components, keeping
 * their handles in atomics. press, release and click push button states through IVRDriverInput.
 * click presses at once and queues a release whose due time comes from the injected clock in
 * nanoseconds; those releases go out only when processPendingReleases is called after that time.
 * Deactivate puts the handles back to invalid.
 */
#include "driver/virtual_controller.h"

#include <algorithm>

#include <chrono>

#include "driver/driver_log.h"

namespace sorbel::driver {
namespace {

// kButtons is indexed by a Button's integer value, so its entries must follow the enum's order.
// The loops in Activate assume exactly three entries.
struct ButtonInfo {
    const char* inputPath;
    const char* name;         // as the log lines name it
    const char* handleLabel;  // the activation summary line
};

constexpr ButtonInfo kButtons[] = {
    {"/input/system/click", "system button", "  System button handle: %llu\n"},
    {"/input/a/click", "A button", "  A button handle: %llu\n"},
    {"/input/trigger/click", "trigger button", "  Trigger button handle: %llu\n"},
};

// Precondition: the button's value must be 0, 1 or 2.
const ButtonInfo& info(VirtualController::Button button) {
    return kButtons[static_cast<int>(button)];
}

// Nanoseconds since the steady clock's epoch. Only differences mean anything, as in click's due
// times.
std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Uses the real steady clock; the other constructor takes any clock that returns nanoseconds.
VirtualController::VirtualController() : VirtualController(steadyNowNs) {}

VirtualController::VirtualController(MonotonicClock clock) : clock_(std::move(clock)) {
    driverLog("VirtualController created with serial: %s\n", serialNumber_.c_str());
}

VirtualController::~VirtualController() {
    driverLog("VirtualController destroyed\n");
}

// Always returns VRInitError_None: an exception is only logged, and anything not set up before it
// stays as it was.
vr::EVRInitError VirtualController::Activate(std::uint32_t unObjectId) {
    try {
        deviceIndex_ = unObjectId;
        auto* props = vr::VRProperties();
        vr::PropertyContainerHandle_t container = props->TrackedDeviceToPropertyContainer(unObjectId);
        propertyContainer_ = container;
        driverLog("VirtualController activating with device index %d\n", static_cast<int>(unObjectId));

        props->SetStringProperty(container, vr::Prop_ModelNumber_String, "Sorbel Virtual Controller");
        props->SetStringProperty(container, vr::Prop_ManufacturerName_String, "Sorbel");
        props->SetStringProperty(container, vr::Prop_RenderModelName_String, "generic_controller");
        props->SetStringProperty(container, vr::Prop_TrackingSystemName_String, "sorbel");
        props->SetStringProperty(container, vr::Prop_SerialNumber_String, serialNumber_.c_str());
        // OptOut keeps the runtime from giving this device a left- or right-hand role.
        props->SetInt32Property(container, vr::Prop_ControllerRoleHint_Int32, vr::TrackedControllerRole_OptOut);
        props->SetStringProperty(container, vr::Prop_ControllerType_String, "sorbel_controller");
        props->SetStringProperty(container, vr::Prop_InputProfilePath_String,
                                 "{sorbel}/input/sorbel_controller_profile.json");
        // No pose is expected, in line with GetPose reporting poseIsValid false.
        props->SetBoolProperty(container, vr::Prop_NeverTracked_Bool, true);
        props->SetBoolProperty(container, vr::Prop_WillDriftInYaw_Bool, false);
        props->SetBoolProperty(container, vr::Prop_DeviceIsWireless_Bool, false);
        props->SetBoolProperty(container, vr::Prop_DeviceIsCharging_Bool, false);
        props->SetFloatProperty(container, vr::Prop_DeviceBatteryPercentage_Float, 1.0f);

        for (int i = 0; i < 3; ++i) {
            vr::VRInputComponentHandle_t handle = vr::k_ulInvalidInputComponentHandle;
            // Without an input interface the handle stays invalid, and later updates for that
            // button return NoHandle.
            if (vr::IVRDriverInput* input = vr::VRDriverInput()) {
                input->CreateBooleanComponent(container, kButtons[i].inputPath, &handle);
            }
            handles_[i] = handle;
        }

        driverLog("VirtualController activated successfully\n");
        for (int i = 0; i < 3; ++i) {
            driverLog(kButtons[i].handleLabel, static_cast<unsigned long long>(handles_[i].load()));
        }
    } catch (const std::exception& e) {
        driverLog("VirtualController activation error: %s\n", e.what());
    } catch (...) {
        driverLog("VirtualController activation error\n");
    }
    return vr::VRInitError_None;
}

void VirtualController::Deactivate() {
    driverLog("VirtualController deactivating\n");
    deviceIndex_ = vr::k_unTrackedDeviceIndexInvalid;
    propertyContainer_ = vr::k_ulInvalidPropertyContainer;
    // Releases already queued by click keep the handle they copied.
    for (auto& handle : handles_) {
        handle = vr::k_ulInvalidInputComponentHandle;
    }
}

void VirtualController::EnterStandby() {
    driverLog("VirtualController entering standby\n");
}

// Returns null for every name, so the device offers no extra component.
void* VirtualController::GetComponent(const char*) {
    return nullptr;
}

void VirtualController::DebugRequest(const char*, char* pchResponseBuffer, std::uint32_t unResponseBufferSize) {
    // Answers with an empty string when the buffer can hold one.
    if (unResponseBufferSize > 0 && pchResponseBuffer != nullptr) {
        pchResponseBuffer[0] = '\0';
    }
}

vr::DriverPose_t VirtualController::GetPose() {
    vr::DriverPose_t pose{};
    // Value-initialisation zeroes every quaternion, and an all-zero quaternion is no rotation.
    // Setting w to 1 makes both transforms the identity.
    pose.qWorldFromDriverRotation.w = 1.0;
    pose.qDriverFromHeadRotation.w = 1.0;
    pose.result = vr::TrackingResult_Running_OK;
    // The device reports as connected and running while never giving a usable pose.
    pose.poseIsValid = false;
    pose.deviceIsConnected = true;
    return pose;
}

std::atomic<vr::VRInputComponentHandle_t>& VirtualController::handleOf(Button button) {
    return handles_[static_cast<int>(button)];
}

// A time offset of 0.0 applies the state now. Success returns a default-constructed Outcome, and
// each failure is logged with its kind.
VirtualController::Outcome VirtualController::updateButton(vr::VRInputComponentHandle_t handle, bool pressed) {
    if (handle == vr::k_ulInvalidInputComponentHandle) {
        driverLog("Cannot update button state: invalid handle\n");
        return {Outcome::Kind::NoHandle};
    }
    vr::IVRDriverInput* input = vr::VRDriverInput();
    if (input == nullptr) {
        driverLog("Cannot update button state: no input interface\n");
        return {Outcome::Kind::NoInput};
    }
    const vr::EVRInputError error = input->UpdateBooleanComponent(handle, pressed, 0.0);
    if (error != vr::VRInputError_None) {
        driverLog("Button %llu update refused by the runtime (input error %d)\n",
                  static_cast<unsigned long long>(handle), static_cast<int>(error));
        return {Outcome::Kind::Refused, error};
    }
    driverLog("Button %llu state updated to %s\n", static_cast<unsigned long long>(handle),
              pressed ? "pressed" : "released");
    return {};
}

VirtualController::Outcome VirtualController::setButton(Button button, bool pressed) {
    driverLog(pressed ? "Pressing %s\n" : "Releasing %s\n", info(button).name);
    // The handle is read atomically at the time of the call, so a concurrent Deactivate gives
    // either the old handle or the invalid one.
    return updateButton(handleOf(button).load(), pressed);
}

VirtualController::Outcome VirtualController::press(Button button) {
    if (!isActive()) {
        driverLog("Cannot press %s: controller not active\n", info(button).name);
        return {Outcome::Kind::NotActive};
    }
    return setButton(button, true);
}

VirtualController::Outcome VirtualController::release(Button button) {
    if (!isActive()) {
        driverLog("Cannot release %s: controller not active\n", info(button).name);
        return {Outcome::Kind::NotActive};
    }
    return setButton(button, false);
}

VirtualController::Outcome VirtualController::click(Button button, std::int32_t durationMs) {
    if (!isActive()) {
        driverLog("Cannot click %s: controller not active\n", info(button).name);
        return {Outcome::Kind::NotActive};
    }
    // Only capped from above. A negative duration makes the release due before now, so it goes out
    // on the next processPendingReleases. For 100 ms, due is now + 100,000,000 ns.
    durationMs = std::min(durationMs, kMaxClickMs);
    driverLog("Clicking %s (duration: %d ms)\n", info(button).name, durationMs);
    // press checks activity again and logs the press. click returns press's outcome; the release's
    // outcome is only logged later.
    const Outcome pressed = press(button);
    // Queued even without a handle: the release then reports that instead of updating.
    const vr::VRInputComponentHandle_t handle = handleOf(button).load();
    // The milliseconds are widened before multiplying, so even INT32_MAX times 1,000,000 fits.
    std::int64_t due = clock_() + static_cast<std::int64_t>(durationMs) * 1'000'000;
    std::lock_guard lock(pendingMutex_);
    // A second click on the same button replaces its queued release. At most one release waits per
    // button, due at the latest click's time.
    pending_.remove_if([button](const PendingRelease& p) { return p.button == button; });
    pending_.push_back({button, handle, due});
    return pressed;
}

void VirtualController::processPendingReleases() {
    // The clock is read before taking the lock, so every entry is compared against the same
    // instant.
    const std::int64_t now = clock_();
    std::lock_guard lock(pendingMutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
        // A release is sent when its due time is at or before now; later ones stay queued.
        if (it->releaseTimeNs > now) {
            ++it;
            continue;
        }
        // The outcome is dropped; updateButton has already logged any failure. Updates are sent
        // while the mutex is held, so click waits for them.
        updateButton(it->handle, false);
        it = pending_.erase(it);
    }
}

}  // namespace sorbel::driver
