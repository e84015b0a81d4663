#pragma once
// Client side of the VR runtime API: the interfaces a desktop program calls, laid out slot for
// slot as the runtime's client library hands them out, and the C functions that library
// exports. Any libopenvr_api.so will do: ours (openvr/client) or the runtime's own.
// Methods nothing here calls still take their place with their real signature: a caller
// reaches every later method by its position in the table.

#include <cstddef>
#include <cstdint>

// The graphics API's instance, only ever passed by pointer.
struct VkInstance_T;

#if defined(_WIN32) && defined(SORBEL_OPENVR_API_BUILD)
#define SORBEL_VR_EXPORT extern "C" __declspec(dllexport)
#elif defined(_WIN32)
#define SORBEL_VR_EXPORT extern "C" __declspec(dllimport)
#else
#define SORBEL_VR_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace vr {

typedef std::uint32_t TrackedDeviceIndex_t;
typedef std::uint64_t VROverlayHandle_t;
typedef std::uint32_t PropertyTypeTag_t;

static const TrackedDeviceIndex_t k_unTrackedDeviceIndex_Hmd = 0;
static const std::uint32_t k_unMaxTrackedDeviceCount = 64;
static const TrackedDeviceIndex_t k_unTrackedDeviceIndexInvalid = 0xFFFFFFFF;
static const VROverlayHandle_t k_ulOverlayHandleInvalid = 0;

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
};

enum EVRApplicationType {
    VRApplication_Other = 0,
    VRApplication_Scene = 1,
    VRApplication_Overlay = 2,
    VRApplication_Background = 3,
    VRApplication_Utility = 4,
};

enum EVREventType {
    VREvent_None = 0,
    VREvent_ButtonPress = 200,
    VREvent_ButtonUnpress = 201,
    VREvent_DashboardActivated = 502,
    VREvent_DashboardDeactivated = 503,
    VREvent_Quit = 700,
};

enum EVREye { Eye_Left = 0, Eye_Right = 1 };
enum ETextureType { TextureType_Invalid = -1, TextureType_OpenGL = 1, TextureType_Vulkan = 2 };
enum EColorSpace { ColorSpace_Auto = 0, ColorSpace_Gamma = 1, ColorSpace_Linear = 2 };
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
enum ETrackedDeviceProperty { Prop_Invalid = 0 };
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
struct DistortionCoordinates_t {
    float rfRed[2];
    float rfGreen[2];
    float rfBlue[2];
};
struct TrackedDevicePose_t {
    HmdMatrix34_t mDeviceToAbsoluteTracking;
    HmdVector3_t vVelocity;
    HmdVector3_t vAngularVelocity;
    ETrackingResult eTrackingResult;
    bool bPoseIsValid;
    bool bDeviceIsConnected;
};
struct HiddenAreaMesh_t {
    const HmdVector2_t* pVertexData;
    std::uint32_t unTriangleCount;
};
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
struct VREvent_t {
    std::uint32_t eventType;
    TrackedDeviceIndex_t trackedDeviceIndex;
    float eventAgeSeconds;
    VREvent_Data_t data;
};
struct VRControllerState_t {
    std::uint32_t unPacketNum;
    std::uint64_t ulButtonPressed;
    std::uint64_t ulButtonTouched;
    VRControllerAxis_t rAxis[5];
};
#pragma pack(pop)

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

