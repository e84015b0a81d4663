// The runtime calls our driver, and our driver calls the runtime, through raw virtual tables:
// every method must sit in the slot the runtime uses, with the runtime's parameter types.
#include <gtest/gtest.h>
#include <openvr/openvr_driver.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/test_host.h"
#include "driver/device_provider.h"
#include "support/struct_return_call.h"

namespace {

// Implements every interface of the header; each method notes its name and what it was given.
class Recorder final : public vr::IServerTrackedDeviceProvider,
                       public vr::ITrackedDeviceServerDriver,
                       public vr::IVRWatchdogProvider,
                       public vr::IVRDriverContext,
                       public vr::IVRServerDriverHost,
                       public vr::IVRSettings,
                       public vr::IVRProperties,
                       public vr::IVRDriverInput,
                       public vr::IVRDriverLog,
                       public vr::IVRDriverManager,
                       public vr::IVRResources {
public:
    // Written by note(). Const overrides such as GetDriverCount and IsEnabled also call note,
    // hence mutable. Only the latest call is kept.
    mutable std::string called;
    mutable std::string args;

    void note(const char* name, std::string given = {}) const {
        called = name;
        args = std::move(given);
    }

    // provider and watchdog (Init and Cleanup are shared by both)
    vr::EVRInitError Init(vr::IVRDriverContext* c) override { return note("Init", c ? "ctx" : "null"), vr::VRInitError_None; }
    // Like Init, one override fills the provider's table and the watchdog's table, so the rows of
    // both interfaces expect the same name.
    void Cleanup() override { note("Cleanup"); }
    const char* const* GetInterfaceVersions() override { return note("GetInterfaceVersions"), nullptr; }
    void RunFrame() override { note("RunFrame"); }
    bool ShouldBlockStandbyMode() override { return note("ShouldBlockStandbyMode"), false; }
    // EnterStandby is declared by both the provider and the device interface; this one override
    // serves provider slot 5 and device slot 2.
    void EnterStandby() override { note("EnterStandby"); }
    void LeaveStandby() override { note("LeaveStandby"); }

    // device
    vr::EVRInitError Activate(std::uint32_t id) override { return note("Activate", std::to_string(id)), vr::VRInitError_None; }
    void Deactivate() override { note("Deactivate"); }
    // The component name is noted as given; the table passes "IVRDisplayComponent_003" and expects
    // it back unchanged.
    void* GetComponent(const char* name) override { return note("GetComponent", name), nullptr; }
    // The output buffer is ignored; only the request text and the buffer size are noted, so the
    // table's "dump", 16 gives "dump 16".
    void DebugRequest(const char* request, char*, std::uint32_t size) override {
        note("DebugRequest", std::string(request) + " " + std::to_string(size));
    }
    // Marked values that the whole-structure test reads back after calling through slot 5.
    vr::DriverPose_t GetPose() override {
        note("GetPose");
        vr::DriverPose_t pose{};
        pose.poseTimeOffset = 2.5;
        pose.deviceIsConnected = true;
        return pose;
    }

    // context
    void* GetGenericInterface(const char* version, vr::EVRInitError*) override { return note("GetGenericInterface", version), nullptr; }
    // This overload belongs to the context. The driver manager's overload, which takes a name,
    // notes "GetDriverHandle(name)", so the table can tell which slot reached which.
    vr::DriverHandle_t GetDriverHandle() override { return note("GetDriverHandle"), 0; }

    // host
    bool TrackedDeviceAdded(const char* serial, vr::ETrackedDeviceClass c, vr::ITrackedDeviceServerDriver*) override {
        // The device class enum is printed as its number: the table passes 2 as an int32 and
        // expects "S1 2".
        return note("TrackedDeviceAdded", std::string(serial) + " " + std::to_string(c)), false;
    }
    // The pose comes by const reference, which at the binary level is passed as a pointer, so the
    // table calls this slot with a const DriverPose_t*. Its poseTimeOffset of 0.5 prints as
    // "0.500000", next to device 3 and size 280.
    void TrackedDevicePoseUpdated(std::uint32_t d, const vr::DriverPose_t& p, std::uint32_t size) override {
        note("TrackedDevicePoseUpdated", std::to_string(d) + " " + std::to_string(p.poseTimeOffset) + " " + std::to_string(size));
    }
    void VsyncEvent(double t) override { note("VsyncEvent", std::to_string(t)); }
    // The event type arrives as an int32 and the data by reference. Device 4, type 1000, raw[0] of
    // 77 and time 0.125 give "4 1000 77 0.125000", so each argument must land in its own place.
    void VendorSpecificEvent(std::uint32_t d, vr::EVREventType e, const vr::VREvent_Data_t& data, double t) override {
        note("VendorSpecificEvent", std::to_string(d) + " " + std::to_string(e) + " " + std::to_string(data.raw[0]) +
                                        " " + std::to_string(t));
    }
    bool IsExiting() override { return note("IsExiting"), false; }
    // Only the size is noted; the table passes 60 with any event pointer.
    bool PollNextEvent(vr::VREvent_t*, std::uint32_t size) override { return note("PollNextEvent", std::to_string(size)), false; }
    void GetRawTrackedDevicePoses(float s, vr::TrackedDevicePose_t*, std::uint32_t n) override {
        note("GetRawTrackedDevicePoses", std::to_string(s) + " " + std::to_string(n));
    }
    // The four strings are joined with no separator: "a","b","c","d" give "abcd", which shows both
    // their order and their count.
    void RequestRestart(const char* a, const char* b, const char* c, const char* d) override {
        note("RequestRestart", std::string(a) + b + c + d);
    }
    std::uint32_t GetFrameTimings(vr::Compositor_FrameTiming*, std::uint32_t n) override { return note("GetFrameTimings", std::to_string(n)), 0; }
    // Reads m[0][0] of each side, 1.5 for the left and 2.5 for the right in the table, so swapped
    // or misplaced matrix pointers show up in the text.
    void SetDisplayEyeToHead(std::uint32_t d, const vr::HmdMatrix34_t& l, const vr::HmdMatrix34_t& r) override {
        note("SetDisplayEyeToHead", std::to_string(d) + " " + std::to_string(l.m[0][0]) + " " + std::to_string(r.m[0][0]));
    }
    // Same check for the rectangles: vTopLeft.v[0] is -1 for the left and 1 for the right.
    void SetDisplayProjectionRaw(std::uint32_t d, const vr::HmdRect2_t& l, const vr::HmdRect2_t& r) override {
        note("SetDisplayProjectionRaw", std::to_string(d) + " " + std::to_string(l.vTopLeft.v[0]) + " " + std::to_string(r.vTopLeft.v[0]));
    }
    void SetRecommendedRenderTargetSize(std::uint32_t d, std::uint32_t w, std::uint32_t h) override {
        note("SetRecommendedRenderTargetSize", std::to_string(d) + " " + std::to_string(w) + " " + std::to_string(h));
    }

    // settings
    const char* GetSettingsErrorNameFromEnum(vr::EVRSettingsError e) override { return note("GetSettingsErrorNameFromEnum", std::to_string(e)), ""; }
    // Section and key are joined without a separator, and the bool is printed as 1 or 0: "s", "k",
    // true gives "sk1".
    void SetBool(const char* s, const char* k, bool v, vr::EVRSettingsError*) override { note("SetBool", std::string(s) + k + (v ? "1" : "0")); }
    void SetInt32(const char* s, const char* k, std::int32_t v, vr::EVRSettingsError*) override { note("SetInt32", std::string(s) + k + std::to_string(v)); }
    void SetFloat(const char* s, const char* k, float v, vr::EVRSettingsError*) override { note("SetFloat", std::string(s) + k + std::to_string(v)); }
    void SetString(const char* s, const char* k, const char* v, vr::EVRSettingsError*) override { note("SetString", std::string(s) + k + v); }
    // The getters note only section and key, and GetString adds the buffer size: "sk16".
    bool GetBool(const char* s, const char* k, vr::EVRSettingsError*) override { return note("GetBool", std::string(s) + k), false; }
    std::int32_t GetInt32(const char* s, const char* k, vr::EVRSettingsError*) override { return note("GetInt32", std::string(s) + k), 0; }
    float GetFloat(const char* s, const char* k, vr::EVRSettingsError*) override { return note("GetFloat", std::string(s) + k), 0; }
    void GetString(const char* s, const char* k, char*, std::uint32_t n, vr::EVRSettingsError*) override {
        note("GetString", std::string(s) + k + std::to_string(n));
    }
    void RemoveSection(const char* s, vr::EVRSettingsError*) override { note("RemoveSection", s); }
    void RemoveKeyInSection(const char* s, const char* k, vr::EVRSettingsError*) override { note("RemoveKeyInSection", std::string(s) + k); }

    // properties
    vr::ETrackedPropertyError ReadPropertyBatch(vr::PropertyContainerHandle_t c, vr::PropertyRead_t*, std::uint32_t n) override {
        // The container handle is 64 bits. The table passes 0x200000001, printed 8589934593, so a
        // handle cut to 32 bits would print 1.
        return note("ReadPropertyBatch", std::to_string(c) + " " + std::to_string(n)), vr::TrackedProp_Success;
    }
    vr::ETrackedPropertyError WritePropertyBatch(vr::PropertyContainerHandle_t c, vr::PropertyWrite_t*, std::uint32_t n) override {
        return note("WritePropertyBatch", std::to_string(c) + " " + std::to_string(n)), vr::TrackedProp_Success;
    }
    // The error enum is printed as a number; the table passes 15.
    const char* GetPropErrorNameFromEnum(vr::ETrackedPropertyError e) override { return note("GetPropErrorNameFromEnum", std::to_string(e)), ""; }
    vr::PropertyContainerHandle_t TrackedDeviceToPropertyContainer(vr::TrackedDeviceIndex_t d) override {
        return note("TrackedDeviceToPropertyContainer", std::to_string(d)), 0;
    }

    // input
    vr::EVRInputError CreateBooleanComponent(vr::PropertyContainerHandle_t c, const char* n, vr::VRInputComponentHandle_t*) override {
        // Handle and path are joined: 0x200000001 and "/input/a/click" give
        // "8589934593/input/a/click".
        return note("CreateBooleanComponent", std::to_string(c) + n), vr::VRInputError_None;
    }
    // The table passes 0x200000002, true and 0.25, expecting "8589934594 1 0.250000".
    vr::EVRInputError UpdateBooleanComponent(vr::VRInputComponentHandle_t h, bool v, double t) override {
        return note("UpdateBooleanComponent", std::to_string(h) + (v ? " 1 " : " 0 ") + std::to_string(t)), vr::VRInputError_None;
    }
    // Scalar type and units arrive as int32 and are printed as numbers: handle 1, "/x", 1 and 1
    // give "1/x11".
    vr::EVRInputError CreateScalarComponent(vr::PropertyContainerHandle_t c, const char* n, vr::VRInputComponentHandle_t*,
                                            vr::EVRScalarType t, vr::EVRScalarUnits u) override {
        return note("CreateScalarComponent", std::to_string(c) + n + std::to_string(t) + std::to_string(u)), vr::VRInputError_None;
    }
    // A float value followed by a double time: 0.5 and 0.25 must come out as "3 0.500000
    // 0.250000".
    vr::EVRInputError UpdateScalarComponent(vr::VRInputComponentHandle_t h, float v, double t) override {
        return note("UpdateScalarComponent", std::to_string(h) + " " + std::to_string(v) + " " + std::to_string(t)), vr::VRInputError_None;
    }
    vr::EVRInputError CreateHapticComponent(vr::PropertyContainerHandle_t c, const char* n, vr::VRInputComponentHandle_t*) override {
        return note("CreateHapticComponent", std::to_string(c) + n), vr::VRInputError_None;
    }
    vr::EVRInputError CreateSkeletonComponent(vr::PropertyContainerHandle_t c, const char* n, const char* s, const char* b,
                                              vr::EVRSkeletalTrackingLevel l, const vr::VRBoneTransform_t*, std::uint32_t k,
                                              vr::VRInputComponentHandle_t*) override {
        // Everything is concatenated: handle 1, "/s", "k", "/sb", level 2 and count 31 give
        // "1/sk/sb231", with the two null pointer arguments in between skipped.
        return note("CreateSkeletonComponent", std::to_string(c) + n + s + b + std::to_string(l) + std::to_string(k)), vr::VRInputError_None;
    }
    vr::EVRInputError UpdateSkeletonComponent(vr::VRInputComponentHandle_t h, vr::EVRSkeletalMotionRange r,
                                              const vr::VRBoneTransform_t*, std::uint32_t k) override {
        // Handle 4, range 1 and count 31 give "4131".
        return note("UpdateSkeletonComponent", std::to_string(h) + std::to_string(r) + std::to_string(k)), vr::VRInputError_None;
    }
    vr::EVRInputError CreatePoseComponent(vr::PropertyContainerHandle_t c, const char* n, vr::VRInputComponentHandle_t*) override {
        return note("CreatePoseComponent", std::to_string(c) + n), vr::VRInputError_None;
    }
    vr::EVRInputError UpdatePoseComponent(vr::VRInputComponentHandle_t h, const vr::HmdMatrix34_t*, double t) override {
        return note("UpdatePoseComponent", std::to_string(h) + " " + std::to_string(t)), vr::VRInputError_None;
    }

    // log, driver manager, resources
    void Log(const char* m) override { note("Log", m); }
    // A const override, which is why note() and the fields it writes must work on a const object.
    std::uint32_t GetDriverCount() const override { return note("GetDriverCount"), 0; }
    std::uint32_t GetDriverName(vr::DriverId_t d, char*, std::uint32_t n) override {
        return note("GetDriverName", std::to_string(d) + " " + std::to_string(n)), 0;
    }
    // The driver manager's overload, noted under its own name so it is not confused with the
    // context's GetDriverHandle.
    vr::DriverHandle_t GetDriverHandle(const char* n) override { return note("GetDriverHandle(name)", n), 0; }
    bool IsEnabled(vr::DriverId_t d) const override { return note("IsEnabled", std::to_string(d)), false; }
    // Resource name and buffer size: "r", 16 gives "r 16"; GetResourceFullPath adds the directory,
    // giving "rd 16".
    std::uint32_t LoadSharedResource(const char* r, char*, std::uint32_t n) override {
        return note("LoadSharedResource", std::string(r) + " " + std::to_string(n)), 0;
    }
    std::uint32_t GetResourceFullPath(const char* r, const char* d, char*, std::uint32_t n) override {
        return note("GetResourceFullPath", std::string(r) + d + " " + std::to_string(n)), 0;
    }
};

// The object's table entry at that slot, called as the runtime would: a plain function that
// takes the object first, then the parameter types the runtime declares.
template <typename Result, typename... Params>
std::function<void(void*)> slotCall(int slot, Params... params) {
    // Reads the table pointer from the object's first word, casts the entry at slot to a plain
    // function that takes the object first and then Params, and calls it with copies of the
    // captured arguments. The result is thrown away; Result only fixes the function type.
    return [slot, params...](void* self) {
        void** table = *static_cast<void***>(self);
        reinterpret_cast<Result (*)(void*, Params...)>(table[slot])(self, params...);
    };
}

// One row of the table: the base of Recorder to call through, the slot the runtime uses, the
// method the call must reach, and the text that method must note.
struct SlotCase {
    const char* interfaceName;
    int slot;
    const char* method;
    std::string args;
    std::function<void(void*)> call;
};

// A static_cast to each base gives that interface's subobject, whose first word is that
// interface's own table, so each row checks the slots of that interface's table; the subobject can
// lie at another address than &r.
void* as(Recorder& r, const std::string& interfaceName) {
    if (interfaceName == "IServerTrackedDeviceProvider") return static_cast<vr::IServerTrackedDeviceProvider*>(&r);
    if (interfaceName == "ITrackedDeviceServerDriver") return static_cast<vr::ITrackedDeviceServerDriver*>(&r);
    if (interfaceName == "IVRWatchdogProvider") return static_cast<vr::IVRWatchdogProvider*>(&r);
    if (interfaceName == "IVRDriverContext") return static_cast<vr::IVRDriverContext*>(&r);
    if (interfaceName == "IVRServerDriverHost") return static_cast<vr::IVRServerDriverHost*>(&r);
    if (interfaceName == "IVRSettings") return static_cast<vr::IVRSettings*>(&r);
    if (interfaceName == "IVRProperties") return static_cast<vr::IVRProperties*>(&r);
    if (interfaceName == "IVRDriverInput") return static_cast<vr::IVRDriverInput*>(&r);
    if (interfaceName == "IVRDriverLog") return static_cast<vr::IVRDriverLog*>(&r);
    if (interfaceName == "IVRDriverManager") return static_cast<vr::IVRDriverManager*>(&r);
    if (interfaceName == "IVRResources") return static_cast<vr::IVRResources*>(&r);
    return nullptr;
}

using P = void*;
using C = const char*;
using U32 = std::uint32_t;
using U64 = std::uint64_t;

// The structures passed by address hold marked values, so the noted text shows that the slot read
// the object it was given.
TEST(DriverAbi, EveryMethodSitsInTheRuntimesSlotAndReceivesTheRuntimesParameterTypes) {
    static vr::DriverPose_t pose{};
    pose.poseTimeOffset = 0.5;
    static vr::VREvent_Data_t data{};
    data.raw[0] = 77;
    static vr::HmdMatrix34_t left{}, right{};
    left.m[0][0] = 1.5f;
    right.m[0][0] = 2.5f;
    static vr::HmdRect2_t rectLeft{}, rectRight{};
    rectLeft.vTopLeft.v[0] = -1.0f;
    rectRight.vTopLeft.v[0] = 1.0f;
    // Used as any non-null pointer, and as the 16-byte output buffer the rows pass along with size
    // 16. Init notes only whether its context is null, so P(buffer) gives "ctx".
    char buffer[16];

    // Each row gives the slot the runtime calls and the parameter types it declares, with enums as
    // int32 and references as pointers. GetPose returns a structure, so its row goes through
    // callStructSlot rather than slotCall.
    const std::vector<SlotCase> cases = {
        {"IServerTrackedDeviceProvider", 0, "Init", "ctx", slotCall<vr::EVRInitError, P>(0, P(buffer))},
        {"IServerTrackedDeviceProvider", 1, "Cleanup", "", slotCall<void>(1)},
        {"IServerTrackedDeviceProvider", 2, "GetInterfaceVersions", "", slotCall<const char* const*>(2)},
        {"IServerTrackedDeviceProvider", 3, "RunFrame", "", slotCall<void>(3)},
        {"IServerTrackedDeviceProvider", 4, "ShouldBlockStandbyMode", "", slotCall<bool>(4)},
        {"IServerTrackedDeviceProvider", 5, "EnterStandby", "", slotCall<void>(5)},
        {"IServerTrackedDeviceProvider", 6, "LeaveStandby", "", slotCall<void>(6)},

        {"ITrackedDeviceServerDriver", 0, "Activate", "7", slotCall<vr::EVRInitError, U32>(0, 7)},
        {"ITrackedDeviceServerDriver", 1, "Deactivate", "", slotCall<void>(1)},
        {"ITrackedDeviceServerDriver", 2, "EnterStandby", "", slotCall<void>(2)},
        {"ITrackedDeviceServerDriver", 3, "GetComponent", "IVRDisplayComponent_003",
         slotCall<void*, C>(3, "IVRDisplayComponent_003")},
        {"ITrackedDeviceServerDriver", 4, "DebugRequest", "dump 16", slotCall<void, C, char*, U32>(4, "dump", buffer, 16)},
        {"ITrackedDeviceServerDriver", 5, "GetPose", "",
         [](void* self) { sorbel::testing::callStructSlot<vr::DriverPose_t>(self, 5); }},

        {"IVRWatchdogProvider", 0, "Init", "ctx", slotCall<vr::EVRInitError, P>(0, P(buffer))},
        {"IVRWatchdogProvider", 1, "Cleanup", "", slotCall<void>(1)},

        {"IVRDriverContext", 0, "GetGenericInterface", "IVRSettings_003", slotCall<void*, C, P>(0, "IVRSettings_003", nullptr)},
        {"IVRDriverContext", 1, "GetDriverHandle", "", slotCall<U64>(1)},

        {"IVRServerDriverHost", 0, "TrackedDeviceAdded", "S1 2", slotCall<bool, C, std::int32_t, P>(0, "S1", 2, nullptr)},
        {"IVRServerDriverHost", 1, "TrackedDevicePoseUpdated", "3 0.500000 280",
         slotCall<void, U32, const vr::DriverPose_t*, U32>(1, 3, &pose, 280)},
        {"IVRServerDriverHost", 2, "VsyncEvent", "0.250000", slotCall<void, double>(2, 0.25)},
        {"IVRServerDriverHost", 3, "VendorSpecificEvent", "4 1000 77 0.125000",
         slotCall<void, U32, std::int32_t, const vr::VREvent_Data_t*, double>(3, 4, 1000, &data, 0.125)},
        {"IVRServerDriverHost", 4, "IsExiting", "", slotCall<bool>(4)},
        {"IVRServerDriverHost", 5, "PollNextEvent", "60", slotCall<bool, P, U32>(5, P(buffer), 60)},
        {"IVRServerDriverHost", 6, "GetRawTrackedDevicePoses", "0.750000 2",
         slotCall<void, float, P, U32>(6, 0.75f, nullptr, 2)},
        {"IVRServerDriverHost", 7, "RequestRestart", "abcd", slotCall<void, C, C, C, C>(7, "a", "b", "c", "d")},
        {"IVRServerDriverHost", 8, "GetFrameTimings", "5", slotCall<U32, P, U32>(8, nullptr, 5)},
        {"IVRServerDriverHost", 9, "SetDisplayEyeToHead", "6 1.500000 2.500000",
         slotCall<void, U32, const vr::HmdMatrix34_t*, const vr::HmdMatrix34_t*>(9, 6, &left, &right)},
        {"IVRServerDriverHost", 10, "SetDisplayProjectionRaw", "6 -1.000000 1.000000",
         slotCall<void, U32, const vr::HmdRect2_t*, const vr::HmdRect2_t*>(10, 6, &rectLeft, &rectRight)},
        {"IVRServerDriverHost", 11, "SetRecommendedRenderTargetSize", "6 1920 1080",
         slotCall<void, U32, U32, U32>(11, 6, 1920, 1080)},

        {"IVRSettings", 0, "GetSettingsErrorNameFromEnum", "5", slotCall<C, std::int32_t>(0, 5)},
        {"IVRSettings", 1, "SetBool", "sk1", slotCall<void, C, C, bool, P>(1, "s", "k", true, nullptr)},
        {"IVRSettings", 2, "SetInt32", "sk-9", slotCall<void, C, C, std::int32_t, P>(2, "s", "k", -9, nullptr)},
        {"IVRSettings", 3, "SetFloat", "sk0.500000", slotCall<void, C, C, float, P>(3, "s", "k", 0.5f, nullptr)},
        {"IVRSettings", 4, "SetString", "skv", slotCall<void, C, C, C, P>(4, "s", "k", "v", nullptr)},
        {"IVRSettings", 5, "GetBool", "sk", slotCall<bool, C, C, P>(5, "s", "k", nullptr)},
        {"IVRSettings", 6, "GetInt32", "sk", slotCall<std::int32_t, C, C, P>(6, "s", "k", nullptr)},
        {"IVRSettings", 7, "GetFloat", "sk", slotCall<float, C, C, P>(7, "s", "k", nullptr)},
        {"IVRSettings", 8, "GetString", "sk16", slotCall<void, C, C, char*, U32, P>(8, "s", "k", buffer, 16, nullptr)},
        {"IVRSettings", 9, "RemoveSection", "s", slotCall<void, C, P>(9, "s", nullptr)},
        {"IVRSettings", 10, "RemoveKeyInSection", "sk", slotCall<void, C, C, P>(10, "s", "k", nullptr)},

        {"IVRProperties", 0, "ReadPropertyBatch", "8589934593 3", slotCall<std::int32_t, U64, P, U32>(0, 0x200000001ull, nullptr, 3)},
        {"IVRProperties", 1, "WritePropertyBatch", "8589934593 4", slotCall<std::int32_t, U64, P, U32>(1, 0x200000001ull, nullptr, 4)},
        {"IVRProperties", 2, "GetPropErrorNameFromEnum", "15", slotCall<C, std::int32_t>(2, 15)},
        {"IVRProperties", 3, "TrackedDeviceToPropertyContainer", "9", slotCall<U64, U32>(3, 9)},

        {"IVRDriverInput", 0, "CreateBooleanComponent", "8589934593/input/a/click",
         slotCall<std::int32_t, U64, C, P>(0, 0x200000001ull, "/input/a/click", nullptr)},
        {"IVRDriverInput", 1, "UpdateBooleanComponent", "8589934594 1 0.250000",
         slotCall<std::int32_t, U64, bool, double>(1, 0x200000002ull, true, 0.25)},
        {"IVRDriverInput", 2, "CreateScalarComponent", "1/x11", slotCall<std::int32_t, U64, C, P, std::int32_t, std::int32_t>(2, 1, "/x", nullptr, 1, 1)},
        {"IVRDriverInput", 3, "UpdateScalarComponent", "3 0.500000 0.250000",
         slotCall<std::int32_t, U64, float, double>(3, 3, 0.5f, 0.25)},
        {"IVRDriverInput", 4, "CreateHapticComponent", "1/h", slotCall<std::int32_t, U64, C, P>(4, 1, "/h", nullptr)},
        {"IVRDriverInput", 5, "CreateSkeletonComponent", "1/sk/sb231",
         slotCall<std::int32_t, U64, C, C, C, std::int32_t, P, U32, P>(5, 1, "/s", "k", "/sb", 2, nullptr, 31, nullptr)},
        {"IVRDriverInput", 6, "UpdateSkeletonComponent", "4131",
         slotCall<std::int32_t, U64, std::int32_t, P, U32>(6, 4, 1, nullptr, 31)},
        {"IVRDriverInput", 7, "CreatePoseComponent", "1/p", slotCall<std::int32_t, U64, C, P>(7, 1, "/p", nullptr)},
        {"IVRDriverInput", 8, "UpdatePoseComponent", "5 0.125000", slotCall<std::int32_t, U64, P, double>(8, 5, nullptr, 0.125)},

        {"IVRDriverLog", 0, "Log", "line", slotCall<void, C>(0, "line")},

        {"IVRDriverManager", 0, "GetDriverCount", "", slotCall<U32>(0)},
        {"IVRDriverManager", 1, "GetDriverName", "3 16", slotCall<U32, U32, char*, U32>(1, 3, buffer, 16)},
        {"IVRDriverManager", 2, "GetDriverHandle(name)", "sorbel", slotCall<U64, C>(2, "sorbel")},
        {"IVRDriverManager", 3, "IsEnabled", "3", slotCall<bool, U32>(3, 3)},

        {"IVRResources", 0, "LoadSharedResource", "r 16", slotCall<U32, C, char*, U32>(0, "r", buffer, 16)},
        {"IVRResources", 1, "GetResourceFullPath", "rd 16", slotCall<U32, C, C, char*, U32>(1, "r", "d", buffer, 16)},
    };

    Recorder recorder;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.interfaceName) + " slot " + std::to_string(c.slot));
        // Reset before each call, so that a slot that reaches no noting method fails with
        // "(nothing)" and empty args instead of keeping the previous row's values.
        recorder.note("(nothing)");
        // The call goes through the subobject pointer that as() returns for the row's interface.
        c.call(as(recorder, c.interfaceName));
        EXPECT_EQ(recorder.called, c.method);
        EXPECT_EQ(recorder.args, c.args);
    }
}

