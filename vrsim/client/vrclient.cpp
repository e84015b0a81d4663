// vrsim's client library, bin/linux64/vrclient.so (bin\vrclient_x64.dll on Windows): the
// IVRClientCore, IVRSystem and IVROverlay a libopenvr_api.so hands to programs, over vrsim's client socket (protocol in
// openvr/client/ipc.h). One session a process; events form one queue a process, as with the
// real runtime: whoever polls first takes an event. Calls vrsim has no model for answer as a
// runtime does for a device or overlay it does not know.

#include <charconv>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "openvr/client/client_core.h"
#include "openvr/client/ipc.h"
#include "openvr/client/runtime_connection.h"
#include "vrsim/client/client_session.h"

namespace vr {

namespace wire = sorbel::vrclient::wire;
// Event numbers from the wire are copied straight into eventType, so they must equal the SDK's
// values; a mismatch fails the build here.
static_assert(wire::kButtonPress == VREvent_ButtonPress && wire::kButtonUnpress == VREvent_ButtonUnpress &&
              wire::kDashboardActivated == VREvent_DashboardActivated &&
              wire::kDashboardDeactivated == VREvent_DashboardDeactivated && wire::kQuit == VREvent_Quit);

namespace {

using sorbel::vrclient::RuntimeConnection;
using namespace vrsim_client;


// Returns either the enum's symbol name (when symbol is true) or a readable sentence with the
// numeric code. Any other code gets a generic text, including codes passed through from a
// runtime's ERR reply.
const char* initErrorText(EVRInitError error, bool symbol) {
    switch (error) {
    case VRInitError_None: return symbol ? "VRInitError_None" : "No error (0)";
    case VRInitError_Init_InterfaceNotFound:
        return symbol ? "VRInitError_Init_InterfaceNotFound" : "Requested interface version not found (105)";
    case VRInitError_Init_NoServerForBackgroundApp:
        return symbol ? "VRInitError_Init_NoServerForBackgroundApp"
                      : "No VR runtime server running for a background application (121)";
    case VRInitError_IPC_ServerInitFailed:
        return symbol ? "VRInitError_IPC_ServerInitFailed" : "VR runtime server refused the connection (300)";
    case VRInitError_IPC_ConnectFailed:
        return symbol ? "VRInitError_IPC_ConnectFailed" : "Could not connect to the VR runtime server (301)";
    default: return symbol ? "VRInitError_Unknown" : "Unknown VR init error";
    }
}

// A 3x4 pose with a unit rotation and zero translation, used wherever vrsim has no transform of
// its own.
HmdMatrix34_t identity34() {
    HmdMatrix34_t m{};
    m.m[0][0] = m.m[1][1] = m.m[2][2] = 1.0f;
    return m;
}

// Implements IVRSystem on top of the shared session. Device class and connection come from DEVICE
// requests, properties from PROP requests and events from POLL. Display, rendering and controller
// calls answer with zero, invalid or false values, as for a device that is not there.
class System final : public IVRSystem {
public:
    // No render target is recommended: each size that is requested comes back as 0.
    void GetRecommendedRenderTargetSize(std::uint32_t* pnWidth, std::uint32_t* pnHeight) override {
        if (pnWidth) *pnWidth = 0;
        if (pnHeight) *pnHeight = 0;
    }
    // Each non-null pointer is set to 0.
    void GetProjectionRaw(EVREye, float* l, float* r, float* t, float* b) override {
        for (float* p : {l, r, t, b})
            if (p) *p = 0.0f;
    }
    bool ComputeDistortion(EVREye, float, float, DistortionCoordinates_t*) override { return false; }
    bool GetTimeSinceLastVsync(float*, std::uint64_t*) override { return false; }
    // No adapter is reported: both the D3D9 and the DXGI queries give -1.
    std::int32_t GetD3D9AdapterIndex() override { return -1; }
    void GetDXGIOutputInfo(std::int32_t* pnAdapterIndex) override {
        if (pnAdapterIndex) *pnAdapterIndex = -1;
    }
    void GetOutputDevice(std::uint64_t* pnDevice, ETextureType, VkInstance_T*) override {
        if (pnDevice) *pnDevice = 0;
    }
    bool IsDisplayOnDesktop() override { return false; }
    bool SetDisplayVisibility(bool) override { return false; }
    void GetDeviceToAbsoluteTrackingPose(ETrackingUniverseOrigin, float, TrackedDevicePose_t* poses,
                                         std::uint32_t count) override {
        // All count poses are zeroed, so each reads as not valid and not connected.
        if (poses) std::memset(poses, 0, sizeof(TrackedDevicePose_t) * count);
    }
    std::uint32_t GetSortedTrackedDeviceIndicesOfClass(ETrackedDeviceClass, TrackedDeviceIndex_t*, std::uint32_t,
                                                       TrackedDeviceIndex_t) override {
        return 0;
    }
    EDeviceActivityLevel GetTrackedDeviceActivityLevel(TrackedDeviceIndex_t) override {
        return k_EDeviceActivityLevel_Unknown;
    }
    // No transform is applied: the pose is copied unchanged and the matrix is ignored.
    void ApplyTransform(TrackedDevicePose_t* out, const TrackedDevicePose_t* in, const HmdMatrix34_t*) override {
        if (out && in) *out = *in;
    }
    TrackedDeviceIndex_t GetTrackedDeviceIndexForControllerRole(ETrackedControllerRole) override {
        return k_unTrackedDeviceIndexInvalid;
    }
    ETrackedControllerRole GetControllerRoleForTrackedDeviceIndex(TrackedDeviceIndex_t) override {
        return TrackedControllerRole_Invalid;
    }
    ETrackedDeviceClass GetTrackedDeviceClass(TrackedDeviceIndex_t index) override {
        // Starting from Invalid means a missing session or a malformed reply reports
        // TrackedDeviceClass_Invalid. The connection flag from the same reply is discarded.
        std::uint32_t deviceClass = TrackedDeviceClass_Invalid;
        bool connected = false;
        deviceState(index, deviceClass, connected);
        return static_cast<ETrackedDeviceClass>(deviceClass);
    }
    bool IsTrackedDeviceConnected(TrackedDeviceIndex_t index) override {
        // Makes its own DEVICE request. connected stays false unless vrsim sends a well-formed
        // reply ending in 1.
        std::uint32_t deviceClass = TrackedDeviceClass_Invalid;
        bool connected = false;
        deviceState(index, deviceClass, connected);
        return connected;
    }
    bool GetBoolTrackedDeviceProperty(TrackedDeviceIndex_t index, ETrackedDeviceProperty prop,
                                      ETrackedPropertyError* e) override {
        // The four scalar getters share scalarProperty, which checks the reply's tag and byte
        // count against the requested type.
        return scalarProperty<bool>(index, prop, k_unBoolPropertyTag, e);
    }
    float GetFloatTrackedDeviceProperty(TrackedDeviceIndex_t index, ETrackedDeviceProperty prop,
                                        ETrackedPropertyError* e) override {
        return scalarProperty<float>(index, prop, k_unFloatPropertyTag, e);
    }
    std::int32_t GetInt32TrackedDeviceProperty(TrackedDeviceIndex_t index, ETrackedDeviceProperty prop,
                                               ETrackedPropertyError* e) override {
        return scalarProperty<std::int32_t>(index, prop, k_unInt32PropertyTag, e);
    }
    std::uint64_t GetUint64TrackedDeviceProperty(TrackedDeviceIndex_t index, ETrackedDeviceProperty prop,
                                                 ETrackedPropertyError* e) override {
        return scalarProperty<std::uint64_t>(index, prop, k_unUint64PropertyTag, e);
    }
    // Follows the size-query contract: the byte count is returned on success and also when the
    // buffer is null or too small. For a 16-byte property with size 8, the result is
    // BufferTooSmall and 16, so the caller can retry with 16 bytes. Other errors return 0.
    std::uint32_t GetArrayTrackedDeviceProperty(TrackedDeviceIndex_t index, ETrackedDeviceProperty prop,
                                                PropertyTypeTag_t type, void* buffer, std::uint32_t size,
                                                ETrackedPropertyError* e) override {
        PropertyTypeTag_t tag = k_unInvalidPropertyTag;
        std::string bytes;
        ETrackedPropertyError error = readProperty(index, prop, tag, bytes);
        // The caller's tag must match exactly; no conversion is made between types.
        if (error == TrackedProp_Success && tag != type) error = TrackedProp_WrongDataType;
        const auto needed = static_cast<std::uint32_t>(bytes.size());
        if (error == TrackedProp_Success && (buffer == nullptr || size < needed)) error = TrackedProp_BufferTooSmall;
        if (error == TrackedProp_Success) std::memcpy(buffer, bytes.data(), needed);
        if (e) *e = error;
        return error == TrackedProp_Success || error == TrackedProp_BufferTooSmall ? needed : 0;
    }
    std::uint32_t GetStringTrackedDeviceProperty(TrackedDeviceIndex_t index, ETrackedDeviceProperty prop, char* value,
                                                 std::uint32_t size, ETrackedPropertyError* e) override {
        // Emptying the buffer first means a failing call never leaves old text in it.
        if (value && size > 0) value[0] = '\0';
        PropertyTypeTag_t tag = k_unInvalidPropertyTag;
        std::string bytes;
        ETrackedPropertyError error = readProperty(index, prop, tag, bytes);
        if (error == TrackedProp_Success && tag != k_unStringPropertyTag) error = TrackedProp_WrongDataType;
        if (error != TrackedProp_Success) {
            if (e) *e = error;
            return 0;
        }
        const std::string text(bytes.c_str());  // up to the driver's terminating zero
        // needed includes the terminating zero: "abc" needs 4, so a buffer of 3 gets
        // BufferTooSmall with 4 returned.
        const auto needed = static_cast<std::uint32_t>(text.size() + 1);
        if (value == nullptr || size < needed) {
            if (e) *e = TrackedProp_BufferTooSmall;
            return needed;
        }
        std::memcpy(value, text.c_str(), needed);
        if (e) *e = TrackedProp_Success;
        return needed;
    }
    const char* GetPropErrorNameFromEnum(ETrackedPropertyError error) override {
        // The table is indexed by enum value, so its order must follow the ETrackedPropertyError
        // numbering from 0.
        static const char* const names[] = {
            "TrackedProp_Success",          "TrackedProp_WrongDataType",
            "TrackedProp_WrongDeviceClass", "TrackedProp_BufferTooSmall",
            "TrackedProp_UnknownProperty",  "TrackedProp_InvalidDevice",
            "TrackedProp_CouldNotContactServer", "TrackedProp_ValueNotProvidedByDevice",
            "TrackedProp_StringExceedsMaximumLength", "TrackedProp_NotYetAvailable",
            "TrackedProp_PermissionDenied", "TrackedProp_InvalidOperation",
            "TrackedProp_CannotWriteToWildcards", "TrackedProp_IPCReadFailure",
            "TrackedProp_OutOfMemory",      "TrackedProp_InvalidContainer",
        };
        // Values past the table, including a negative value once it is converted to size_t, get
        // the generic name.
        const auto at = static_cast<std::size_t>(error);
        return at < sizeof(names) / sizeof(names[0]) ? names[at] : "TrackedProp_Unknown";
    }

