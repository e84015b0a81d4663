/*
 * Implements every host-side interface a driver asks for in one object, so driver classes can run
 * inside the test process. GetGenericInterface hands out this object cast to the requested
 * interface, unless that version is listed in missing. Property writes, boolean components, their
 * updates and log lines are appended to public vectors under one mutex. Tests read those vectors
 * directly or drain them with takeLines and takeUpdates. Settings are read-only: writes report
 * WriteFailed, and reads answer only from bools. HostScope installs a host into the driver context
 * for one scope and clears the context on destruction, so the host must outlive its HostScope.
 */
#pragma once

#include <openvr/openvr_driver.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace sorbel::testing {

// A stand-alone host for driver classes run in the test process: records property writes,
// input components and updates, and log lines.
class FakeHost final : public vr::IVRDriverContext,
                       public vr::IVRServerDriverHost,
                       public vr::IVRSettings,
                       public vr::IVRProperties,
                       public vr::IVRDriverInput,
                       public vr::IVRDriverLog,
                       public vr::IVRDriverManager,
                       public vr::IVRResources {
public:
    // One entry of a WritePropertyBatch call, with the value's bytes copied so the record stays
    // readable after the driver's buffer is gone.
    struct PropertyWrite {
        vr::PropertyContainerHandle_t container;
        vr::ETrackedDeviceProperty prop;
        vr::PropertyTypeTag_t tag;
        std::vector<unsigned char> data;
    };
    // One UpdateBooleanComponent call. It compares with == so a test can match whole sequences,
    // and PrintTo shows it in test failure output as, say, {51,pressed}.
    struct Update {
        vr::VRInputComponentHandle_t handle;
        bool value;
        bool operator==(const Update&) const = default;
        friend void PrintTo(const Update& u, std::ostream* os) {
            *os << "{" << u.handle << "," << (u.value ? "pressed" : "released") << "}";
        }
    };

    std::set<std::string> missing;  // interface versions this host does not offer
    bool createHandles = true;      // false: every component gets handle 0
    vr::EVRInitError missingError = vr::VRInitError_Init_InterfaceNotFound;  // reported for a missing one

    // The void* of this points only at the first base, so each interface needs its own static_cast
    // to reach the right base subobject. IVRDriverInput is answered under both of its versions.
    // Each entry of missing is matched by exact string, so listing one input version leaves the
    // other answered. An unknown or missing version yields nullptr, and missingError is stored
    // when error is given.
    void* GetGenericInterface(const char* version, vr::EVRInitError* error) override {
        void* found = nullptr;
        std::string v = version;
        if (!missing.count(v)) {
            if (v == vr::IVRServerDriverHost_Version) found = static_cast<vr::IVRServerDriverHost*>(this);
            if (v == vr::IVRSettings_Version) found = static_cast<vr::IVRSettings*>(this);
            if (v == vr::IVRProperties_Version) found = static_cast<vr::IVRProperties*>(this);
            if (v == vr::IVRDriverInput_Version || v == vr::IVRDriverInput_Version_003)
                found = static_cast<vr::IVRDriverInput*>(this);
            if (v == vr::IVRDriverLog_Version) found = static_cast<vr::IVRDriverLog*>(this);
            if (v == vr::IVRDriverManager_Version) found = static_cast<vr::IVRDriverManager*>(this);
            if (v == vr::IVRResources_Version) found = static_cast<vr::IVRResources*>(this);
        }
        if (error) *error = found ? vr::VRInitError_None : missingError;
        return found;
    }
    vr::DriverHandle_t GetDriverHandle() override { return 1; }

    // The serial number and class are ignored. The pointer is kept only when acceptDevices is set,
    // and the same flag is returned, so a test can make the host refuse a device.
    bool TrackedDeviceAdded(const char*, vr::ETrackedDeviceClass, vr::ITrackedDeviceServerDriver* device) override {
        if (acceptDevices) devices.push_back(device);
        return acceptDevices;
    }
    // Raw pointers only: this host never deletes them.
    std::vector<vr::ITrackedDeviceServerDriver*> devices;  // accepted, in order
    bool acceptDevices = true;
    // Pose, vsync, event and display calls are accepted and dropped. PollNextEvent never yields an
    // event and IsExiting is always false, so a driver sees a quiet runtime.
    void TrackedDevicePoseUpdated(std::uint32_t, const vr::DriverPose_t&, std::uint32_t) override {}
    void VsyncEvent(double) override {}
    void VendorSpecificEvent(std::uint32_t, vr::EVREventType, const vr::VREvent_Data_t&, double) override {}
    bool IsExiting() override { return false; }
    bool PollNextEvent(vr::VREvent_t*, std::uint32_t) override { return false; }
    void GetRawTrackedDevicePoses(float, vr::TrackedDevicePose_t*, std::uint32_t) override {}
    void RequestRestart(const char*, const char*, const char*, const char*) override {}
    std::uint32_t GetFrameTimings(vr::Compositor_FrameTiming*, std::uint32_t) override { return 0; }
    void SetDisplayEyeToHead(std::uint32_t, const vr::HmdMatrix34_t&, const vr::HmdMatrix34_t&) override {}
    void SetDisplayProjectionRaw(std::uint32_t, const vr::HmdRect2_t&, const vr::HmdRect2_t&) override {}
    void SetRecommendedRenderTargetSize(std::uint32_t, std::uint32_t, std::uint32_t) override {}

    // Only booleans can be configured. The section is ignored, so keys act as global, and every
    // non-boolean getter reports the setting as unset.
    std::map<std::string, bool> bools;  // settings keys that are set

    const char* GetSettingsErrorNameFromEnum(vr::EVRSettingsError) override { return ""; }
    void SetBool(const char*, const char*, bool, vr::EVRSettingsError* error) override { readOnly(error); }
    void SetInt32(const char*, const char*, std::int32_t, vr::EVRSettingsError* error) override { readOnly(error); }
    void SetFloat(const char*, const char*, float, vr::EVRSettingsError* error) override { readOnly(error); }
    void SetString(const char*, const char*, const char*, vr::EVRSettingsError* error) override { readOnly(error); }
    std::int32_t GetInt32(const char*, const char*, vr::EVRSettingsError* error) override {
        if (error) *error = vr::VRSettingsError_UnsetSettingHasNoDefault;
        return 0;
    }
    float GetFloat(const char*, const char*, vr::EVRSettingsError* error) override {
        if (error) *error = vr::VRSettingsError_UnsetSettingHasNoDefault;
        return 0.0f;
    }
    void RemoveSection(const char*, vr::EVRSettingsError* error) override { readOnly(error); }
    void RemoveKeyInSection(const char*, const char*, vr::EVRSettingsError* error) override { readOnly(error); }
    // Shared by every setter and remover: stores nothing and reports WriteFailed when an error
    // pointer is given.
    static void readOnly(vr::EVRSettingsError* error) {
        if (error) *error = vr::VRSettingsError_WriteFailed;
    }

    // A missing key returns false with UnsetSettingHasNoDefault, and a present key returns its
    // value with None. A test can therefore tell a stored false from an unset key by the error.
    bool GetBool(const char*, const char* key, vr::EVRSettingsError* error) override {
        auto found = bools.find(key);
        if (error) *error = found != bools.end() ? vr::VRSettingsError_None : vr::VRSettingsError_UnsetSettingHasNoDefault;
        return found != bools.end() && found->second;
    }
    // Writes an empty string when the buffer has room; with size 0 the buffer is left untouched.
    void GetString(const char*, const char*, char* value, std::uint32_t size, vr::EVRSettingsError* error) override {
        if (size > 0) value[0] = '\0';
        if (error) *error = vr::VRSettingsError_UnsetSettingHasNoDefault;
    }

    // The batch as a whole succeeds, but each entry is marked as an unknown property. Values
    // written through WritePropertyBatch are never read back here.
    vr::ETrackedPropertyError ReadPropertyBatch(vr::PropertyContainerHandle_t, vr::PropertyRead_t* batch,
                                                std::uint32_t count) override {
        for (std::uint32_t i = 0; i < count; ++i) batch[i].eError = vr::TrackedProp_UnknownProperty;
        return vr::TrackedProp_Success;
    }
    const char* GetPropErrorNameFromEnum(vr::ETrackedPropertyError) override { return ""; }
    // Under the mutex, the batch size goes to writeCalls and one PropertyWrite per entry goes to
    // properties, copying unBufferSize bytes from pvBuffer. A batch of 3 adds the value 3 to
    // writeCalls and three records to properties. The entries' own error fields are not set.
    vr::ETrackedPropertyError WritePropertyBatch(vr::PropertyContainerHandle_t container, vr::PropertyWrite_t* batch,
                                                 std::uint32_t count) override {
        std::lock_guard lock(mutex);
        writeCalls.push_back(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            auto* bytes = static_cast<unsigned char*>(batch[i].pvBuffer);
            properties.push_back({container, batch[i].prop, batch[i].unTag,
                                  std::vector<unsigned char>(bytes, bytes + batch[i].unBufferSize)});
        }
        return vr::TrackedProp_Success;
    }
    // Device index n maps to container 1000 + n, so device 2 becomes 1002, letting a test see
    // which device a property write or component belongs to.
    vr::PropertyContainerHandle_t TrackedDeviceToPropertyContainer(vr::TrackedDeviceIndex_t device) override {
        return 1000 + device;
    }

    // Handles count from 51 in creation order across all containers: the first component gets 51
    // and the third gets 53. With createHandles false, every handle is 0. The handle pointer must
    // be non-null, and the name is copied into components.
    vr::EVRInputError CreateBooleanComponent(vr::PropertyContainerHandle_t container, const char* name,
                                             vr::VRInputComponentHandle_t* handle) override {
        std::lock_guard lock(mutex);
        components.push_back({container, name});
        *handle = createHandles ? 50 + components.size() : 0;
        return vr::VRInputError_None;
    }
    // Every call is recorded, including those for handles never created, and is answered with
    // updateResult. The time offset is dropped.
    vr::EVRInputError UpdateBooleanComponent(vr::VRInputComponentHandle_t handle, bool value, double) override {
        std::lock_guard lock(mutex);
        updates.push_back({handle, value});
        return updateResult;
    }
    vr::EVRInputError updateResult = vr::VRInputError_None;  // what every update answers
    // Scalar, haptic, skeleton and pose components are unsupported: creating one answers
    // WrongType, updating one answers InvalidHandle, and the handle out-parameter is never
    // written.
    vr::EVRInputError CreateScalarComponent(vr::PropertyContainerHandle_t, const char*, vr::VRInputComponentHandle_t*,
                                            vr::EVRScalarType, vr::EVRScalarUnits) override {
        return vr::VRInputError_WrongType;
    }
    vr::EVRInputError UpdateScalarComponent(vr::VRInputComponentHandle_t, float, double) override {
        return vr::VRInputError_InvalidHandle;
    }
    vr::EVRInputError CreateHapticComponent(vr::PropertyContainerHandle_t, const char*,
                                            vr::VRInputComponentHandle_t*) override {
        return vr::VRInputError_WrongType;
    }
    vr::EVRInputError CreateSkeletonComponent(vr::PropertyContainerHandle_t, const char*, const char*, const char*,
                                              vr::EVRSkeletalTrackingLevel, const vr::VRBoneTransform_t*,
                                              std::uint32_t, vr::VRInputComponentHandle_t*) override {
        return vr::VRInputError_WrongType;
    }
    vr::EVRInputError UpdateSkeletonComponent(vr::VRInputComponentHandle_t, vr::EVRSkeletalMotionRange,
                                              const vr::VRBoneTransform_t*, std::uint32_t) override {
        return vr::VRInputError_InvalidHandle;
    }
    vr::EVRInputError CreatePoseComponent(vr::PropertyContainerHandle_t, const char*,
                                          vr::VRInputComponentHandle_t*) override {
        return vr::VRInputError_WrongType;
    }
    vr::EVRInputError UpdatePoseComponent(vr::VRInputComponentHandle_t, const vr::HmdMatrix34_t*, double) override {
        return vr::VRInputError_InvalidHandle;
    }

    // The line is appended inside the inner block, and the notify follows once the lock is
    // released, so a woken waitForLine can take the mutex at once.
    void Log(const char* message) override {
        {
            std::lock_guard lock(mutex);
            lines.push_back(message);
        }
        logged.notify_all();
    }
    // Waits until a line equal to text has been logged (and not yet taken).
    bool waitForLine(const std::string& text, std::chrono::milliseconds timeout) {
        // wait_for with a predicate checks lines before waiting as well, so a line logged before
        // the call is found at once. It returns false on timeout. Lines already drained by
        // takeLines no longer count.
        std::unique_lock lock(mutex);
        return logged.wait_for(lock, timeout,
                               [&] { return std::find(lines.begin(), lines.end(), text) != lines.end(); });
    }

    // Reports a single driver with an empty name, of which only driver id 0 is enabled. Name
    // lookups return the invalid handle.
    std::uint32_t GetDriverCount() const override { return 1; }
    std::uint32_t GetDriverName(vr::DriverId_t, char* value, std::uint32_t size) override {
        if (size > 0) value[0] = '\0';
        return 1;
    }
    vr::DriverHandle_t GetDriverHandle(const char*) override { return vr::k_ulInvalidDriverHandle; }
    bool IsEnabled(vr::DriverId_t driver) const override { return driver == 0; }
    // Resources never resolve: the buffer gets an empty string when it has room, and the length is
    // 0.
    std::uint32_t LoadSharedResource(const char*, char* buffer, std::uint32_t size) override {
        if (size > 0) buffer[0] = '\0';
        return 0;
    }
    std::uint32_t GetResourceFullPath(const char*, const char*, char* buffer, std::uint32_t size) override {
        if (size > 0) buffer[0] = '\0';
        return 0;
    }

    // std::exchange returns everything collected and leaves the vector empty in one locked step,
    // so each line is handed out by only one take. takeUpdates works the same way for updates.
    std::vector<std::string> takeLines() {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
    std::vector<Update> takeUpdates() {
        std::lock_guard lock(mutex);
        return std::exchange(updates, {});
    }

    // Guards the recording vectors inside the locked methods. A test that reads the public vectors
    // directly must do so while no other thread is calling the host.
    std::mutex mutex;
    // Notified by Log after each line; waited on by waitForLine.
    std::condition_variable logged;
    std::vector<std::uint32_t> writeCalls;
    std::vector<PropertyWrite> properties;
    std::vector<std::pair<vr::PropertyContainerHandle_t, std::string>> components;
    std::vector<Update> updates;
    std::vector<std::string> lines;
};

// Installs a host as the driver's runtime for one test.
class HostScope {
public:
    // result keeps what driver_context::init answered, for example an error when a needed
    // interface is listed in missing. The destructor clears the context even when init failed.
    explicit HostScope(FakeHost& host) { result = vr::driver_context::init(&host); }
    ~HostScope() { vr::driver_context::clear(); }
    vr::EVRInitError result;
};

}  // namespace sorbel::testing