TEST(DriverAbi, GetPoseHandsBackTheWholeStructureThroughItsSlot) {
    Recorder recorder;
    void* self = static_cast<vr::ITrackedDeviceServerDriver*>(&recorder);
    // Saved so that afterwards the object's first word, its table pointer, can be checked for
    // being overwritten by the returned pose.
    void* table = *static_cast<void**>(self);
    // A structure this size comes back in memory supplied by the caller, as the platform's calling
    // convention does. The test expects returnedBuffer set and the marked fields from GetPose.
    auto pose = sorbel::testing::callStructSlot<vr::DriverPose_t>(self, 5);
    EXPECT_TRUE(pose.returnedBuffer);
    EXPECT_EQ(pose.value.poseTimeOffset, 2.5);
    EXPECT_TRUE(pose.value.deviceIsConnected);
    // The device itself is untouched: the pose went to the caller's buffer, not over the object.
    EXPECT_EQ(*static_cast<void**>(self), table);
    EXPECT_EQ(recorder.called, "GetPose");
    // And a host's own call takes the same road.
    EXPECT_EQ(vr::GetDevicePose(recorder).poseTimeOffset, 2.5);
}

TEST(DriverAbi, ProviderReportsTheInterfaceVersionsItWasBuiltAgainst) {
    sorbel::driver::DeviceProvider provider;
    // The list ends with a null entry, and the loop stops there. The vector comparison fixes the
    // order as well as the content.
    std::vector<std::string> versions;
    for (const char* const* v = provider.GetInterfaceVersions(); *v != nullptr; ++v) {
        versions.emplace_back(*v);
    }
    EXPECT_EQ(versions, (std::vector<std::string>{
                            "IVRSettings_003", "ITrackedDeviceServerDriver_005", "IVRDisplayComponent_003",
                            "IVRDriverDirectModeComponent_009", "IVRCameraComponent_003",
                            "IServerTrackedDeviceProvider_004", "IVRWatchdogProvider_001", "IVRVirtualDisplay_002",
                            "IVRDriverManager_001", "IVRResources_001", "IVRCompositorPluginProvider_001",
                            "IVRIPCResourceManagerClient_001"}));
}

// A host of an older runtime offers only IVRDriverInput_003.
TEST(DriverAbi, InputFallsBackToTheOlderVersionWhenTheHostLacksTheNewest) {
    // missing holds interface versions that the TestHost will not hand out, as if it were an older
    // runtime.
    struct Case {
        std::set<std::string> missing;
        bool expectInput;
    };
    const Case cases[] = {
        {{}, true},
        {{"IVRDriverInput_004"}, true},
        {{"IVRDriverInput_004", "IVRDriverInput_003"}, false},
    };
    for (const auto& c : cases) {
        sorbel::testing::TestHost host;
        host.missing = c.missing;
        sorbel::testing::HostScope scope(host);
        // Initialisation must succeed in every case, even when no input version is offered at all.
        EXPECT_EQ(scope.result, vr::VRInitError_None);
        // With only 004 missing, input falls back to 003 and is still the host's input interface;
        // with both missing it is null.
        EXPECT_EQ(vr::VRDriverInput(), c.expectInput ? static_cast<vr::IVRDriverInput*>(&host) : nullptr)
            << c.missing.size() << " input versions missing";
    }
}

}  // namespace