    bool PollNextEvent(VREvent_t* pEvent, std::uint32_t uncbVREvent) override {
        // Any size other than this build's VREvent_t is refused, because the whole struct is
        // zeroed and filled below.
        if (!pEvent || uncbVREvent != sizeof(VREvent_t)) return false;
        std::lock_guard lock(sessionMutex);
        std::string reply;
        // A lost session or the reply "NONE" means no event. The session lock is held from the
        // request until the event is filled in.
        if (!ask("POLL", reply) || reply == "NONE") return false;
        // "EVENT <type> <device> <age ms> <button>"
        std::string_view rest(reply);
        long long fields[4] = {};
        // Any reply that is neither NONE nor a well-formed EVENT line closes the connection
        // through dropConnection.
        if (rest.rfind("EVENT ", 0) != 0) return dropConnection();
        rest.remove_prefix(6);
        // Each of the four fields must be a whole integer from 0 to 0xffffffff, so the casts to
        // 32-bit fields cannot wrap.
        for (int i = 0; i < 4; ++i) {
            const auto space = rest.find(' ');
            const auto token = rest.substr(0, space);
            if (!parseInt(token, fields[i]) || fields[i] < 0 || fields[i] > 0xffffffffLL) return dropConnection();
            rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
            // The first three fields must each be followed by a space. Text after a space that
            // ends the fourth field is ignored.
            if (i < 3 && space == std::string_view::npos) return dropConnection();
        }
        // Zeroing first leaves every data field the line does not carry at 0.
        std::memset(pEvent, 0, sizeof *pEvent);
        pEvent->eventType = static_cast<std::uint32_t>(fields[0]);
        pEvent->trackedDeviceIndex = static_cast<TrackedDeviceIndex_t>(fields[1]);
        // The age arrives in milliseconds: 250 becomes 0.25 seconds.
        pEvent->eventAgeSeconds = static_cast<float>(fields[2]) / 1000.0f;
        // The button number is stored only for press and unpress events; for other types it is
        // parsed and then dropped.
        if (pEvent->eventType == VREvent_ButtonPress || pEvent->eventType == VREvent_ButtonUnpress)
            pEvent->data.controller.button = static_cast<std::uint32_t>(fields[3]);
        return true;
    }
    bool PollNextEventWithPose(ETrackingUniverseOrigin, VREvent_t* pEvent, std::uint32_t uncbVREvent,
                               TrackedDevicePose_t* pose) override {
        // No pose is known, so the pose is zeroed before polling.
        if (pose) std::memset(pose, 0, sizeof *pose);
        return PollNextEvent(pEvent, uncbVREvent);
    }
    bool PollNextEventWithPoseAndOverlays(ETrackingUniverseOrigin origin, VREvent_t* pEvent, std::uint32_t uncbVREvent,
                                          TrackedDevicePose_t* pose, VROverlayHandle_t* overlay) override {
        // No event ever belongs to an overlay, so the overlay handle is always the invalid one.
        if (overlay) *overlay = k_ulOverlayHandleInvalid;
        return PollNextEventWithPose(origin, pEvent, uncbVREvent, pose);
    }
    // Only the listed types have names; any other value falls through to the generic text.
    const char* GetEventTypeNameFromEnum(EVREventType type) override {
        switch (type) {
        case VREvent_None: return "VREvent_None";
        case VREvent_TrackedDeviceActivated: return "VREvent_TrackedDeviceActivated";
        case VREvent_TrackedDeviceDeactivated: return "VREvent_TrackedDeviceDeactivated";
        case VREvent_EnterStandbyMode: return "VREvent_EnterStandbyMode";
        case VREvent_LeaveStandbyMode: return "VREvent_LeaveStandbyMode";
        case VREvent_ButtonPress: return "VREvent_ButtonPress";
        case VREvent_ButtonUnpress: return "VREvent_ButtonUnpress";
        case VREvent_DashboardActivated: return "VREvent_DashboardActivated";
        case VREvent_DashboardDeactivated: return "VREvent_DashboardDeactivated";
        case VREvent_Quit: return "VREvent_Quit";
        }
        return "Unknown VR event";
    }
    bool GetControllerState(TrackedDeviceIndex_t, VRControllerState_t* state, std::uint32_t size) override {
        // The state is zeroed only when the size matches this build's struct, and the call always
        // reports failure.
        if (state && size == sizeof *state) std::memset(state, 0, sizeof *state);
        return false;
    }
    bool GetControllerStateWithPose(ETrackingUniverseOrigin, TrackedDeviceIndex_t index, VRControllerState_t* state,
                                    std::uint32_t size, TrackedDevicePose_t* pose) override {
        if (pose) std::memset(pose, 0, sizeof *pose);
        return GetControllerState(index, state, size);
    }
    void TriggerHapticPulse(TrackedDeviceIndex_t, std::uint32_t, unsigned short) override {}
    const char* GetButtonIdNameFromEnum(EVRButtonId) override { return "Unknown button"; }
    const char* GetControllerAxisTypeNameFromEnum(EVRControllerAxisType) override { return "Unknown axis"; }
    // Input is always reported available, and the application is never told to pause or reduce
    // rendering work.
    bool IsInputAvailable() override { return true; }
    bool IsSteamVRDrawingControllers() override { return false; }
    bool ShouldApplicationPause() override { return false; }
    bool ShouldApplicationReduceRenderingWork() override { return false; }
    EVRFirmwareError PerformFirmwareUpdate(TrackedDeviceIndex_t) override { return VRFirmwareError_Fail; }
    void AcknowledgeQuit_Exiting() override {}
    std::uint32_t GetAppContainerFilePaths(char* buffer, std::uint32_t size) override {
        if (buffer && size > 0) buffer[0] = '\0';
        return 0;
    }
    // The version query answers with a fixed name, not a version number.
    const char* GetRuntimeVersion() override { return "vrsim"; }

