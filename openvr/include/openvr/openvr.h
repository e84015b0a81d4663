#pragma once
// Client side of the VR runtime API: the interfaces a desktop program calls, laid out slot for
// slot as the runtime's client library hands them out, and the C functions that library
// exports. Any libopenvr_api.so will do: ours (openvr/client) or the runtime's own.
// Methods nothing here calls still take their place with their real signature: a caller
// reaches every later method by its position in the table.

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && defined(SORBEL_OPENVR_API_BUILD)
#define SORBEL_VR_EXPORT extern "C" __declspec(dllexport)
#elif defined(_WIN32)
#define SORBEL_VR_EXPORT extern "C" __declspec(dllimport)
#else
#define SORBEL_VR_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#include <openvr/detail/client_interfaces.h>
#include <openvr/detail/client_types.h>

namespace vr {

// The client library's exports. VR_Init and VR_Shutdown below are inline over them, so a
// program works with whichever libopenvr_api.so it finds.
SORBEL_VR_EXPORT std::uint32_t VR_InitInternal2(EVRInitError* peError, EVRApplicationType eApplicationType,
                                                const char* pStartupInfo);
SORBEL_VR_EXPORT void VR_ShutdownInternal();
SORBEL_VR_EXPORT bool VR_IsHmdPresent();
SORBEL_VR_EXPORT bool VR_IsRuntimeInstalled();
SORBEL_VR_EXPORT bool VR_GetRuntimePath(char* pchPathBuffer, std::uint32_t unBufferSize, std::uint32_t* punRequiredBufferSize);
SORBEL_VR_EXPORT const char* VR_GetVRInitErrorAsSymbol(EVRInitError error);
SORBEL_VR_EXPORT const char* VR_GetVRInitErrorAsEnglishDescription(EVRInitError error);
SORBEL_VR_EXPORT void* VR_GetGenericInterface(const char* pchInterfaceVersion, EVRInitError* peError);
SORBEL_VR_EXPORT bool VR_IsInterfaceVersionValid(const char* pchInterfaceVersion);
SORBEL_VR_EXPORT std::uint32_t VR_GetInitToken();

namespace client_detail {

// Interfaces fetched since the last init; a new init token means they must be fetched again.
struct Interfaces {
    std::uint32_t token = 0;
    IVRSystem* system = nullptr;
    IVROverlay* overlay = nullptr;
};

inline Interfaces& interfaces() {
    static Interfaces cached;
    if (cached.token != VR_GetInitToken()) cached = Interfaces{VR_GetInitToken(), nullptr, nullptr};
    return cached;
}

}  // namespace client_detail

// Starts a session with the runtime; null and the reason in *peError when there is none.
// Every successful VR_Init is paired with one VR_Shutdown.
inline IVRSystem* VR_Init(EVRInitError* peError, EVRApplicationType eApplicationType,
                          const char* pStartupInfo = nullptr) {
    EVRInitError error = VRInitError_None;
    VR_InitInternal2(&error, eApplicationType, pStartupInfo);
    IVRSystem* system = nullptr;
    if (error == VRInitError_None) {
        if (VR_IsInterfaceVersionValid(IVRSystem_Version)) {
            system = static_cast<IVRSystem*>(VR_GetGenericInterface(IVRSystem_Version, &error));
            if (!system && error == VRInitError_None) error = VRInitError_Init_InterfaceNotFound;
        } else {
            error = VRInitError_Init_InterfaceNotFound;
        }
        if (!system) VR_ShutdownInternal();
    }
    if (peError) *peError = error;
    return system;
}

inline void VR_Shutdown() { VR_ShutdownInternal(); }

inline IVRSystem* VRSystem() {
    auto& cached = client_detail::interfaces();
    EVRInitError error = VRInitError_None;
    if (!cached.system) cached.system = static_cast<IVRSystem*>(VR_GetGenericInterface(IVRSystem_Version, &error));
    return cached.system;
}

inline IVROverlay* VROverlay() {
    auto& cached = client_detail::interfaces();
    EVRInitError error = VRInitError_None;
    if (!cached.overlay) cached.overlay = static_cast<IVROverlay*>(VR_GetGenericInterface(IVROverlay_Version, &error));
    return cached.overlay;
}

}  // namespace vr
