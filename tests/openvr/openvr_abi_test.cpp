// The client interfaces' table layout: every method must sit in the slot the runtime's client
// library puts it in, or a call lands in another method.

#include <openvr/openvr.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "openvr/client/client_core.h"

namespace {

// The table slot of a virtual member function, from its pointer-to-member (Itanium C++ ABI:
// one plus the byte offset into the table); -1 for a non-virtual one.
template <typename Member>
long slotOf(Member member) {
    // Two words: a function address or table offset, then the adjustment to this.
    struct Representation {
        std::uintptr_t pointer;
        std::ptrdiff_t adjustment;
    };
    // Stops the build where a member pointer has another size, since the decoding below assumes
    // this layout.
    static_assert(sizeof(Member) == sizeof(Representation));
    Representation r;
    // Copied byte for byte, since a member pointer cannot be cast to integers.
    std::memcpy(&r, &member, sizeof r);
    // An even value is the address of a non-virtual function, so there is no slot.
    if ((r.pointer & 1) == 0) return -1;
    // With 8-byte pointers, slot 3 has byte offset 24 and is stored as 25; (25 - 1) / 8 gives 3.
    return static_cast<long>((r.pointer - 1) / sizeof(void*));
}

// The method name labels a failure; expected is the runtime's slot, actual the one measured here.
struct Slot {
    const char* method;
    long expected;
    long actual;
};

// #Method turns the method's name into the label; slotOf runs where the list is built.
#define SLOT(Interface, number, Method) Slot{#Method, number, slotOf(&vr::Interface::Method)}
// A slot that returns a struct: on Windows its slot is the "...Into" declaration MSVC's caller
// fits (openvr/detail/struct_return.h).
#if VR_STRUCT_RETURN_SPELLED_OUT
#define STRUCT_SLOT(Interface, number, Method) SLOT(Interface, number, Method##Into)
#else
// Without the spelled-out form the method itself holds the slot.
#define STRUCT_SLOT(Interface, number, Method) SLOT(Interface, number, Method)
#endif

void expectSlots(const std::vector<Slot>& slots) {
    // Each mismatch fails on its own with the method's name, so one run lists every wrong slot.
    for (const auto& slot : slots) EXPECT_EQ(slot.actual, slot.expected) << slot.method;
}

// Slots 0 to 46 run without gaps; adding, removing or moving a virtual method in the header shifts
// every slot after it and fails from there on.
TEST(OpenVRAbiTest, SystemMethodsSitInTheRuntimesSlots) {
    expectSlots({
        SLOT(IVRSystem, 0, GetRecommendedRenderTargetSize),
        STRUCT_SLOT(IVRSystem, 1, GetProjectionMatrix),
        SLOT(IVRSystem, 2, GetProjectionRaw),
        SLOT(IVRSystem, 3, ComputeDistortion),
        STRUCT_SLOT(IVRSystem, 4, GetEyeToHeadTransform),
        SLOT(IVRSystem, 5, GetTimeSinceLastVsync),
        SLOT(IVRSystem, 6, GetD3D9AdapterIndex),
        SLOT(IVRSystem, 7, GetDXGIOutputInfo),
        SLOT(IVRSystem, 8, GetOutputDevice),
        SLOT(IVRSystem, 9, IsDisplayOnDesktop),
        SLOT(IVRSystem, 10, SetDisplayVisibility),
        SLOT(IVRSystem, 11, GetDeviceToAbsoluteTrackingPose),
        STRUCT_SLOT(IVRSystem, 12, GetSeatedZeroPoseToStandingAbsoluteTrackingPose),
        STRUCT_SLOT(IVRSystem, 13, GetRawZeroPoseToStandingAbsoluteTrackingPose),
        SLOT(IVRSystem, 14, GetSortedTrackedDeviceIndicesOfClass),
        SLOT(IVRSystem, 15, GetTrackedDeviceActivityLevel),
        SLOT(IVRSystem, 16, ApplyTransform),
        SLOT(IVRSystem, 17, GetTrackedDeviceIndexForControllerRole),
        SLOT(IVRSystem, 18, GetControllerRoleForTrackedDeviceIndex),
        SLOT(IVRSystem, 19, GetTrackedDeviceClass),
        SLOT(IVRSystem, 20, IsTrackedDeviceConnected),
        SLOT(IVRSystem, 21, GetBoolTrackedDeviceProperty),
        SLOT(IVRSystem, 22, GetFloatTrackedDeviceProperty),
        SLOT(IVRSystem, 23, GetInt32TrackedDeviceProperty),
        SLOT(IVRSystem, 24, GetUint64TrackedDeviceProperty),
        STRUCT_SLOT(IVRSystem, 25, GetMatrix34TrackedDeviceProperty),
        SLOT(IVRSystem, 26, GetArrayTrackedDeviceProperty),
        SLOT(IVRSystem, 27, GetStringTrackedDeviceProperty),
        SLOT(IVRSystem, 28, GetPropErrorNameFromEnum),
        SLOT(IVRSystem, 29, PollNextEvent),
        SLOT(IVRSystem, 30, PollNextEventWithPose),
        SLOT(IVRSystem, 31, PollNextEventWithPoseAndOverlays),
        SLOT(IVRSystem, 32, GetEventTypeNameFromEnum),
        STRUCT_SLOT(IVRSystem, 33, GetHiddenAreaMesh),
        SLOT(IVRSystem, 34, GetControllerState),
        SLOT(IVRSystem, 35, GetControllerStateWithPose),
        SLOT(IVRSystem, 36, TriggerHapticPulse),
        SLOT(IVRSystem, 37, GetButtonIdNameFromEnum),
        SLOT(IVRSystem, 38, GetControllerAxisTypeNameFromEnum),
        SLOT(IVRSystem, 39, IsInputAvailable),
        SLOT(IVRSystem, 40, IsSteamVRDrawingControllers),
        SLOT(IVRSystem, 41, ShouldApplicationPause),
        SLOT(IVRSystem, 42, ShouldApplicationReduceRenderingWork),
        SLOT(IVRSystem, 43, PerformFirmwareUpdate),
        SLOT(IVRSystem, 44, AcknowledgeQuit_Exiting),
        SLOT(IVRSystem, 45, GetAppContainerFilePaths),
        SLOT(IVRSystem, 46, GetRuntimeVersion),
    });
}

// Slots 0 to 81, in the same unbroken order.
TEST(OpenVRAbiTest, OverlayMethodsSitInTheRuntimesSlots) {
    expectSlots({
        SLOT(IVROverlay, 0, FindOverlay),
        SLOT(IVROverlay, 1, CreateOverlay),
        SLOT(IVROverlay, 2, CreateSubviewOverlay),
        SLOT(IVROverlay, 3, DestroyOverlay),
        SLOT(IVROverlay, 4, GetOverlayKey),
        SLOT(IVROverlay, 5, GetOverlayName),
        SLOT(IVROverlay, 6, SetOverlayName),
        SLOT(IVROverlay, 7, GetOverlayImageData),
        SLOT(IVROverlay, 8, GetOverlayErrorNameFromEnum),
        SLOT(IVROverlay, 9, SetOverlayRenderingPid),
        SLOT(IVROverlay, 10, GetOverlayRenderingPid),
        SLOT(IVROverlay, 11, SetOverlayFlag),
        SLOT(IVROverlay, 12, GetOverlayFlag),
        SLOT(IVROverlay, 13, GetOverlayFlags),
        SLOT(IVROverlay, 14, SetOverlayColor),
        SLOT(IVROverlay, 15, GetOverlayColor),
        SLOT(IVROverlay, 16, SetOverlayAlpha),
        SLOT(IVROverlay, 17, GetOverlayAlpha),
        SLOT(IVROverlay, 18, SetOverlayTexelAspect),
        SLOT(IVROverlay, 19, GetOverlayTexelAspect),
        SLOT(IVROverlay, 20, SetOverlaySortOrder),
        SLOT(IVROverlay, 21, GetOverlaySortOrder),
        SLOT(IVROverlay, 22, SetOverlayWidthInMeters),
        SLOT(IVROverlay, 23, GetOverlayWidthInMeters),
        SLOT(IVROverlay, 24, SetOverlayCurvature),
        SLOT(IVROverlay, 25, GetOverlayCurvature),
        SLOT(IVROverlay, 26, SetOverlayPreCurvePitch),
        SLOT(IVROverlay, 27, GetOverlayPreCurvePitch),
        SLOT(IVROverlay, 28, SetOverlayTextureColorSpace),
        SLOT(IVROverlay, 29, GetOverlayTextureColorSpace),
        SLOT(IVROverlay, 30, SetOverlayTextureBounds),
        SLOT(IVROverlay, 31, GetOverlayTextureBounds),
        SLOT(IVROverlay, 32, GetOverlayTransformType),
        SLOT(IVROverlay, 33, SetOverlayTransformAbsolute),
        SLOT(IVROverlay, 34, GetOverlayTransformAbsolute),
        SLOT(IVROverlay, 35, SetOverlayTransformTrackedDeviceRelative),
        SLOT(IVROverlay, 36, GetOverlayTransformTrackedDeviceRelative),
        SLOT(IVROverlay, 37, SetOverlayTransformTrackedDeviceComponent),
        SLOT(IVROverlay, 38, GetOverlayTransformTrackedDeviceComponent),
        SLOT(IVROverlay, 39, SetOverlayTransformCursor),
        SLOT(IVROverlay, 40, GetOverlayTransformCursor),
        SLOT(IVROverlay, 41, SetOverlayTransformProjection),
        SLOT(IVROverlay, 42, SetSubviewPosition),
        SLOT(IVROverlay, 43, ShowOverlay),
        SLOT(IVROverlay, 44, HideOverlay),
        SLOT(IVROverlay, 45, IsOverlayVisible),
        SLOT(IVROverlay, 46, GetTransformForOverlayCoordinates),
        SLOT(IVROverlay, 47, WaitFrameSync),
        SLOT(IVROverlay, 48, PollNextOverlayEvent),
        SLOT(IVROverlay, 49, GetOverlayInputMethod),
        SLOT(IVROverlay, 50, SetOverlayInputMethod),
        SLOT(IVROverlay, 51, GetOverlayMouseScale),
        SLOT(IVROverlay, 52, SetOverlayMouseScale),
        SLOT(IVROverlay, 53, ComputeOverlayIntersection),
        SLOT(IVROverlay, 54, IsHoverTargetOverlay),
        SLOT(IVROverlay, 55, SetOverlayIntersectionMask),
        SLOT(IVROverlay, 56, TriggerLaserMouseHapticVibration),
        SLOT(IVROverlay, 57, SetOverlayCursor),
        SLOT(IVROverlay, 58, SetOverlayCursorPositionOverride),
        SLOT(IVROverlay, 59, ClearOverlayCursorPositionOverride),
        SLOT(IVROverlay, 60, SetOverlayTexture),
        SLOT(IVROverlay, 61, ClearOverlayTexture),
        SLOT(IVROverlay, 62, SetOverlayRaw),
        SLOT(IVROverlay, 63, SetOverlayFromFile),
        SLOT(IVROverlay, 64, GetOverlayTexture),
        SLOT(IVROverlay, 65, ReleaseNativeOverlayHandle),
        SLOT(IVROverlay, 66, GetOverlayTextureSize),
        SLOT(IVROverlay, 67, CreateDashboardOverlay),
        SLOT(IVROverlay, 68, IsDashboardVisible),
        SLOT(IVROverlay, 69, IsActiveDashboardOverlay),
        SLOT(IVROverlay, 70, SetDashboardOverlaySceneProcess),
        SLOT(IVROverlay, 71, GetDashboardOverlaySceneProcess),
        SLOT(IVROverlay, 72, ShowDashboard),
        SLOT(IVROverlay, 73, GetPrimaryDashboardDevice),
        SLOT(IVROverlay, 74, ShowKeyboard),
        SLOT(IVROverlay, 75, ShowKeyboardForOverlay),
        SLOT(IVROverlay, 76, GetKeyboardText),
        SLOT(IVROverlay, 77, HideKeyboard),
        SLOT(IVROverlay, 78, SetKeyboardTransformAbsolute),
        SLOT(IVROverlay, 79, SetKeyboardPositionForOverlay),
        SLOT(IVROverlay, 80, ShowMessageOverlay),
        SLOT(IVROverlay, 81, CloseMessageOverlay),
    });
}

// The client core's seven methods, slots 0 to 6.
TEST(OpenVRAbiTest, ClientCoreMethodsSitInTheRuntimesSlots) {
    expectSlots({
        SLOT(IVRClientCore, 0, Init),
        SLOT(IVRClientCore, 1, Cleanup),
        SLOT(IVRClientCore, 2, IsInterfaceVersionValid),
        SLOT(IVRClientCore, 3, GetGenericInterface),
        SLOT(IVRClientCore, 4, BIsHmdPresent),
        SLOT(IVRClientCore, 5, GetEnglishStringForHmdError),
        SLOT(IVRClientCore, 6, GetIDForVRInitError),
    });
}

// The methods a program calls, with the runtime's parameter and return types.
static_assert(std::is_same_v<decltype(&vr::IVRSystem::PollNextEvent), bool (vr::IVRSystem::*)(vr::VREvent_t*, std::uint32_t)>);
// A slot check alone misses a changed parameter or return type; these compare the whole
// member-pointer type.
static_assert(std::is_same_v<decltype(&vr::IVROverlay::IsDashboardVisible), bool (vr::IVROverlay::*)()>);
static_assert(std::is_same_v<decltype(&vr::IVROverlay::ShowDashboard), void (vr::IVROverlay::*)(const char*)>);
// Plain functions, compared by their full function-pointer type.
static_assert(std::is_same_v<decltype(&vr::VR_InitInternal2),
                             std::uint32_t (*)(vr::EVRInitError*, vr::EVRApplicationType, const char*)>);
static_assert(std::is_same_v<decltype(&vr::VR_GetGenericInterface), void* (*)(const char*, vr::EVRInitError*)>);
// No virtual destructor: the table holds the methods only.
static_assert(!std::has_virtual_destructor_v<vr::IVRSystem> && !std::has_virtual_destructor_v<vr::IVROverlay> &&
              !std::has_virtual_destructor_v<vr::IVRClientCore>);
// The size of one pointer: the interfaces hold the table pointer and no data members.
static_assert(sizeof(vr::IVRSystem) == sizeof(void*) && sizeof(vr::IVROverlay) == sizeof(void*));

// Programs built against the runtime pass and compare these numbers directly, so each enumerator
// must keep its value.
TEST(OpenVRAbiTest, InitErrorsAndEventTypesKeepTheRuntimesNumbers) {
    struct Value {
        long actual;
        long expected;
    };
    // Enumerators of several types are brought to long so that one table can hold them all.
    const Value values[] = {
        {vr::VRInitError_Init_InstallationNotFound, 100}, {vr::VRInitError_Init_InstallationCorrupt, 101},
        {vr::VRInitError_Init_VRClientDLLNotFound, 102},  {vr::VRInitError_Init_FactoryNotFound, 104},
        {vr::VRInitError_Init_InterfaceNotFound, 105},    {vr::VRInitError_Init_NotInitialized, 109},
        {vr::VRInitError_Init_PathRegistryNotFound, 110}, {vr::VRApplication_Background, 3},
        {vr::VREvent_ButtonPress, 200},                   {vr::VREvent_DashboardActivated, 502},
        {vr::VREvent_DashboardDeactivated, 503},          {vr::VREvent_Quit, 700},
        {vr::TrackedProp_InvalidContainer, 15},           {vr::TrackedProp_IPCReadFailure, 13},
    };
    // Each entry is checked on its own; a failure shows both numbers but not the name.
    for (const auto& value : values) EXPECT_EQ(value.actual, value.expected);
}

}  // namespace