    // The slots that return a struct, in the form the runtime's compiler calls them.
#if VR_STRUCT_RETURN_SPELLED_OUT
    HmdMatrix44_t* GetProjectionMatrixInto(HmdMatrix44_t* out, EVREye eye, float nearZ, float farZ) override {
        // Each Into variant writes the value through the caller's pointer and returns that same
        // pointer.
        return &(*out = projectionMatrix(eye, nearZ, farZ));
    }
    HmdMatrix34_t* GetEyeToHeadTransformInto(HmdMatrix34_t* out, EVREye) override { return &(*out = identity34()); }
    HmdMatrix34_t* GetSeatedZeroPoseToStandingAbsoluteTrackingPoseInto(HmdMatrix34_t* out) override {
        return &(*out = identity34());
    }
    HmdMatrix34_t* GetRawZeroPoseToStandingAbsoluteTrackingPoseInto(HmdMatrix34_t* out) override {
        return &(*out = identity34());
    }
    HmdMatrix34_t* GetMatrix34TrackedDevicePropertyInto(HmdMatrix34_t* out, TrackedDeviceIndex_t index,
                                                        ETrackedDeviceProperty prop, ETrackedPropertyError* e) override {
        return &(*out = matrixProperty(index, prop, e));
    }
    HiddenAreaMesh_t* GetHiddenAreaMeshInto(HiddenAreaMesh_t* out, EVREye, EHiddenAreaMeshType) override {
        // An empty hidden-area mesh: null vertex data and zero triangles.
        return &(*out = HiddenAreaMesh_t{nullptr, 0});
    }
#else
    // Gives the same values as the Into variants, returned by value.
    HmdMatrix44_t GetProjectionMatrix(EVREye eye, float nearZ, float farZ) override {
        return projectionMatrix(eye, nearZ, farZ);
    }
    HmdMatrix34_t GetEyeToHeadTransform(EVREye) override { return identity34(); }
    HmdMatrix34_t GetSeatedZeroPoseToStandingAbsoluteTrackingPose() override { return identity34(); }
    HmdMatrix34_t GetRawZeroPoseToStandingAbsoluteTrackingPose() override { return identity34(); }
    HmdMatrix34_t GetMatrix34TrackedDeviceProperty(TrackedDeviceIndex_t index, ETrackedDeviceProperty prop,
                                                   ETrackedPropertyError* e) override {
        return matrixProperty(index, prop, e);
    }
    HiddenAreaMesh_t GetHiddenAreaMesh(EVREye, EHiddenAreaMeshType) override { return HiddenAreaMesh_t{nullptr, 0}; }
#endif

private:
    // Returns the 4x4 identity for either eye; the near and far distances are ignored.
    static HmdMatrix44_t projectionMatrix(EVREye, float, float) {
        HmdMatrix44_t m{};
        m.m[0][0] = m.m[1][1] = m.m[2][2] = m.m[3][3] = 1.0f;
        return m;
    }
    // The reply must carry the matrix tag and exactly sizeof(HmdMatrix34_t) bytes, or the result
    // is WrongDataType. On any error the identity is returned, never partial data.
    static HmdMatrix34_t matrixProperty(TrackedDeviceIndex_t index, ETrackedDeviceProperty prop,
                                        ETrackedPropertyError* e) {
        PropertyTypeTag_t tag = k_unInvalidPropertyTag;
        std::string bytes;
        ETrackedPropertyError error = readProperty(index, prop, tag, bytes);
        if (error == TrackedProp_Success && (tag != k_unHmdMatrix34PropertyTag || bytes.size() != sizeof(HmdMatrix34_t)))
            error = TrackedProp_WrongDataType;
        HmdMatrix34_t m = identity34();
        if (error == TrackedProp_Success) std::memcpy(&m, bytes.data(), sizeof m);
        if (e) *e = error;
        return m;
    }

