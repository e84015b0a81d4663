/*
 * Declares the driver side's handles, sentinel constants, enumerations fixed at 32 bits, vector,
 * quaternion and matrix records, the batched property read and write entries, the pose a device
 * reports, and the event and frame-timing records. A property batch is an array of entries, each
 * naming a property together with a caller's buffer, its size and a type tag, and each carrying
 * its own error field. Static asserts pin sizes and offsets so a mismatched compiler or ABI fails
 * the build. VREvent_t and Compositor_FrameTiming change packing by platform, so their sizes
 * differ between Windows and other systems.
 */
#pragma once
// Part of <openvr/openvr_driver.h>, which is the header to include: the driver side's types,
// enumerations and records, with the layouts the runtime gives them.

#include <cstddef>
#include <cstdint>

#include <openvr/detail/tracked_device_property.h>

namespace vr {

typedef std::uint32_t TrackedDeviceIndex_t;
typedef std::uint32_t DriverId_t;
typedef std::uint64_t PropertyContainerHandle_t;
typedef std::uint32_t PropertyTypeTag_t;
typedef std::uint64_t VRInputComponentHandle_t;
// A typedef, not a new type: a DriverHandle_t can be passed anywhere a PropertyContainerHandle_t
// is taken, with no conversion.
typedef PropertyContainerHandle_t DriverHandle_t;

// Handles use zero as their invalid value, while device indices and driver ids use the all-ones
// value, so a zero index or id is a valid one.
static const TrackedDeviceIndex_t k_unTrackedDeviceIndexInvalid = 0xFFFFFFFF;
static const PropertyContainerHandle_t k_ulInvalidPropertyContainer = 0;
static const VRInputComponentHandle_t k_ulInvalidInputComponentHandle = 0;
static const DriverHandle_t k_ulInvalidDriverHandle = 0;
static const DriverId_t k_nDriverNone = 0xFFFFFFFF;

static const PropertyTypeTag_t k_unInvalidPropertyTag = 0;
static const PropertyTypeTag_t k_unFloatPropertyTag = 1;
static const PropertyTypeTag_t k_unInt32PropertyTag = 2;
static const PropertyTypeTag_t k_unUint64PropertyTag = 3;
static const PropertyTypeTag_t k_unBoolPropertyTag = 4;
static const PropertyTypeTag_t k_unStringPropertyTag = 5;

// The fixed std::int32_t base makes each of these enumerations four bytes whatever its values, and
// the offset checks on the records below count on that.
enum EVRInitError : std::int32_t {
    VRInitError_None = 0,
    VRInitError_Unknown = 1,
    VRInitError_Init_InterfaceNotFound = 105,
    VRInitError_Driver_Failed = 200,
    VRInitError_Driver_Unknown = 201,
    VRInitError_Driver_NotLoaded = 203,
};

enum ETrackedDeviceClass : std::int32_t {
    TrackedDeviceClass_Invalid = 0,
    TrackedDeviceClass_HMD = 1,
    TrackedDeviceClass_Controller = 2,
    TrackedDeviceClass_GenericTracker = 3,
    TrackedDeviceClass_TrackingReference = 4,
    TrackedDeviceClass_DisplayRedirect = 5,
};

enum ETrackedControllerRole : std::int32_t {
    TrackedControllerRole_Invalid = 0,
    TrackedControllerRole_LeftHand = 1,
    TrackedControllerRole_RightHand = 2,
    TrackedControllerRole_OptOut = 3,
};

enum ETrackingResult : std::int32_t {
    TrackingResult_Uninitialized = 1,
    TrackingResult_Running_OK = 200,
    TrackingResult_Running_OutOfRange = 201,
};


enum ETrackedPropertyError : std::int32_t {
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

enum EPropertyWriteType : std::int32_t {
    PropertyWrite_Set = 0,
    PropertyWrite_Erase = 1,
    PropertyWrite_SetError = 2,
};

// Offset trace: prop, writeType and eSetError fill 0 to 12, padding aligns pvBuffer to 16,
// unBufferSize sits at 24, unTag at 28 and eError at 32, and padding to alignment 8 makes 40; the
// offset check at 16 holds only if prop takes four bytes.
struct PropertyWrite_t {
    ETrackedDeviceProperty prop;
    EPropertyWriteType writeType;
    ETrackedPropertyError eSetError;
    void* pvBuffer;
    std::uint32_t unBufferSize;
    PropertyTypeTag_t unTag;
    ETrackedPropertyError eError;
};

// Offset trace: prop takes 0 to 4, padding puts pvBuffer at 8, then unBufferSize at 16, unTag at
// 20, unRequiredBufferSize at 24 and eError at 28, for 32 bytes at alignment 8.
struct PropertyRead_t {
    ETrackedDeviceProperty prop;
    void* pvBuffer;
    std::uint32_t unBufferSize;
    PropertyTypeTag_t unTag;
    std::uint32_t unRequiredBufferSize;
    ETrackedPropertyError eError;
};

enum EVRSettingsError : std::int32_t {
    VRSettingsError_None = 0,
    VRSettingsError_IPCFailed = 1,
    VRSettingsError_WriteFailed = 2,
    VRSettingsError_ReadFailed = 3,
    VRSettingsError_JsonParseFailed = 4,
    VRSettingsError_UnsetSettingHasNoDefault = 5,
    VRSettingsError_AccessDenied = 6,
};

enum EVRInputError : std::int32_t {
    VRInputError_None = 0,
    VRInputError_NameNotFound = 1,
    VRInputError_WrongType = 2,
    VRInputError_InvalidHandle = 3,
    VRInputError_InvalidParam = 4,
    VRInputError_NoSteam = 5,
    VRInputError_MaxCapacityReached = 6,
    VRInputError_IPCError = 7,
};

enum EVRScalarType : std::int32_t {
    VRScalarType_Absolute = 0,
    VRScalarType_Relative = 1,
};

enum EVRScalarUnits : std::int32_t {
    VRScalarUnits_NormalizedOneSided = 0,
    VRScalarUnits_NormalizedTwoSided = 1,
};

enum EVRSkeletalTrackingLevel : std::int32_t {
    VRSkeletalTracking_Estimated = 0,
    VRSkeletalTracking_Partial = 1,
    VRSkeletalTracking_Full = 2,
};

enum EVRSkeletalMotionRange : std::int32_t {
    VRSkeletalMotionRange_WithController = 0,
    VRSkeletalMotionRange_WithoutController = 1,
};

// Only the type matters on the driver side: events pass through it untouched.
enum EVREventType : std::int32_t {
    VREvent_None = 0,
};

// Double precision, 32 bytes, used for the rotations in DriverPose_t; the float version below is
// 16 bytes and appears in VRBoneTransform_t.
struct HmdQuaternion_t {
    double w, x, y, z;
};

struct HmdQuaternionf_t {
    float w, x, y, z;
};

struct HmdVector2_t {
    float v[2];
};

struct HmdVector3_t {
    float v[3];
};

struct HmdVector4_t {
    float v[4];
};

struct HmdMatrix34_t {
    float m[3][4];
};

struct HmdRect2_t {
    HmdVector2_t vTopLeft;
    HmdVector2_t vBottomRight;
};

struct TrackedDevicePose_t {
    HmdMatrix34_t mDeviceToAbsoluteTracking;
    HmdVector3_t vVelocity;
    HmdVector3_t vAngularVelocity;
    ETrackingResult eTrackingResult;
    bool bPoseIsValid;
    bool bDeviceIsConnected;
};

// A four-float position (16 bytes) and a float quaternion (16 bytes) make 32 bytes at alignment 4.
struct VRBoneTransform_t {
    HmdVector4_t position;
    HmdQuaternionf_t orientation;
};

// Size trace: the offset double takes 8, the two quaternion and vector pairs take 56 each to reach
// 120, the five three-double vectors and one more quaternion bring it to 272, result to 276 and
// the four bools to 280, with no tail padding at alignment 8.
struct DriverPose_t {
    double poseTimeOffset;
    HmdQuaternion_t qWorldFromDriverRotation;
    double vecWorldFromDriverTranslation[3];
    HmdQuaternion_t qDriverFromHeadRotation;
    double vecDriverFromHeadTranslation[3];
    double vecPosition[3];
    double vecVelocity[3];
    double vecAcceleration[3];
    HmdQuaternion_t qRotation;
    double vecAngularVelocity[3];
    double vecAngularAcceleration[3];
    ETrackingResult result;
    bool poseIsValid;
    bool willDriftInYaw;
    bool shouldApplyHeadModel;
    bool deviceIsConnected;
};

// The event payload; its members differ per event type, the driver side only carries it.
union VREvent_Data_t {
    // The same 48 bytes seen as six 64-bit integers, six doubles or twelve floats; the member to
    // read is chosen by the event's type.
    std::uint64_t raw[6];
    double rawDouble[6];
    float rawFloat[12];
};

// Four-byte packing off Windows, as the runtime declares its events and frame timings there.
#if defined(_WIN32)
#pragma pack(push, 8)
#else
#pragma pack(push, 4)
#endif

// Under pack(4) data follows the three 4-byte fields at offset 12 and the event is 60 bytes;
// Windows packing aligns data to 16, making 64.
struct VREvent_t {
    std::uint32_t eventType;
    TrackedDeviceIndex_t trackedDeviceIndex;
    float eventAgeSeconds;
    VREvent_Data_t data;
};

// Size trace: six uint32_t fields fill 24 bytes, the double runs to 32, sixteen floats to 96, the
// 80-byte pose to 176 and three 4-byte fields to 188; alignment 8 on Windows pads that to 192,
// while pack(4) elsewhere leaves 188.
struct Compositor_FrameTiming {
    std::uint32_t m_nSize;
    std::uint32_t m_nFrameIndex;
    std::uint32_t m_nNumFramePresents;
    std::uint32_t m_nNumMisPresented;
    std::uint32_t m_nNumDroppedFrames;
    std::uint32_t m_nReprojectionFlags;
    double m_flSystemTimeInSeconds;
    float m_flTimingsMs[16];
    TrackedDevicePose_t m_HmdPose;
    std::uint32_t m_nNumVSyncsReadyForUse;
    std::uint32_t m_nNumVSyncsToFirstView;
    float m_flTransferLatencyMs;
};

#pragma pack(pop)

// Each check stops the build when a record's size, alignment or offset differs from the numbers
// listed.
static_assert(sizeof(DriverPose_t) == 280 && alignof(DriverPose_t) == 8);
static_assert(sizeof(PropertyWrite_t) == 40 && alignof(PropertyWrite_t) == 8);
static_assert(offsetof(PropertyWrite_t, pvBuffer) == 16 && offsetof(PropertyWrite_t, unBufferSize) == 24 &&
              offsetof(PropertyWrite_t, unTag) == 28 && offsetof(PropertyWrite_t, eError) == 32);
static_assert(sizeof(PropertyRead_t) == 32 && alignof(PropertyRead_t) == 8);
static_assert(offsetof(PropertyRead_t, pvBuffer) == 8 && offsetof(PropertyRead_t, eError) == 28);
static_assert(sizeof(VREvent_Data_t) == 48 && alignof(VREvent_Data_t) == 8);
static_assert(sizeof(HmdMatrix34_t) == 48 && alignof(HmdMatrix34_t) == 4);
static_assert(sizeof(HmdRect2_t) == 16 && alignof(HmdRect2_t) == 4);
static_assert(sizeof(TrackedDevicePose_t) == 80 && alignof(TrackedDevicePose_t) == 4);
static_assert(sizeof(VRBoneTransform_t) == 32 && alignof(VRBoneTransform_t) == 4);
#if defined(_WIN32)
static_assert(sizeof(VREvent_t) == 64 && alignof(VREvent_t) == 8);
static_assert(sizeof(Compositor_FrameTiming) == 192 && alignof(Compositor_FrameTiming) == 8);
#else
static_assert(sizeof(VREvent_t) == 60 && alignof(VREvent_t) == 4);
static_assert(offsetof(VREvent_t, trackedDeviceIndex) == 4 && offsetof(VREvent_t, eventAgeSeconds) == 8 &&
              offsetof(VREvent_t, data) == 12);
static_assert(sizeof(Compositor_FrameTiming) == 188 && alignof(Compositor_FrameTiming) == 4);
#endif

}  // namespace vr