class IVRSystem {
public:
    virtual void GetRecommendedRenderTargetSize(std::uint32_t* pnWidth, std::uint32_t* pnHeight) = 0;
    virtual HmdMatrix44_t GetProjectionMatrix(EVREye eEye, float fNearZ, float fFarZ) = 0;
    virtual void GetProjectionRaw(EVREye eEye, float* pfLeft, float* pfRight, float* pfTop, float* pfBottom) = 0;
    virtual bool ComputeDistortion(EVREye eEye, float fU, float fV, DistortionCoordinates_t* pDistortionCoordinates) = 0;
    virtual HmdMatrix34_t GetEyeToHeadTransform(EVREye eEye) = 0;
    virtual bool GetTimeSinceLastVsync(float* pfSecondsSinceLastVsync, std::uint64_t* pulFrameCounter) = 0;
    virtual std::int32_t GetD3D9AdapterIndex() = 0;
    virtual void GetDXGIOutputInfo(std::int32_t* pnAdapterIndex) = 0;
    virtual void GetOutputDevice(std::uint64_t* pnDevice, ETextureType textureType, VkInstance_T* pInstance) = 0;
    virtual bool IsDisplayOnDesktop() = 0;
    virtual bool SetDisplayVisibility(bool bIsVisibleOnDesktop) = 0;
    virtual void GetDeviceToAbsoluteTrackingPose(ETrackingUniverseOrigin eOrigin, float fPredictedSecondsToPhotonsFromNow,
                                                 TrackedDevicePose_t* pTrackedDevicePoseArray,
                                                 std::uint32_t unTrackedDevicePoseArrayCount) = 0;
    virtual HmdMatrix34_t GetSeatedZeroPoseToStandingAbsoluteTrackingPose() = 0;
    virtual HmdMatrix34_t GetRawZeroPoseToStandingAbsoluteTrackingPose() = 0;
    virtual std::uint32_t GetSortedTrackedDeviceIndicesOfClass(ETrackedDeviceClass eTrackedDeviceClass,
                                                               TrackedDeviceIndex_t* punTrackedDeviceIndexArray,
                                                               std::uint32_t unTrackedDeviceIndexArrayCount,
                                                               TrackedDeviceIndex_t unRelativeToTrackedDeviceIndex) = 0;
    virtual EDeviceActivityLevel GetTrackedDeviceActivityLevel(TrackedDeviceIndex_t unDeviceId) = 0;
    virtual void ApplyTransform(TrackedDevicePose_t* pOutputPose, const TrackedDevicePose_t* pTrackedDevicePose,
                                const HmdMatrix34_t* pTransform) = 0;
    virtual TrackedDeviceIndex_t GetTrackedDeviceIndexForControllerRole(ETrackedControllerRole unDeviceType) = 0;
    virtual ETrackedControllerRole GetControllerRoleForTrackedDeviceIndex(TrackedDeviceIndex_t unDeviceIndex) = 0;
    virtual ETrackedDeviceClass GetTrackedDeviceClass(TrackedDeviceIndex_t unDeviceIndex) = 0;
    virtual bool IsTrackedDeviceConnected(TrackedDeviceIndex_t unDeviceIndex) = 0;
    virtual bool GetBoolTrackedDeviceProperty(TrackedDeviceIndex_t unDeviceIndex, ETrackedDeviceProperty prop,
                                              ETrackedPropertyError* pError) = 0;
    virtual float GetFloatTrackedDeviceProperty(TrackedDeviceIndex_t unDeviceIndex, ETrackedDeviceProperty prop,
                                                ETrackedPropertyError* pError) = 0;
    virtual std::int32_t GetInt32TrackedDeviceProperty(TrackedDeviceIndex_t unDeviceIndex, ETrackedDeviceProperty prop,
                                                       ETrackedPropertyError* pError) = 0;
    virtual std::uint64_t GetUint64TrackedDeviceProperty(TrackedDeviceIndex_t unDeviceIndex, ETrackedDeviceProperty prop,
                                                         ETrackedPropertyError* pError) = 0;
    virtual HmdMatrix34_t GetMatrix34TrackedDeviceProperty(TrackedDeviceIndex_t unDeviceIndex, ETrackedDeviceProperty prop,
                                                           ETrackedPropertyError* pError) = 0;
    virtual std::uint32_t GetArrayTrackedDeviceProperty(TrackedDeviceIndex_t unDeviceIndex, ETrackedDeviceProperty prop,
                                                        PropertyTypeTag_t propType, void* pBuffer,
                                                        std::uint32_t unBufferSize, ETrackedPropertyError* pError) = 0;
    virtual std::uint32_t GetStringTrackedDeviceProperty(TrackedDeviceIndex_t unDeviceIndex, ETrackedDeviceProperty prop,
                                                         char* pchValue, std::uint32_t unBufferSize,
                                                         ETrackedPropertyError* pError) = 0;
    virtual const char* GetPropErrorNameFromEnum(ETrackedPropertyError error) = 0;
    // Takes the next queued event; false when the queue is empty. uncbVREvent is sizeof(VREvent_t).
    virtual bool PollNextEvent(VREvent_t* pEvent, std::uint32_t uncbVREvent) = 0;
    virtual bool PollNextEventWithPose(ETrackingUniverseOrigin eOrigin, VREvent_t* pEvent, std::uint32_t uncbVREvent,
                                       TrackedDevicePose_t* pTrackedDevicePose) = 0;
    virtual bool PollNextEventWithPoseAndOverlays(ETrackingUniverseOrigin eOrigin, VREvent_t* pEvent,
                                                  std::uint32_t uncbVREvent, TrackedDevicePose_t* pTrackedDevicePose,
                                                  VROverlayHandle_t* pOverlayHandle) = 0;
    virtual const char* GetEventTypeNameFromEnum(EVREventType eType) = 0;
    virtual HiddenAreaMesh_t GetHiddenAreaMesh(EVREye eEye, EHiddenAreaMeshType type) = 0;
    virtual bool GetControllerState(TrackedDeviceIndex_t unControllerDeviceIndex, VRControllerState_t* pControllerState,
                                    std::uint32_t unControllerStateSize) = 0;
    virtual bool GetControllerStateWithPose(ETrackingUniverseOrigin eOrigin, TrackedDeviceIndex_t unControllerDeviceIndex,
                                            VRControllerState_t* pControllerState, std::uint32_t unControllerStateSize,
                                            TrackedDevicePose_t* pTrackedDevicePose) = 0;
    virtual void TriggerHapticPulse(TrackedDeviceIndex_t unControllerDeviceIndex, std::uint32_t unAxisId,
                                    unsigned short usDurationMicroSec) = 0;
    virtual const char* GetButtonIdNameFromEnum(EVRButtonId eButtonId) = 0;
    virtual const char* GetControllerAxisTypeNameFromEnum(EVRControllerAxisType eAxisType) = 0;
    virtual bool IsInputAvailable() = 0;
    virtual bool IsSteamVRDrawingControllers() = 0;
    virtual bool ShouldApplicationPause() = 0;
    virtual bool ShouldApplicationReduceRenderingWork() = 0;
    virtual EVRFirmwareError PerformFirmwareUpdate(TrackedDeviceIndex_t unDeviceIndex) = 0;
    virtual void AcknowledgeQuit_Exiting() = 0;
    virtual std::uint32_t GetAppContainerFilePaths(char* pchBuffer, std::uint32_t unBufferSize) = 0;
    virtual const char* GetRuntimeVersion() = 0;
};
static const char* const IVRSystem_Version = "IVRSystem_023";