    // The device's class and connection as vrsim has them; nothing without a session.
    static void deviceState(TrackedDeviceIndex_t index, std::uint32_t& deviceClass, bool& connected) {
        std::lock_guard lock(sessionMutex);
        std::string reply;
        // On failure deviceClass and connected keep the caller's starting values (Invalid and
        // false).
        if (!ask("DEVICE " + std::to_string(index), reply)) return;
        // "OK <class> <0|1>"
        long long cls = 0;
        const std::string_view text(reply);
        const auto space = text.rfind(' ');
        // For "OK 2 1" the last space splits the reply, the class 2 is read from between "OK " and
        // that space, and only a "1" after it means connected. The check space <= 3 rejects "OK
        // 1", which has no class field.
        if (text.rfind("OK ", 0) != 0 || space <= 3 || !parseInt(text.substr(3, space - 3), cls)) return;
        deviceClass = static_cast<std::uint32_t>(cls);
        connected = text.substr(space + 1) == "1";
    }

    // A property's type tag and bytes, or the error for it.
    static ETrackedPropertyError readProperty(TrackedDeviceIndex_t index, ETrackedDeviceProperty prop,
                                              PropertyTypeTag_t& tag, std::string& bytes) {
        // Each property read is one PROP request under the session lock. Callers must not already
        // hold the lock, because std::mutex is not recursive.
        std::lock_guard lock(sessionMutex);
        std::string reply;
        // No session, or a connection that cannot be reopened, gives CouldNotContactServer.
        if (!ask("PROP " + std::to_string(index) + " " + std::to_string(static_cast<int>(prop)), reply))
            return TrackedProp_CouldNotContactServer;
        const std::string_view text(reply);
        long long number = 0;
        // An ERR reply carries vrsim's property error code, which is cast straight to the enum; a
        // non-numeric code becomes IPCReadFailure.
        if (text.rfind("ERR ", 0) == 0)
            return parseInt(text.substr(4), number) ? static_cast<ETrackedPropertyError>(number) : TrackedProp_IPCReadFailure;
        // "OK <tag> <hex>"
        const auto space = text.find(' ', 3);
        // The search starts at 3 so the space after OK is skipped. For "OK 5 0a0b" the tag is 5
        // and the hex part is "0a0b".
        if (text.rfind("OK ", 0) != 0 || space == std::string_view::npos || !parseInt(text.substr(3, space - 3), number))
            return TrackedProp_IPCReadFailure;
        tag = static_cast<PropertyTypeTag_t>(number);
        const std::string_view hex = text.substr(space + 1);
        // Hex digits must come in pairs: an odd count is a protocol error. An empty hex part
        // yields zero bytes and success.
        if (hex.size() % 2 != 0) return TrackedProp_IPCReadFailure;
        bytes.clear();
        // Each pair of digits gives one byte, so "0a0b" becomes bytes 10 and 11. One non-hex digit
        // fails the whole read.
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            unsigned value = 0;
            const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
            if (ec != std::errc() || end != hex.data() + i + 2) return TrackedProp_IPCReadFailure;
            bytes.push_back(static_cast<char>(value));
        }
        return TrackedProp_Success;
    }

