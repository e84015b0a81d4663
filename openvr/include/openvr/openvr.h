#pragma once
// Client side of the VR runtime API, as far as the desktop program uses it.
// Our own declarations: the names and interface versions match the runtime's, the
// implementation (libsorbel_openvr_client) talks to vrsim over a local socket.

#include <cstdint>

namespace vr {

enum EVRInitError : std::int32_t {
    VRInitError_None = 0,
    VRInitError_Unknown = 1,
    VRInitError_Init_InstallationNotFound = 100,
    VRInitError_Init_InterfaceNotFound = 105,
    VRInitError_Init_HmdNotFound = 108,
    VRInitError_Init_NoServerForBackgroundApp = 121,
    VRInitError_IPC_ServerInitFailed = 300,
    VRInitError_IPC_ConnectFailed = 301,
};

enum EVRApplicationType : std::int32_t {
    VRApplication_Other = 0,
    VRApplication_Scene = 1,
    VRApplication_Overlay = 2,
    VRApplication_Background = 3,
};

enum EVREventType : std::uint32_t {
    VREvent_None = 0,
    VREvent_ButtonPress = 200,
    VREvent_ButtonUnpress = 201,
    VREvent_DashboardActivated = 502,
    VREvent_DashboardDeactivated = 503,
    VREvent_Quit = 700,
};

typedef std::uint32_t TrackedDeviceIndex_t;

// 64 bytes, like the runtime's event record.
struct VREvent_t {
    std::uint32_t eventType;
    TrackedDeviceIndex_t trackedDeviceIndex;
    float eventAgeSeconds;
    std::uint8_t data[52];
};
static_assert(sizeof(VREvent_t) == 64);

class IVRSystem {
public:
    // Takes the next queued event; false when the queue is empty.
    virtual bool PollNextEvent(VREvent_t* pEvent, std::uint32_t uncbVREvent) = 0;

protected:
    virtual ~IVRSystem() = default;
};
static const char* const IVRSystem_Version = "IVRSystem_023";

class IVROverlay {
public:
    virtual bool IsDashboardVisible() = 0;
    virtual void ShowDashboard(const char* pchOverlayToShow) = 0;

protected:
    virtual ~IVROverlay() = default;
};
static const char* const IVROverlay_Version = "IVROverlay_028";

// True when the runtime is registered for this user.
bool VR_IsRuntimeInstalled();
// True when a running runtime reports a headset.
bool VR_IsHmdPresent();

// Connects to the running runtime. Calls are counted: every successful VR_Init needs one
// VR_Shutdown, and the connection closes with the last one, so two users in one process
// do not cut each other off.
IVRSystem* VR_Init(EVRInitError* peError, EVRApplicationType eApplicationType, const char* pStartupInfo = nullptr);
void VR_Shutdown();

// An interface of the current connection by version string; null (and an error) when unknown.
void* VR_GetGenericInterface(const char* pchInterfaceVersion, EVRInitError* peError);
bool VR_IsInterfaceVersionValid(const char* pchInterfaceVersion);

const char* VR_GetVRInitErrorAsEnglishDescription(EVRInitError error);

}  // namespace vr