class IVROverlay {
public:
    virtual EVROverlayError FindOverlay(const char* pchOverlayKey, VROverlayHandle_t* pOverlayHandle) = 0;
    virtual EVROverlayError CreateOverlay(const char* pchOverlayKey, const char* pchOverlayName,
                                          VROverlayHandle_t* pOverlayHandle) = 0;
    virtual EVROverlayError CreateSubviewOverlay(VROverlayHandle_t parentOverlayHandle, const char* pchSubviewOverlayKey,
                                                 const char* pchSubviewOverlayName, VROverlayHandle_t* pOverlayHandle) = 0;
    virtual EVROverlayError DestroyOverlay(VROverlayHandle_t ulOverlayHandle) = 0;
    virtual std::uint32_t GetOverlayKey(VROverlayHandle_t ulOverlayHandle, char* pchValue, std::uint32_t unBufferSize,
                                        EVROverlayError* pError) = 0;
    virtual std::uint32_t GetOverlayName(VROverlayHandle_t ulOverlayHandle, char* pchValue, std::uint32_t unBufferSize,
                                         EVROverlayError* pError) = 0;
    virtual EVROverlayError SetOverlayName(VROverlayHandle_t ulOverlayHandle, const char* pchName) = 0;
    virtual EVROverlayError GetOverlayImageData(VROverlayHandle_t ulOverlayHandle, void* pvBuffer,
                                                std::uint32_t unBufferSize, std::uint32_t* punWidth,
                                                std::uint32_t* punHeight) = 0;
    virtual const char* GetOverlayErrorNameFromEnum(EVROverlayError error) = 0;
    virtual EVROverlayError SetOverlayRenderingPid(VROverlayHandle_t ulOverlayHandle, std::uint32_t unPID) = 0;
    virtual std::uint32_t GetOverlayRenderingPid(VROverlayHandle_t ulOverlayHandle) = 0;
    virtual EVROverlayError SetOverlayFlag(VROverlayHandle_t ulOverlayHandle, VROverlayFlags eOverlayFlag, bool bEnabled) = 0;
    virtual EVROverlayError GetOverlayFlag(VROverlayHandle_t ulOverlayHandle, VROverlayFlags eOverlayFlag, bool* pbEnabled) = 0;
    virtual EVROverlayError GetOverlayFlags(VROverlayHandle_t ulOverlayHandle, std::uint32_t* pFlags) = 0;
    virtual EVROverlayError SetOverlayColor(VROverlayHandle_t ulOverlayHandle, float fRed, float fGreen, float fBlue) = 0;
    virtual EVROverlayError GetOverlayColor(VROverlayHandle_t ulOverlayHandle, float* pfRed, float* pfGreen, float* pfBlue) = 0;
    virtual EVROverlayError SetOverlayAlpha(VROverlayHandle_t ulOverlayHandle, float fAlpha) = 0;
    virtual EVROverlayError GetOverlayAlpha(VROverlayHandle_t ulOverlayHandle, float* pfAlpha) = 0;
    virtual EVROverlayError SetOverlayTexelAspect(VROverlayHandle_t ulOverlayHandle, float fTexelAspect) = 0;
    virtual EVROverlayError GetOverlayTexelAspect(VROverlayHandle_t ulOverlayHandle, float* pfTexelAspect) = 0;
    virtual EVROverlayError SetOverlaySortOrder(VROverlayHandle_t ulOverlayHandle, std::uint32_t unSortOrder) = 0;
    virtual EVROverlayError GetOverlaySortOrder(VROverlayHandle_t ulOverlayHandle, std::uint32_t* punSortOrder) = 0;
    virtual EVROverlayError SetOverlayWidthInMeters(VROverlayHandle_t ulOverlayHandle, float fWidthInMeters) = 0;
    virtual EVROverlayError GetOverlayWidthInMeters(VROverlayHandle_t ulOverlayHandle, float* pfWidthInMeters) = 0;
    virtual EVROverlayError SetOverlayCurvature(VROverlayHandle_t ulOverlayHandle, float fCurvature) = 0;
    virtual EVROverlayError GetOverlayCurvature(VROverlayHandle_t ulOverlayHandle, float* pfCurvature) = 0;
    virtual EVROverlayError SetOverlayPreCurvePitch(VROverlayHandle_t ulOverlayHandle, float fRadians) = 0;
    virtual EVROverlayError GetOverlayPreCurvePitch(VROverlayHandle_t ulOverlayHandle, float* pfRadians) = 0;
    virtual EVROverlayError SetOverlayTextureColorSpace(VROverlayHandle_t ulOverlayHandle, EColorSpace eTextureColorSpace) = 0;
    virtual EVROverlayError GetOverlayTextureColorSpace(VROverlayHandle_t ulOverlayHandle,
                                                        EColorSpace* peTextureColorSpace) = 0;
    virtual EVROverlayError SetOverlayTextureBounds(VROverlayHandle_t ulOverlayHandle,
                                                    const VRTextureBounds_t* pOverlayTextureBounds) = 0;
    virtual EVROverlayError GetOverlayTextureBounds(VROverlayHandle_t ulOverlayHandle,
                                                    VRTextureBounds_t* pOverlayTextureBounds) = 0;
    virtual EVROverlayError GetOverlayTransformType(VROverlayHandle_t ulOverlayHandle,
                                                    VROverlayTransformType* peTransformType) = 0;
    virtual EVROverlayError SetOverlayTransformAbsolute(VROverlayHandle_t ulOverlayHandle,
                                                        ETrackingUniverseOrigin eTrackingOrigin,
                                                        const HmdMatrix34_t* pmatTrackingOriginToOverlayTransform) = 0;
    virtual EVROverlayError GetOverlayTransformAbsolute(VROverlayHandle_t ulOverlayHandle,
                                                        ETrackingUniverseOrigin* peTrackingOrigin,
                                                        HmdMatrix34_t* pmatTrackingOriginToOverlayTransform) = 0;
    virtual EVROverlayError SetOverlayTransformTrackedDeviceRelative(VROverlayHandle_t ulOverlayHandle,
                                                                     TrackedDeviceIndex_t unTrackedDevice,
                                                                     const HmdMatrix34_t* pmatTrackedDeviceToOverlayTransform) = 0;
    virtual EVROverlayError GetOverlayTransformTrackedDeviceRelative(VROverlayHandle_t ulOverlayHandle,
                                                                     TrackedDeviceIndex_t* punTrackedDevice,
                                                                     HmdMatrix34_t* pmatTrackedDeviceToOverlayTransform) = 0;
    virtual EVROverlayError SetOverlayTransformTrackedDeviceComponent(VROverlayHandle_t ulOverlayHandle,
                                                                      TrackedDeviceIndex_t unDeviceIndex,
                                                                      const char* pchComponentName) = 0;
    virtual EVROverlayError GetOverlayTransformTrackedDeviceComponent(VROverlayHandle_t ulOverlayHandle,
                                                                      TrackedDeviceIndex_t* punDeviceIndex,
                                                                      char* pchComponentName,
                                                                      std::uint32_t unComponentNameSize) = 0;
    virtual EVROverlayError SetOverlayTransformCursor(VROverlayHandle_t ulCursorOverlayHandle,
                                                      const HmdVector2_t* pvHotspot) = 0;
    virtual EVROverlayError GetOverlayTransformCursor(VROverlayHandle_t ulOverlayHandle, HmdVector2_t* pvHotspot) = 0;
    virtual EVROverlayError SetOverlayTransformProjection(VROverlayHandle_t ulOverlayHandle,
                                                          ETrackingUniverseOrigin eTrackingOrigin,
                                                          const HmdMatrix34_t* pmatTrackingOriginToOverlayTransform,
                                                          const VROverlayProjection_t* pProjection, EVREye eEye) = 0;
    virtual EVROverlayError SetSubviewPosition(VROverlayHandle_t ulOverlayHandle, float fX, float fY) = 0;
    virtual EVROverlayError ShowOverlay(VROverlayHandle_t ulOverlayHandle) = 0;
    virtual EVROverlayError HideOverlay(VROverlayHandle_t ulOverlayHandle) = 0;
    virtual bool IsOverlayVisible(VROverlayHandle_t ulOverlayHandle) = 0;
    virtual EVROverlayError GetTransformForOverlayCoordinates(VROverlayHandle_t ulOverlayHandle,
                                                              ETrackingUniverseOrigin eTrackingOrigin,
                                                              HmdVector2_t coordinatesInOverlay,
                                                              HmdMatrix34_t* pmatTransform) = 0;
    virtual EVROverlayError WaitFrameSync(std::uint32_t nTimeoutMs) = 0;
    virtual bool PollNextOverlayEvent(VROverlayHandle_t ulOverlayHandle, VREvent_t* pEvent, std::uint32_t uncbVREvent) = 0;
    virtual EVROverlayError GetOverlayInputMethod(VROverlayHandle_t ulOverlayHandle, VROverlayInputMethod* peInputMethod) = 0;
    virtual EVROverlayError SetOverlayInputMethod(VROverlayHandle_t ulOverlayHandle, VROverlayInputMethod eInputMethod) = 0;
    virtual EVROverlayError GetOverlayMouseScale(VROverlayHandle_t ulOverlayHandle, HmdVector2_t* pvecMouseScale) = 0;
    virtual EVROverlayError SetOverlayMouseScale(VROverlayHandle_t ulOverlayHandle, const HmdVector2_t* pvecMouseScale) = 0;
    virtual bool ComputeOverlayIntersection(VROverlayHandle_t ulOverlayHandle, const VROverlayIntersectionParams_t* pParams,
                                            VROverlayIntersectionResults_t* pResults) = 0;
    virtual bool IsHoverTargetOverlay(VROverlayHandle_t ulOverlayHandle) = 0;
    virtual EVROverlayError SetOverlayIntersectionMask(VROverlayHandle_t ulOverlayHandle,
                                                       VROverlayIntersectionMaskPrimitive_t* pMaskPrimitives,
                                                       std::uint32_t unNumMaskPrimitives, std::uint32_t unPrimitiveSize) = 0;
    virtual EVROverlayError TriggerLaserMouseHapticVibration(VROverlayHandle_t ulOverlayHandle, float fDurationSeconds,
                                                             float fFrequency, float fAmplitude) = 0;
    virtual EVROverlayError SetOverlayCursor(VROverlayHandle_t ulOverlayHandle, VROverlayHandle_t ulCursorHandle) = 0;
    virtual EVROverlayError SetOverlayCursorPositionOverride(VROverlayHandle_t ulOverlayHandle,
                                                             const HmdVector2_t* pvCursor) = 0;
    virtual EVROverlayError ClearOverlayCursorPositionOverride(VROverlayHandle_t ulOverlayHandle) = 0;
    virtual EVROverlayError SetOverlayTexture(VROverlayHandle_t ulOverlayHandle, const Texture_t* pTexture) = 0;
    virtual EVROverlayError ClearOverlayTexture(VROverlayHandle_t ulOverlayHandle) = 0;
    virtual EVROverlayError SetOverlayRaw(VROverlayHandle_t ulOverlayHandle, void* pvBuffer, std::uint32_t unWidth,
                                          std::uint32_t unHeight, std::uint32_t unBytesPerPixel) = 0;
    virtual EVROverlayError SetOverlayFromFile(VROverlayHandle_t ulOverlayHandle, const char* pchFilePath) = 0;
    virtual EVROverlayError GetOverlayTexture(VROverlayHandle_t ulOverlayHandle, void** pNativeTextureHandle,
                                              void* pNativeTextureRef, std::uint32_t* pWidth, std::uint32_t* pHeight,
                                              std::uint32_t* pNativeFormat, ETextureType* pAPIType,
                                              EColorSpace* pColorSpace, VRTextureBounds_t* pTextureBounds) = 0;
    virtual EVROverlayError ReleaseNativeOverlayHandle(VROverlayHandle_t ulOverlayHandle, void* pNativeTextureHandle) = 0;
    virtual EVROverlayError GetOverlayTextureSize(VROverlayHandle_t ulOverlayHandle, std::uint32_t* pWidth,
                                                  std::uint32_t* pHeight) = 0;
    virtual EVROverlayError CreateDashboardOverlay(const char* pchOverlayKey, const char* pchOverlayFriendlyName,
                                                   VROverlayHandle_t* pMainHandle, VROverlayHandle_t* pThumbnailHandle) = 0;
    virtual bool IsDashboardVisible() = 0;
    virtual bool IsActiveDashboardOverlay(VROverlayHandle_t ulOverlayHandle) = 0;
    virtual EVROverlayError SetDashboardOverlaySceneProcess(VROverlayHandle_t ulOverlayHandle, std::uint32_t unProcessId) = 0;
    virtual EVROverlayError GetDashboardOverlaySceneProcess(VROverlayHandle_t ulOverlayHandle,
                                                            std::uint32_t* punProcessId) = 0;
    virtual void ShowDashboard(const char* pchOverlayToShow) = 0;
    virtual TrackedDeviceIndex_t GetPrimaryDashboardDevice() = 0;
    virtual EVROverlayError ShowKeyboard(EGamepadTextInputMode eInputMode, EGamepadTextInputLineMode eLineInputMode,
                                         std::uint32_t unFlags, const char* pchDescription, std::uint32_t unCharMax,
                                         const char* pchExistingText, std::uint64_t uUserValue) = 0;
    virtual EVROverlayError ShowKeyboardForOverlay(VROverlayHandle_t ulOverlayHandle, EGamepadTextInputMode eInputMode,
                                                   EGamepadTextInputLineMode eLineInputMode, std::uint32_t unFlags,
                                                   const char* pchDescription, std::uint32_t unCharMax,
                                                   const char* pchExistingText, std::uint64_t uUserValue) = 0;
    virtual std::uint32_t GetKeyboardText(char* pchText, std::uint32_t cchText) = 0;
    virtual void HideKeyboard() = 0;
    virtual void SetKeyboardTransformAbsolute(ETrackingUniverseOrigin eTrackingOrigin,
                                              const HmdMatrix34_t* pmatTrackingOriginToKeyboardTransform) = 0;
    virtual void SetKeyboardPositionForOverlay(VROverlayHandle_t ulOverlayHandle, HmdRect2_t avoidRect) = 0;
    virtual VRMessageOverlayResponse ShowMessageOverlay(const char* pchText, const char* pchCaption,
                                                        const char* pchButton0Text, const char* pchButton1Text,
                                                        const char* pchButton2Text, const char* pchButton3Text) = 0;
    virtual void CloseMessageOverlay() = 0;
};
static const char* const IVROverlay_Version = "IVROverlay_028";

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