    // The reply's tag must be the wanted one and its length exactly sizeof(T), or the result is
    // WrongDataType. On any error a value-initialised T (false or 0) is returned.
    template <typename T>
    static T scalarProperty(TrackedDeviceIndex_t index, ETrackedDeviceProperty prop, PropertyTypeTag_t wanted,
                            ETrackedPropertyError* e) {
        PropertyTypeTag_t tag = k_unInvalidPropertyTag;
        std::string bytes;
        ETrackedPropertyError error = readProperty(index, prop, tag, bytes);
        if (error == TrackedProp_Success && (tag != wanted || bytes.size() != sizeof(T))) error = TrackedProp_WrongDataType;
        T value{};
        if (error == TrackedProp_Success) std::memcpy(&value, bytes.data(), sizeof value);
        if (e) *e = error;
        return value;
    }
    // A reply outside the protocol: the stream can no longer be trusted.
    static bool dropConnection() {
        // Closing the connection makes the next liveSession call reconnect and say HELLO again,
        // instead of reading more lines from an out-of-step stream. The caller already holds the
        // session lock.
        if (session) session->connection.close();
        return false;
    }
};


// The single IVRSystem returned by interfaceFor. It keeps no state of its own; everything it
// reports comes through the shared session.
System systemInstance;

// The entry interface: Init and Cleanup manage the shared session, and GetGenericInterface returns
// the System and Overlay singletons by version string.
class ClientCore final : public IVRClientCore {
public:
    // The first Init creates the session and keeps it only if HELLO succeeds. Later Inits reuse it
    // and keep the first caller's application type, even when they pass a different one.
    EVRInitError Init(EVRApplicationType eApplicationType, const char*) override {
        std::lock_guard lock(sessionMutex);
        if (session) {
            // Another user of this process joins; the session is opened again when it was lost.
            if (session->connection.isOpen()) return VRInitError_None;
            return openSession(*session, session->applicationType);
        }
        // The session is published only after openSession succeeds, so a failed Init leaves
        // session null and the next Init starts over.
        auto fresh = new Session;
        const EVRInitError error = openSession(*fresh, eApplicationType);
        if (error != VRInitError_None) {
            delete fresh;
            return error;
        }
        // The type is stored only after a successful open, and liveSession uses it for every later
        // reconnect.
        fresh->applicationType = eApplicationType;
        session = fresh;
        return VRInitError_None;
    }

