/*
 * Implements the host interfaces a loaded driver talks to (server driver host, settings,
 * properties, driver input, log, driver manager and resources) on one object. GetGenericInterface
 * hands out this object cast to the requested interface; device, property and input calls go to
 * the shared DeviceRegistry, settings reads to a SettingsStore it only reads from, and driver-list
 * and resource questions to optional Hooks. Ownership checks compare the device's recorded driver
 * with caller(), so one driver cannot write another's properties or inputs. Once closed_ is set,
 * the registry, settings-read and log calls are refused, with one warning logged.
 */
#include "vrsim/driver_context.h"
#include "vrsim/vrsim_log.h"

#include <chrono>
#include <cstring>

#include "vrsim/driver_lane.h"
#include "vrsim/log_rate_limiter.h"

namespace sorbel::vrsim {
namespace {

// Start-up and a burst of requests are logged whole; a flood is thinned to a steady rate.
constexpr std::uint32_t kDriverLogBurst = 500;
// With kDriverLogBurst, the burst size and steady rate handed to the LogRateLimiter in Log.
constexpr std::uint32_t kDriverLogLinesPerSecond = 100;

// Copies text into a caller buffer, truncating and always terminating it, but returns the full
// length plus one so a caller can size a retry: "abcdef" into size 4 writes "abc\0" and returns 7.
// A null buffer or size 0 writes nothing and still returns the needed size.
std::uint32_t copyOut(const std::string& text, char* buffer, std::uint32_t size) {
    if (buffer != nullptr && size > 0) {
        std::size_t n = std::min<std::size_t>(text.size(), size - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<std::uint32_t>(text.size() + 1);
}

// A type mismatch in the store surfaces as a read failure; the return after the switch covers a
// value outside the enum.
vr::EVRSettingsError settingsError(SettingsStore::Result result) {
    switch (result) {
        case SettingsStore::Result::Ok: return vr::VRSettingsError_None;
        case SettingsStore::Result::Unset: return vr::VRSettingsError_UnsetSettingHasNoDefault;
        case SettingsStore::Result::WrongType: return vr::VRSettingsError_ReadFailed;
    }
    return vr::VRSettingsError_ReadFailed;
}

// Looked up by the error's numeric value, so the position of each entry must match its enum value.
const char* const kSettingsErrorNames[] = {
    "VRSettingsError_None",           "VRSettingsError_IPCFailed",
    "VRSettingsError_WriteFailed",    "VRSettingsError_ReadFailed",
    "VRSettingsError_JsonParseFailed", "VRSettingsError_UnsetSettingHasNoDefault",
    "VRSettingsError_AccessDenied",
};

const char* const kPropertyErrorNames[] = {
    "TrackedProp_Success",          "TrackedProp_WrongDataType",
    "TrackedProp_WrongDeviceClass", "TrackedProp_BufferTooSmall",
    "TrackedProp_UnknownProperty",  "TrackedProp_InvalidDevice",
    "TrackedProp_CouldNotContactServer", "TrackedProp_ValueNotProvidedByDevice",
    "TrackedProp_StringExceedsMaximumLength", "TrackedProp_NotYetAvailable",
    "TrackedProp_PermissionDenied", "TrackedProp_InvalidOperation",
    "TrackedProp_CannotWriteToWildcards", "TrackedProp_IPCReadFailure",
    "TrackedProp_OutOfMemory",      "TrackedProp_InvalidContainer",
};

// Bounds-checked lookup: a negative or past-the-end value gives "Unknown" instead of reading
// outside the table.
template <std::size_t N>
const char* nameOf(const char* const (&names)[N], int value) {
    return value >= 0 && static_cast<std::size_t>(value) < N ? names[value] : "Unknown";
}

// Every error out-parameter in this file is optional; a null pointer means the driver did not ask
// for one.
void setError(vr::EVRSettingsError* peError, vr::EVRSettingsError error) {
    if (peError != nullptr) {
        *peError = error;
    }
}

}  // namespace

DriverContext::DriverContext(std::string driverName, vr::DriverHandle_t handle, DeviceRegistry& registry,
                             const SettingsStore& settings, Hooks hooks)
    : driverName_(std::move(driverName)), handle_(handle), registry_(registry), settings_(settings),
      hooks_(std::move(hooks)) {}

// A name that DriverLane reports for the current thread takes precedence over this context's own
// name. The result decides both ownership checks and which driver a log line is attributed to.
const std::string& DriverContext::caller() const {
    const std::string* lane = DriverLane::driverOfThisThread();
    return lane != nullptr ? *lane : driverName_;
}

// Once closed_ is set every checked call is refused. The exchange returns the previous flag, so
// only the first refused call logs a warning and a driver looping on late calls adds no further
// lines.
bool DriverContext::refusedAfterCleanup(const char* call) {
    if (!closed_) return false;
    if (!lateCallLogged_.exchange(true)) {
        logWarn("driver {} called {} after its Cleanup; refused, as every later call", caller(), call);
    }
    return true;
}

// Each static_cast yields the pointer to that interface's base within this object, which can
// differ per base under multiple inheritance, so returning the plain this pointer would not do.
void* DriverContext::GetGenericInterface(const char* version, vr::EVRInitError* peError) {
    if (refusedAfterCleanup("GetGenericInterface")) {
        if (peError != nullptr) *peError = vr::VRInitError_Init_InterfaceNotFound;
        return nullptr;
    }
    void* found = nullptr;
    if (version != nullptr) {
        if (std::strcmp(version, vr::IVRServerDriverHost_Version) == 0) {
            found = static_cast<vr::IVRServerDriverHost*>(this);
        } else if (std::strcmp(version, vr::IVRSettings_Version) == 0) {
            found = static_cast<vr::IVRSettings*>(this);
        } else if (std::strcmp(version, vr::IVRProperties_Version) == 0) {
            found = static_cast<vr::IVRProperties*>(this);
        } else if (std::strcmp(version, vr::IVRDriverInput_Version) == 0 ||
                   std::strcmp(version, vr::IVRDriverInput_Version_003) == 0) {
            // Both the current and the 003 input interface versions get the same implementation.
            found = static_cast<vr::IVRDriverInput*>(this);
        } else if (std::strcmp(version, vr::IVRDriverLog_Version) == 0) {
            found = static_cast<vr::IVRDriverLog*>(this);
        } else if (std::strcmp(version, vr::IVRDriverManager_Version) == 0) {
            found = static_cast<vr::IVRDriverManager*>(this);
        } else if (std::strcmp(version, vr::IVRResources_Version) == 0) {
            found = static_cast<vr::IVRResources*>(this);
        }
    }
    // When given, peError always reflects whether an interface was found, including for a null
    // version string.
    if (peError != nullptr) {
        *peError = found != nullptr ? vr::VRInitError_None : vr::VRInitError_Init_InterfaceNotFound;
    }
    if (found == nullptr) {
        logWarn("driver {} asked for unknown interface {}", caller(),
                        version != nullptr ? version : "(null)");
    }
    return found;
}

// Registers the device under caller(), so ownership follows the calling driver rather than this
// context's name. On success the deviceAdded hook, when set, runs with the new index after the log
// line.
bool DriverContext::TrackedDeviceAdded(const char* serial, vr::ETrackedDeviceClass deviceClass,
                                       vr::ITrackedDeviceServerDriver* driver) {
    if (refusedAfterCleanup("TrackedDeviceAdded")) return false;
    const std::string& from = caller();
    if (serial == nullptr || driver == nullptr) {
        logWarn("driver {} added a device without serial or object; refused", from);
        return false;
    }
    // addDevice gives nullopt for an empty or repeated serial number, which is the second refusal
    // below.
    auto index = registry_.addDevice(serial, deviceClass, from, driver);
    if (!index) {
        logWarn("driver {} added device \"{}\" twice or without serial; refused", from, serial);
        return false;
    }
    logInfo("driver {} added device {} \"{}\"", from, *index, serial);
    if (hooks_.deviceAdded) {
        hooks_.deviceAdded(*index);
    }
    return true;
}

// vrsim has no display and no tracking: the display and pose calls are taken and dropped.
void DriverContext::TrackedDevicePoseUpdated(std::uint32_t, const vr::DriverPose_t&, std::uint32_t) {}

void DriverContext::VsyncEvent(double) {}

void DriverContext::VendorSpecificEvent(std::uint32_t device, vr::EVREventType eventType, const vr::VREvent_Data_t&,
                                        double) {
    logInfo("driver {} sent vendor event {} for device {}", caller(),
                    static_cast<int>(eventType), device);
}

bool DriverContext::IsExiting() {
    return false;
}

// No events are ever queued for drivers, so a driver's polling loop ends at once.
bool DriverContext::PollNextEvent(vr::VREvent_t*, std::uint32_t) {
    return false;
}

// Fills every requested slot with a zeroed pose marked TrackingResult_Uninitialized, so a driver
// sees no tracking rather than whatever the array held; a null array is left alone.
void DriverContext::GetRawTrackedDevicePoses(float, vr::TrackedDevicePose_t* poses, std::uint32_t count) {
    for (std::uint32_t i = 0; poses != nullptr && i < count; ++i) {
        poses[i] = vr::TrackedDevicePose_t{};
        poses[i].eTrackingResult = vr::TrackingResult_Uninitialized;
    }
}

void DriverContext::RequestRestart(const char* reason, const char*, const char*, const char*) {
    logWarn("driver {} asked for a restart ({}); not supported", caller(),
                    reason != nullptr ? reason : "");
}

// Reports zero timings and leaves the caller's array untouched.
std::uint32_t DriverContext::GetFrameTimings(vr::Compositor_FrameTiming*, std::uint32_t) {
    return 0;
}

void DriverContext::SetDisplayEyeToHead(std::uint32_t, const vr::HmdMatrix34_t&, const vr::HmdMatrix34_t&) {}

void DriverContext::SetDisplayProjectionRaw(std::uint32_t, const vr::HmdRect2_t&, const vr::HmdRect2_t&) {}

void DriverContext::SetRecommendedRenderTargetSize(std::uint32_t, std::uint32_t, std::uint32_t) {}

const char* DriverContext::GetSettingsErrorNameFromEnum(vr::EVRSettingsError error) {
    return nameOf(kSettingsErrorNames, error);
}

// Settings are read-only to drivers: every setter and remover reports VRSettingsError_WriteFailed
// and changes nothing.
void DriverContext::SetBool(const char*, const char*, bool, vr::EVRSettingsError* peError) {
    setError(peError, vr::VRSettingsError_WriteFailed);
}

void DriverContext::SetInt32(const char*, const char*, std::int32_t, vr::EVRSettingsError* peError) {
    setError(peError, vr::VRSettingsError_WriteFailed);
}

void DriverContext::SetFloat(const char*, const char*, float, vr::EVRSettingsError* peError) {
    setError(peError, vr::VRSettingsError_WriteFailed);
}

void DriverContext::SetString(const char*, const char*, const char*, vr::EVRSettingsError* peError) {
    setError(peError, vr::VRSettingsError_WriteFailed);
}

void DriverContext::RemoveSection(const char*, vr::EVRSettingsError* peError) {
    setError(peError, vr::VRSettingsError_WriteFailed);
}

void DriverContext::RemoveKeyInSection(const char*, const char*, vr::EVRSettingsError* peError) {
    setError(peError, vr::VRSettingsError_WriteFailed);
}

// A null section or key counts as Unset, so the driver gets 0 with
// VRSettingsError_UnsetSettingHasNoDefault; a refused call also returns this initial 0.
std::int32_t DriverContext::GetInt32(const char* section, const char* key, vr::EVRSettingsError* peError) {
    std::int32_t value = 0;
    if (refusedAfterCleanup("GetInt32")) {
        setError(peError, vr::VRSettingsError_ReadFailed);
        return value;
    }
    auto result = section != nullptr && key != nullptr ? settings_.getInt32(section, key, value)
                                                       : SettingsStore::Result::Unset;
    setError(peError, settingsError(result));
    return value;
}

// Same flow as GetInt32, with 0.0f as the value for refused and null-argument calls.
float DriverContext::GetFloat(const char* section, const char* key, vr::EVRSettingsError* peError) {
    float value = 0.0f;
    if (refusedAfterCleanup("GetFloat")) {
        setError(peError, vr::VRSettingsError_ReadFailed);
        return value;
    }
    auto result = section != nullptr && key != nullptr ? settings_.getFloat(section, key, value)
                                                       : SettingsStore::Result::Unset;
    setError(peError, settingsError(result));
    return value;
}

// Same flow as GetInt32, with false as the value for refused and null-argument calls.
bool DriverContext::GetBool(const char* section, const char* key, vr::EVRSettingsError* peError) {
    bool value = false;
    if (refusedAfterCleanup("GetBool")) {
        setError(peError, vr::VRSettingsError_ReadFailed);
        return value;
    }
    auto result = section != nullptr && key != nullptr ? settings_.getBool(section, key, value)
                                                       : SettingsStore::Result::Unset;
    if (peError != nullptr) {
        *peError = settingsError(result);
    }
    return value;
}

// The text is copied out on every path, so a non-null buffer with room always ends up terminated,
// empty when the call is refused or section or key is null; the length copyOut computes is not
// passed back through this interface.
void DriverContext::GetString(const char* section, const char* key, char* value, std::uint32_t size,
                              vr::EVRSettingsError* peError) {
    std::string text;
    if (refusedAfterCleanup("GetString")) {
        copyOut("", value, size);
        setError(peError, vr::VRSettingsError_ReadFailed);
        return;
    }
    auto result = section != nullptr && key != nullptr ? settings_.getString(section, key, text)
                                                       : SettingsStore::Result::Unset;
    copyOut(text, value, size);
    if (peError != nullptr) {
        *peError = settingsError(result);
    }
}

// Reads carry no ownership check: any driver may read any container's properties.
vr::ETrackedPropertyError DriverContext::ReadPropertyBatch(vr::PropertyContainerHandle_t container,
                                                           vr::PropertyRead_t* batch, std::uint32_t count) {
    if (refusedAfterCleanup("ReadPropertyBatch")) return vr::TrackedProp_InvalidOperation;
    return registry_.readProperties(container, batch, count);
}

const char* DriverContext::GetPropErrorNameFromEnum(vr::ETrackedPropertyError error) {
    return nameOf(kPropertyErrorNames, error);
}

vr::ETrackedPropertyError DriverContext::WritePropertyBatch(vr::PropertyContainerHandle_t container,
                                                            vr::PropertyWrite_t* batch, std::uint32_t count) {
    if (refusedAfterCleanup("WritePropertyBatch")) return vr::TrackedProp_InvalidOperation;
    // nullopt, meaning no device behind the container, skips the ownership check and leaves the
    // handle to writeProperties.
    const auto owner = registry_.ownerOfContainer(container);
    if (owner && *owner != caller()) {
        // Another driver's device (or the runtime's own headset): its properties are not ours.
        for (std::uint32_t i = 0; batch != nullptr && i < count; ++i) {
            batch[i].eError = vr::TrackedProp_PermissionDenied;
        }
        return vr::TrackedProp_PermissionDenied;
    }
    return registry_.writeProperties(container, batch, count);
}

// A refused call gives k_ulInvalidPropertyContainer, the same value a driver may test for an
// unknown device.
vr::PropertyContainerHandle_t DriverContext::TrackedDeviceToPropertyContainer(vr::TrackedDeviceIndex_t device) {
    if (refusedAfterCleanup("TrackedDeviceToPropertyContainer")) return vr::k_ulInvalidPropertyContainer;
    return registry_.containerOf(device);
}

vr::EVRInputError DriverContext::CreateBooleanComponent(vr::PropertyContainerHandle_t container, const char* name,
                                                        vr::VRInputComponentHandle_t* handle) {
    // The owner is looked up before the cleanup check, but either refusal ends the same way: an
    // invalid handle written out and VRInputError_InvalidHandle.
    const auto owner = registry_.ownerOfContainer(container);
    if (refusedAfterCleanup("CreateBooleanComponent") || (owner && *owner != caller())) {
        if (handle != nullptr) *handle = vr::k_ulInvalidInputComponentHandle;
        return vr::VRInputError_InvalidHandle;
    }
    return registry_.createBoolean(container, name, handle);
}

vr::EVRInputError DriverContext::UpdateBooleanComponent(vr::VRInputComponentHandle_t component, bool value,
                                                        double) {
    if (refusedAfterCleanup("UpdateBooleanComponent")) return vr::VRInputError_InvalidHandle;
    // Updates follow the same ownership rule as creation, using the driver recorded for the
    // input's device; a handle with no owner passes on to updateBoolean.
    const auto owner = registry_.ownerOfInput(component);
    if (owner && *owner != caller()) return vr::VRInputError_InvalidHandle;
    return registry_.updateBoolean(component, value);
}

// Only boolean inputs exist; scalar, haptic, skeleton and pose creation go through
// refuseComponent, and their update calls return InvalidHandle since no handle of theirs is ever
// issued.
vr::EVRInputError DriverContext::CreateScalarComponent(vr::PropertyContainerHandle_t, const char*,
                                                       vr::VRInputComponentHandle_t* handle, vr::EVRScalarType,
                                                       vr::EVRScalarUnits) {
    return refuseComponent("scalar", handle);
}

vr::EVRInputError DriverContext::UpdateScalarComponent(vr::VRInputComponentHandle_t, float, double) {
    return vr::VRInputError_InvalidHandle;
}

vr::EVRInputError DriverContext::CreateHapticComponent(vr::PropertyContainerHandle_t, const char*,
                                                       vr::VRInputComponentHandle_t* handle) {
    return refuseComponent("haptic", handle);
}

vr::EVRInputError DriverContext::CreateSkeletonComponent(vr::PropertyContainerHandle_t, const char*, const char*,
                                                         const char*, vr::EVRSkeletalTrackingLevel,
                                                         const vr::VRBoneTransform_t*, std::uint32_t,
                                                         vr::VRInputComponentHandle_t* handle) {
    return refuseComponent("skeleton", handle);
}

vr::EVRInputError DriverContext::UpdateSkeletonComponent(vr::VRInputComponentHandle_t, vr::EVRSkeletalMotionRange,
                                                         const vr::VRBoneTransform_t*, std::uint32_t) {
    return vr::VRInputError_InvalidHandle;
}

vr::EVRInputError DriverContext::CreatePoseComponent(vr::PropertyContainerHandle_t, const char*,
                                                     vr::VRInputComponentHandle_t* handle) {
    return refuseComponent("pose", handle);
}

vr::EVRInputError DriverContext::UpdatePoseComponent(vr::VRInputComponentHandle_t, const vr::HmdMatrix34_t*,
                                                     double) {
    return vr::VRInputError_InvalidHandle;
}

// Clears the handle so a driver that ignores the error never holds a usable value, logs the kind
// asked for, and returns VRInputError_WrongType.
vr::EVRInputError DriverContext::refuseComponent(const char* kind, vr::VRInputComponentHandle_t* handle) {
    if (handle != nullptr) {
        *handle = vr::k_ulInvalidInputComponentHandle;
    }
    logWarn("driver {} asked for a {} input, which vrsim does not have", caller(), kind);
    return vr::VRInputError_WrongType;
}

void DriverContext::Log(const char* message) {
    if (refusedAfterCleanup("Log")) return;
    // Trailing newlines and carriage returns are stripped so each message logs as one line:
    // "ready\r\n" becomes "ready".
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    // Every driver's lines share one budget: a flood of requests to a driver must not become
    // a flood on disk.
    static LogRateLimiter limiter(
        [] {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        },
        kDriverLogBurst, kDriverLogLinesPerSecond);
    std::uint64_t dropped = 0;
    // A refused line is dropped without trace here; on an admitted line, a nonzero dropped count
    // from the limiter is logged as a warning ahead of it.
    if (!limiter.admit(dropped)) return;
    if (dropped > 0) logWarn("{} driver log lines dropped (too many)", dropped);
    logDriverLine(caller(), text);
}

// Without a driverCount hook, this context reports itself as the only driver.
std::uint32_t DriverContext::GetDriverCount() const {
    return hooks_.driverCount ? hooks_.driverCount() : 1;
}

std::uint32_t DriverContext::GetDriverName(vr::DriverId_t driver, char* value, std::uint32_t size) {
    // Driver ids are zero-based while handles are id plus one: without a hook, only id handle_ - 1
    // names this driver and any other id gives "". The return is copyOut's needed size, 1 for an
    // empty name.
    std::string name = hooks_.driverName ? hooks_.driverName(driver) : (driver + 1 == handle_ ? driverName_ : "");
    return copyOut(name, value, size);
}

// Walks every id below GetDriverCount and returns id + 1 for the first exact match; a name found
// at id 2 gives handle 3. Empty names never match, so an empty query gives
// k_ulInvalidDriverHandle.
vr::DriverHandle_t DriverContext::GetDriverHandle(const char* name) {
    if (name == nullptr) {
        return vr::k_ulInvalidDriverHandle;
    }
    const std::uint32_t count = GetDriverCount();
    for (vr::DriverId_t id = 0; id < count; ++id) {
        std::string known = hooks_.driverName ? hooks_.driverName(id) : (id + 1 == handle_ ? driverName_ : "");
        if (!known.empty() && known == name) {
            return static_cast<vr::DriverHandle_t>(id) + 1;
        }
    }
    return vr::k_ulInvalidDriverHandle;
}

// Every id below the driver count counts as enabled; there is no per-driver switch.
bool DriverContext::IsEnabled(vr::DriverId_t driver) const {
    return driver < GetDriverCount();
}

// No shared resources ship with vrsim.
std::uint32_t DriverContext::LoadSharedResource(const char*, char* buffer, std::uint32_t size) {
    // A buffer with room gets an empty string, and 0 bytes are reported as loaded.
    if (buffer != nullptr && size > 0) {
        buffer[0] = '\0';
    }
    return 0;
}

std::uint32_t DriverContext::GetResourceFullPath(const char* resource, const char*, char* buffer,
                                                 std::uint32_t size) {
    // Paths come only from the resolveResource hook; the directory argument is ignored. When
    // nothing resolves, the buffer gets an empty string and 0 is returned, unlike the 1 copyOut
    // gives for empty text, so 0 means not found, while a found path returns its length plus one.
    std::string path = resource != nullptr && hooks_.resolveResource ? hooks_.resolveResource(resource) : "";
    if (path.empty()) {
        copyOut("", buffer, size);
        return 0;
    }
    return copyOut(path, buffer, size);
}

}  // namespace sorbel::vrsim
