/*
 * Declares the client side's handles, sentinel constants, enumerations and plain records, and
 * checks their binary layout with static_assert, so a compiler or ABI that lays a record out
 * differently fails the build instead of misreading shared memory. The records nest: poses are
 * built from matrices and vectors, each event carries a 48-byte payload union, and the
 * intersection mask carries a type field saying which union member is live. Event and
 * controller-state records change packing by platform, so their sizes and offsets differ between
 * Windows and other systems.
 */
#pragma once
// Part of <openvr/openvr.h>, which is the header to include: the client side's types,
// enumerations and records, with the layouts the runtime gives them.

#include <cstddef>
#include <cstdint>

#include <openvr/detail/tracked_device_property.h>

namespace vr {

// Index of a tracked device: k_unTrackedDeviceIndex_Hmd is 0, an array sized by
// k_unMaxTrackedDeviceCount covers indices 0 to 63, and the all-ones value
// k_unTrackedDeviceIndexInvalid marks no device.
typedef std::uint32_t TrackedDeviceIndex_t;
// Zero, k_ulOverlayHandleInvalid, is the overlay handle that names no overlay.
typedef std::uint64_t VROverlayHandle_t;
typedef std::uint32_t PropertyTypeTag_t;

// The tag says how the bytes of a property buffer are read; zero marks no type, and the numbers
// jump from 5 to 20, so code must match tags by value instead of assuming a dense range.
static const PropertyTypeTag_t k_unInvalidPropertyTag = 0;
static const PropertyTypeTag_t k_unFloatPropertyTag = 1;
static const PropertyTypeTag_t k_unInt32PropertyTag = 2;
static const PropertyTypeTag_t k_unUint64PropertyTag = 3;
static const PropertyTypeTag_t k_unBoolPropertyTag = 4;
static const PropertyTypeTag_t k_unStringPropertyTag = 5;
static const PropertyTypeTag_t k_unHmdMatrix34PropertyTag = 20;

static const TrackedDeviceIndex_t k_unTrackedDeviceIndex_Hmd = 0;
static const std::uint32_t k_unMaxTrackedDeviceCount = 64;
static const TrackedDeviceIndex_t k_unTrackedDeviceIndexInvalid = 0xFFFFFFFF;
static const VROverlayHandle_t k_ulOverlayHandleInvalid = 0;

// Every member has an explicit number with gaps between groups, and zero means success; a new
// member must take its given value, not the next free one.
enum EVRInitError {
    VRInitError_None = 0,
    VRInitError_Unknown = 1,
    VRInitError_Init_InstallationNotFound = 100,
    VRInitError_Init_InstallationCorrupt = 101,
    VRInitError_Init_VRClientDLLNotFound = 102,
    VRInitError_Init_FileNotFound = 103,
    VRInitError_Init_FactoryNotFound = 104,
    VRInitError_Init_InterfaceNotFound = 105,
    VRInitError_Init_InvalidInterface = 106,
    VRInitError_Init_UserConfigDirectoryInvalid = 107,
    VRInitError_Init_HmdNotFound = 108,
    VRInitError_Init_NotInitialized = 109,
    VRInitError_Init_PathRegistryNotFound = 110,
    VRInitError_Init_NoServerForBackgroundApp = 121,
    VRInitError_IPC_ServerInitFailed = 300,
    VRInitError_IPC_ConnectFailed = 301,
    VRInitError_IPC_CompositorConnectFailed = 304,
};

enum EVRApplicationType {
    VRApplication_Other = 0,
    VRApplication_Scene = 1,
    VRApplication_Overlay = 2,
    VRApplication_Background = 3,
    VRApplication_Utility = 4,
};

// VREvent_t keeps the type as a plain uint32_t in eventType, so code reading an event compares
// that field against these values.
enum EVREventType {
    VREvent_None = 0,
    VREvent_TrackedDeviceActivated = 100,
    VREvent_TrackedDeviceDeactivated = 101,
    VREvent_EnterStandbyMode = 106,
    VREvent_LeaveStandbyMode = 107,
    VREvent_ButtonPress = 200,
    VREvent_ButtonUnpress = 201,
    VREvent_DashboardActivated = 502,
    VREvent_DashboardDeactivated = 503,
    VREvent_Quit = 700,
};

enum EVREye { Eye_Left = 0, Eye_Right = 1 };
// TextureType_Invalid is -1, so this enumeration needs a signed underlying type; Texture_t's
// untyped handle is read according to which of these values eType holds.
enum ETextureType { TextureType_Invalid = -1, TextureType_OpenGL = 1, TextureType_Vulkan = 2 };
enum EColorSpace { ColorSpace_Auto = 0, ColorSpace_Gamma = 1, ColorSpace_Linear = 2 };
// Stored in TrackedDevicePose_t; the 80-byte size check on that record counts this field as four
// bytes.
enum ETrackingResult { TrackingResult_Uninitialized = 1, TrackingResult_Running_OK = 200 };
enum ETrackingUniverseOrigin {
    TrackingUniverseSeated = 0,
    TrackingUniverseStanding = 1,
    TrackingUniverseRawAndUncalibrated = 2,
};
enum ETrackedDeviceClass {
    TrackedDeviceClass_Invalid = 0,
    TrackedDeviceClass_HMD = 1,
    TrackedDeviceClass_Controller = 2,
    TrackedDeviceClass_GenericTracker = 3,
    TrackedDeviceClass_TrackingReference = 4,
    TrackedDeviceClass_DisplayRedirect = 5,
};
enum ETrackedControllerRole {
    TrackedControllerRole_Invalid = 0,
    TrackedControllerRole_LeftHand = 1,
    TrackedControllerRole_RightHand = 2,
};
enum EDeviceActivityLevel { k_EDeviceActivityLevel_Unknown = -1, k_EDeviceActivityLevel_Idle = 0 };
enum ETrackedPropertyError {
    TrackedProp_Success = 0,
    TrackedProp_WrongDataType = 1,
    TrackedProp_WrongDeviceClass = 2,
    TrackedProp_BufferTooSmall = 3,
    TrackedProp_UnknownProperty = 4,
    TrackedProp_InvalidDevice = 5,
    TrackedProp_CouldNotContactServer = 6,
    TrackedProp_ValueNotProvidedByDevice = 7,
    TrackedProp_StringExceedsMaximumLength = 8,
    TrackedProp_NotYetAvailable = 9,
    TrackedProp_PermissionDenied = 10,
    TrackedProp_InvalidOperation = 11,
    TrackedProp_CannotWriteToWildcards = 12,
    TrackedProp_IPCReadFailure = 13,
    TrackedProp_OutOfMemory = 14,
    TrackedProp_InvalidContainer = 15,
};
enum EHiddenAreaMeshType { k_eHiddenAreaMesh_Standard = 0 };
enum EVRButtonId { k_EButton_System = 0 };
enum EVRControllerAxisType { k_eControllerAxis_None = 0 };
enum EVRFirmwareError { VRFirmwareError_None = 0, VRFirmwareError_Success = 1, VRFirmwareError_Fail = 2 };

enum EVROverlayError {
    VROverlayError_None = 0,
    VROverlayError_UnknownOverlay = 10,
    VROverlayError_InvalidHandle = 11,
    VROverlayError_PermissionDenied = 12,
    VROverlayError_InvalidParameter = 20,
    VROverlayError_RequestFailed = 23,
};
enum VROverlayFlags { VROverlayFlags_None = 0 };
enum VROverlayTransformType { VROverlayTransform_Invalid = -1, VROverlayTransform_Absolute = 0 };
enum VROverlayInputMethod { VROverlayInputMethod_None = 0, VROverlayInputMethod_Mouse = 1 };
enum EGamepadTextInputMode { k_EGamepadTextInputModeNormal = 0 };
enum EGamepadTextInputLineMode { k_EGamepadTextInputLineModeSingleLine = 0 };
enum VRMessageOverlayResponse { VRMessageOverlayResponse_ButtonPress_0 = 0 };
enum EVROverlayIntersectionMaskPrimitiveType { OverlayIntersectionPrimitiveType_Rectangle = 0 };

// Three rows of four floats, 48 bytes with alignment 4; TrackedDevicePose_t places one as its
// first 48 bytes.
struct HmdMatrix34_t {
    float m[3][4];
};
struct HmdMatrix44_t {
    float m[4][4];
};
struct HmdVector2_t {
    float v[2];
};
struct HmdVector3_t {
    float v[3];
};
struct HmdRect2_t {
    HmdVector2_t vTopLeft;
    HmdVector2_t vBottomRight;
};
// One two-float coordinate for each colour channel, 24 bytes in all.
struct DistortionCoordinates_t {
    float rfRed[2];
    float rfGreen[2];
    float rfBlue[2];
};
// Layout trace: matrix 0 to 48, velocity to 60, angular velocity to 72, result to 76, the two
// bools to 78, then two bytes of padding make 80 at alignment 4.
struct TrackedDevicePose_t {
    HmdMatrix34_t mDeviceToAbsoluteTracking;
    HmdVector3_t vVelocity;
    HmdVector3_t vAngularVelocity;
    ETrackingResult eTrackingResult;
    bool bPoseIsValid;
    bool bDeviceIsConnected;
};
// On a 64-bit target this is 8 bytes of pointer, 4 of count and 4 of padding, 16 bytes with
// alignment 8; a target with 4-byte pointers fails the check on this record.
struct HiddenAreaMesh_t {
    const HmdVector2_t* pVertexData;
    std::uint32_t unTriangleCount;
};
// handle is untyped: eType says which graphics API's object it refers to, and eColorSpace says how
// its texels are to be read.
struct Texture_t {
    void* handle;
    ETextureType eType;
    EColorSpace eColorSpace;
};
struct VRTextureBounds_t {
    float uMin, vMin;
    float uMax, vMax;
};
struct VROverlayIntersectionParams_t {
    HmdVector3_t vSource;
    HmdVector3_t vDirection;
    ETrackingUniverseOrigin eOrigin;
};
struct VROverlayIntersectionResults_t {
    HmdVector3_t vPoint;
    HmdVector3_t vNormal;
    HmdVector2_t vUVs;
    float fDistance;
};
struct IntersectionMaskRectangle_t {
    float m_flTopLeftX, m_flTopLeftY, m_flWidth, m_flHeight;
};
struct IntersectionMaskCircle_t {
    float m_flCenterX, m_flCenterY, m_flRadius;
};
union VROverlayIntersectionMaskPrimitive_Data_t {
    IntersectionMaskRectangle_t m_Rectangle;
    IntersectionMaskCircle_t m_Circle;
};
// m_nPrimitiveType says which union member is live; the union takes the size of its larger member,
// the 16-byte rectangle, so the record is 4 + 16 = 20 bytes.
struct VROverlayIntersectionMaskPrimitive_t {
    EVROverlayIntersectionMaskPrimitiveType m_nPrimitiveType;
    VROverlayIntersectionMaskPrimitive_Data_t m_Primitive;
};
struct VROverlayProjection_t {
    float fLeft, fRight, fTop, fBottom;
};

struct VREvent_Controller_t {
    std::uint32_t button;
};
// Six 64-bit fields give VREvent_Data_t its 48 bytes and 8-byte alignment, whatever the smaller
// payloads need.
struct VREvent_Reserved_t {
    std::uint64_t reserved0, reserved1, reserved2, reserved3, reserved4, reserved5;
};
// Every event's payload shares these 48 bytes.
union VREvent_Data_t {
    VREvent_Reserved_t reserved;
    VREvent_Controller_t controller;
};

struct VRControllerAxis_t {
    float x, y;
};

// Packed to 4 on Linux (8 on Windows): the event is 60 bytes here, and PollNextEvent's size
// argument must say so.
#if defined(_WIN32)
#pragma pack(push, 8)
#else
#pragma pack(push, 4)
#endif
// Offset trace: the three 4-byte fields end at 12; pack(4) caps data's 8-byte alignment at 4, so
// data starts at 12 and the event ends at 60, while Windows packing pads data to 16 and the event
// to 64.
struct VREvent_t {
    std::uint32_t eventType;
    TrackedDeviceIndex_t trackedDeviceIndex;
    float eventAgeSeconds;
    VREvent_Data_t data;
};
// Under pack(4) the 64-bit ulButtonPressed follows unPacketNum at offset 4, and rAxis (5 × 8 = 40
// bytes) runs from 20 to 60; Windows packing moves ulButtonPressed to 8 and rAxis to 24, giving
// 64.
struct VRControllerState_t {
    std::uint32_t unPacketNum;
    std::uint64_t ulButtonPressed;
    std::uint64_t ulButtonTouched;
    VRControllerAxis_t rAxis[5];
};
#pragma pack(pop)

// These checks pin each record to the sizes and alignments listed, so any disagreement stops
// compilation here.
static_assert(sizeof(HmdMatrix34_t) == 48 && alignof(HmdMatrix34_t) == 4);
static_assert(sizeof(HmdMatrix44_t) == 64 && alignof(HmdMatrix44_t) == 4);
static_assert(sizeof(HmdVector2_t) == 8 && alignof(HmdVector2_t) == 4);
static_assert(sizeof(HmdRect2_t) == 16 && alignof(HmdRect2_t) == 4);
static_assert(sizeof(DistortionCoordinates_t) == 24 && alignof(DistortionCoordinates_t) == 4);
static_assert(sizeof(TrackedDevicePose_t) == 80 && alignof(TrackedDevicePose_t) == 4);
static_assert(sizeof(HiddenAreaMesh_t) == 16 && alignof(HiddenAreaMesh_t) == 8);
static_assert(sizeof(Texture_t) == 16 && alignof(Texture_t) == 8);
static_assert(sizeof(VRTextureBounds_t) == 16 && alignof(VRTextureBounds_t) == 4);
static_assert(sizeof(VROverlayIntersectionParams_t) == 28 && alignof(VROverlayIntersectionParams_t) == 4);
static_assert(sizeof(VROverlayIntersectionResults_t) == 36 && alignof(VROverlayIntersectionResults_t) == 4);
static_assert(sizeof(VROverlayIntersectionMaskPrimitive_t) == 20);
static_assert(alignof(VROverlayIntersectionMaskPrimitive_t) == 4);
static_assert(sizeof(VROverlayProjection_t) == 16 && alignof(VROverlayProjection_t) == 4);
// The payload's 8-byte alignment holds alone, but inside VREvent_t the platform packing decides
// whether that alignment is kept.
static_assert(sizeof(VREvent_Data_t) == 48 && alignof(VREvent_Data_t) == 8);
static_assert(offsetof(VREvent_t, eventType) == 0 && offsetof(VREvent_t, trackedDeviceIndex) == 4 &&
              offsetof(VREvent_t, eventAgeSeconds) == 8);
#if defined(_WIN32)
static_assert(offsetof(VREvent_t, data) == 16 && sizeof(VREvent_t) == 64 && alignof(VREvent_t) == 8);
static_assert(sizeof(VRControllerState_t) == 64 && alignof(VRControllerState_t) == 8);
#else
static_assert(offsetof(VREvent_t, data) == 12 && sizeof(VREvent_t) == 60 && alignof(VREvent_t) == 4);
static_assert(sizeof(VRControllerState_t) == 60 && alignof(VRControllerState_t) == 4);
#endif

}  // namespace vr