    // A single Cleanup ends the session for every user in the process. BYE is sent only if the
    // connection is open, and its reply is not checked.
    void Cleanup() override {
        std::lock_guard lock(sessionMutex);
        if (!session) return;
        std::string reply;
        if (session->connection.isOpen()) session->connection.request("BYE", reply);
        delete session;
        session = nullptr;
    }

    // Uses the same lookup as GetGenericInterface but returns only the error: None for a version
    // this library serves, InterfaceNotFound for anything else.
    EVRInitError IsInterfaceVersionValid(const char* version) override {
        EVRInitError error = VRInitError_None;
        interfaceFor(version, error);
        return error;
    }

    void* GetGenericInterface(const char* version, EVRInitError* peError) override {
        EVRInitError error = VRInitError_None;
        void* result = interfaceFor(version, error);
        if (peError) *peError = error;
        return result;
    }

    // Asks on the session when there is one. If that fails, a separate connection is tried while
    // the session lock is still held; only "OK 1" means present.
    bool BIsHmdPresent() override {
        std::lock_guard lock(sessionMutex);
        std::string reply;
        if (ask("HMD", reply)) return reply == "OK 1";
        // Without a session of our own, ask on a short-lived connection.
        RuntimeConnection probe;
        if (probe.open() != RuntimeConnection::OpenResult::Ok || !probe.request("HMD", reply)) return false;
        return reply == "OK 1";
    }

    const char* GetEnglishStringForHmdError(EVRInitError error) override { return initErrorText(error, false); }
    const char* GetIDForVRInitError(EVRInitError error) override { return initErrorText(error, true); }

private:
    // Only the exact IVRSystem_Version and IVROverlay_Version strings match, and a null version is
    // treated as empty. error is written only on failure, so callers must start it at None.
    static void* interfaceFor(const char* version, EVRInitError& error) {
        const std::string_view name(version ? version : "");
        if (name == IVRSystem_Version) return static_cast<IVRSystem*>(&systemInstance);
        if (name == IVROverlay_Version) return &vrsim_client::overlay();
        error = VRInitError_Init_InterfaceNotFound;
        return nullptr;
    }
};

// The single core instance, handed out by VRClientCoreFactory.
ClientCore coreInstance;

}  // namespace

}  // namespace vr

#ifdef _WIN32
// C linkage with exported, default visibility lets the loader find VRClientCoreFactory by its
// plain name on either platform.
#define VRCLIENT_EXPORT extern "C" __declspec(dllexport)
#else
#define VRCLIENT_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Only the exact IVRClientCore version gets the core. Any other name, or null, gives
// InterfaceNotFound and null, and pReturnCode is written only when given.
VRCLIENT_EXPORT void* VRClientCoreFactory(const char* pInterfaceName, int* pReturnCode) {
    if (pInterfaceName && std::string_view(pInterfaceName) == vr::IVRClientCore_Version) {
        if (pReturnCode) *pReturnCode = vr::VRInitError_None;
        return static_cast<vr::IVRClientCore*>(&vr::coreInstance);
    }
    if (pReturnCode) *pReturnCode = vr::VRInitError_Init_InterfaceNotFound;
    return nullptr;
}
