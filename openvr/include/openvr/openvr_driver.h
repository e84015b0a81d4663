#pragma once
// Driver side of the VR runtime API: every interface our driver, our stand-in host and the
// test hosts touch, slot for slot as the runtime lays out its virtual tables. Our own
// declarations: names, numbers, layouts and version strings match the runtime's, the text is
// ours. No interface has a virtual destructor: the runtime's have none, and one would shift
// every slot. Not meant to share a translation unit with openvr.h.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vr {

typedef std::uint32_t TrackedDeviceIndex_t;
typedef std::uint32_t DriverId_t;
typedef std::uint64_t PropertyContainerHandle_t;
typedef std::uint32_t PropertyTypeTag_t;
typedef std::uint64_t VRInputComponentHandle_t;
typedef PropertyContainerHandle_t DriverHandle_t;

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

enum ETrackedDeviceProperty : std::int32_t {
    Prop_Invalid = 0,
    Prop_TrackingSystemName_String = 1000,
    Prop_ModelNumber_String = 1001,
    Prop_SerialNumber_String = 1002,
    Prop_RenderModelName_String = 1003,
    Prop_WillDriftInYaw_Bool = 1004,
    Prop_ManufacturerName_String = 1005,
    Prop_DeviceIsWireless_Bool = 1010,
    Prop_DeviceIsCharging_Bool = 1011,
    Prop_DeviceBatteryPercentage_Float = 1012,
    Prop_InputProfilePath_String = 1037,
    Prop_NeverTracked_Bool = 1038,
    Prop_ControllerRoleHint_Int32 = 3007,
    Prop_ControllerType_String = 7000,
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

struct PropertyWrite_t {
    ETrackedDeviceProperty prop;
    EPropertyWriteType writeType;
    ETrackedPropertyError eSetError;
    void* pvBuffer;
    std::uint32_t unBufferSize;
    PropertyTypeTag_t unTag;
    ETrackedPropertyError eError;
};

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

struct VRBoneTransform_t {
    HmdVector4_t position;
    HmdQuaternionf_t orientation;
};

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

struct VREvent_t {
    std::uint32_t eventType;
    TrackedDeviceIndex_t trackedDeviceIndex;
    float eventAgeSeconds;
    VREvent_Data_t data;
};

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

// ---- What the driver implements --------------------------------------------------------

class IVRDriverContext;

class ITrackedDeviceServerDriver {
public:
    virtual EVRInitError Activate(std::uint32_t unObjectId) = 0;
    virtual void Deactivate() = 0;
    virtual void EnterStandby() = 0;
    virtual void* GetComponent(const char* pchComponentNameAndVersion) = 0;
    virtual void DebugRequest(const char* pchRequest, char* pchResponseBuffer, std::uint32_t unResponseBufferSize) = 0;
    virtual DriverPose_t GetPose() = 0;
};
static const char* const ITrackedDeviceServerDriver_Version = "ITrackedDeviceServerDriver_005";

class IServerTrackedDeviceProvider {
public:
    virtual EVRInitError Init(IVRDriverContext* pDriverContext) = 0;
    virtual void Cleanup() = 0;
    // Every interface version the driver was built against, null-terminated.
    virtual const char* const* GetInterfaceVersions() = 0;
    virtual void RunFrame() = 0;
    virtual bool ShouldBlockStandbyMode() = 0;
    virtual void EnterStandby() = 0;
    virtual void LeaveStandby() = 0;
};
static const char* const IServerTrackedDeviceProvider_Version = "IServerTrackedDeviceProvider_004";

// Asked of the factory by the runtime's watchdog; a driver without one answers null.
class IVRWatchdogProvider {
public:
    virtual EVRInitError Init(IVRDriverContext* pDriverContext) = 0;
    virtual void Cleanup() = 0;
};
static const char* const IVRWatchdogProvider_Version = "IVRWatchdogProvider_001";

// The versions of the runtime SDK this header follows, for GetInterfaceVersions.
static const char* const IVRDisplayComponent_Version = "IVRDisplayComponent_003";
static const char* const IVRDriverDirectModeComponent_Version = "IVRDriverDirectModeComponent_009";
static const char* const IVRCameraComponent_Version = "IVRCameraComponent_003";
static const char* const IVRVirtualDisplay_Version = "IVRVirtualDisplay_002";
static const char* const IVRCompositorPluginProvider_Version = "IVRCompositorPluginProvider_001";
static const char* const IVRIPCResourceManagerClient_Version = "IVRIPCResourceManagerClient_001";

// The export every driver library offers.
typedef void* (*HmdDriverFactoryFn)(const char* pInterfaceName, int* pReturnCode);
static const char* const HmdDriverFactoryName = "HmdDriverFactory";

// ---- What the host implements -----------------------------------------------------------

class IVRDriverContext {
public:
    // The host interface of that version, or null with an error.
    virtual void* GetGenericInterface(const char* pchInterfaceVersion, EVRInitError* peError = nullptr) = 0;
    virtual DriverHandle_t GetDriverHandle() = 0;
};

class IVRServerDriverHost {
public:
    // True when the host takes the device; it calls the device's Activate later.
    virtual bool TrackedDeviceAdded(const char* pchDeviceSerialNumber, ETrackedDeviceClass eDeviceClass,
                                    ITrackedDeviceServerDriver* pDriver) = 0;
    virtual void TrackedDevicePoseUpdated(std::uint32_t unWhichDevice, const DriverPose_t& newPose,
                                          std::uint32_t unPoseStructSize) = 0;
    virtual void VsyncEvent(double vsyncTimeOffsetSeconds) = 0;
    virtual void VendorSpecificEvent(std::uint32_t unWhichDevice, EVREventType eventType,
                                     const VREvent_Data_t& eventData, double eventTimeOffset) = 0;
    virtual bool IsExiting() = 0;
    virtual bool PollNextEvent(VREvent_t* pEvent, std::uint32_t uncbVREvent) = 0;
    virtual void GetRawTrackedDevicePoses(float fPredictedSecondsFromNow, TrackedDevicePose_t* pTrackedDevicePoseArray,
                                          std::uint32_t unTrackedDevicePoseArrayCount) = 0;
    virtual void RequestRestart(const char* pchLocalizedReason, const char* pchExecutableToStart,
                                const char* pchArguments, const char* pchWorkingDirectory) = 0;
    virtual std::uint32_t GetFrameTimings(Compositor_FrameTiming* pTiming, std::uint32_t nFrames) = 0;
    virtual void SetDisplayEyeToHead(std::uint32_t unWhichDevice, const HmdMatrix34_t& eyeToHeadLeft,
                                     const HmdMatrix34_t& eyeToHeadRight) = 0;
    virtual void SetDisplayProjectionRaw(std::uint32_t unWhichDevice, const HmdRect2_t& eyeLeft,
                                         const HmdRect2_t& eyeRight) = 0;
    virtual void SetRecommendedRenderTargetSize(std::uint32_t unWhichDevice, std::uint32_t nWidth,
                                                std::uint32_t nHeight) = 0;
};
static const char* const IVRServerDriverHost_Version = "IVRServerDriverHost_006";

class IVRSettings {
public:
    virtual const char* GetSettingsErrorNameFromEnum(EVRSettingsError eError) = 0;
    virtual void SetBool(const char* pchSection, const char* pchSettingsKey, bool bValue,
                         EVRSettingsError* peError = nullptr) = 0;
    virtual void SetInt32(const char* pchSection, const char* pchSettingsKey, std::int32_t nValue,
                          EVRSettingsError* peError = nullptr) = 0;
    virtual void SetFloat(const char* pchSection, const char* pchSettingsKey, float flValue,
                          EVRSettingsError* peError = nullptr) = 0;
    virtual void SetString(const char* pchSection, const char* pchSettingsKey, const char* pchValue,
                           EVRSettingsError* peError = nullptr) = 0;
    virtual bool GetBool(const char* pchSection, const char* pchSettingsKey, EVRSettingsError* peError = nullptr) = 0;
    virtual std::int32_t GetInt32(const char* pchSection, const char* pchSettingsKey,
                                  EVRSettingsError* peError = nullptr) = 0;
    virtual float GetFloat(const char* pchSection, const char* pchSettingsKey, EVRSettingsError* peError = nullptr) = 0;
    // Copies the value, zero-terminated and cut to the buffer; empty when unset.
    virtual void GetString(const char* pchSection, const char* pchSettingsKey, char* pchValue,
                           std::uint32_t unValueLen, EVRSettingsError* peError = nullptr) = 0;
    virtual void RemoveSection(const char* pchSection, EVRSettingsError* peError = nullptr) = 0;
    virtual void RemoveKeyInSection(const char* pchSection, const char* pchSettingsKey,
                                    EVRSettingsError* peError = nullptr) = 0;
};
static const char* const IVRSettings_Version = "IVRSettings_003";

class IVRProperties {
public:
    virtual ETrackedPropertyError ReadPropertyBatch(PropertyContainerHandle_t ulContainerHandle, PropertyRead_t* pBatch,
                                                    std::uint32_t unBatchEntryCount) = 0;
    virtual ETrackedPropertyError WritePropertyBatch(PropertyContainerHandle_t ulContainerHandle,
                                                     PropertyWrite_t* pBatch, std::uint32_t unBatchEntryCount) = 0;
    virtual const char* GetPropErrorNameFromEnum(ETrackedPropertyError error) = 0;
    virtual PropertyContainerHandle_t TrackedDeviceToPropertyContainer(TrackedDeviceIndex_t nDevice) = 0;
};
static const char* const IVRProperties_Version = "IVRProperties_001";

// Version _004; a runtime of older SDKs answers _003, which has the first seven slots only:
// the pose slots must not be called through an interface got as _003.
class IVRDriverInput {
public:
    virtual EVRInputError CreateBooleanComponent(PropertyContainerHandle_t ulContainer, const char* pchName,
                                                 VRInputComponentHandle_t* pHandle) = 0;
    // May be called from any thread.
    virtual EVRInputError UpdateBooleanComponent(VRInputComponentHandle_t ulComponent, bool bNewValue,
                                                 double fTimeOffset) = 0;
    virtual EVRInputError CreateScalarComponent(PropertyContainerHandle_t ulContainer, const char* pchName,
                                                VRInputComponentHandle_t* pHandle, EVRScalarType eType,
                                                EVRScalarUnits eUnits) = 0;
    virtual EVRInputError UpdateScalarComponent(VRInputComponentHandle_t ulComponent, float fNewValue,
                                                double fTimeOffset) = 0;
    virtual EVRInputError CreateHapticComponent(PropertyContainerHandle_t ulContainer, const char* pchName,
                                                VRInputComponentHandle_t* pHandle) = 0;
    virtual EVRInputError CreateSkeletonComponent(PropertyContainerHandle_t ulContainer, const char* pchName,
                                                  const char* pchSkeletonPath, const char* pchBasePosePath,
                                                  EVRSkeletalTrackingLevel eSkeletalTrackingLevel,
                                                  const VRBoneTransform_t* pGripLimitTransforms,
                                                  std::uint32_t unGripLimitTransformCount,
                                                  VRInputComponentHandle_t* pHandle) = 0;
    virtual EVRInputError UpdateSkeletonComponent(VRInputComponentHandle_t ulComponent,
                                                  EVRSkeletalMotionRange eMotionRange,
                                                  const VRBoneTransform_t* pTransforms,
                                                  std::uint32_t unTransformCount) = 0;
    virtual EVRInputError CreatePoseComponent(PropertyContainerHandle_t ulContainer, const char* pchName,
                                              VRInputComponentHandle_t* pHandle) = 0;
    virtual EVRInputError UpdatePoseComponent(VRInputComponentHandle_t ulComponent, const HmdMatrix34_t* pTransform,
                                              double fTimeOffset) = 0;
};
static const char* const IVRDriverInput_Version = "IVRDriverInput_004";
static const char* const IVRDriverInput_Version_003 = "IVRDriverInput_003";

class IVRDriverLog {
public:
    // May be called from any thread.
    virtual void Log(const char* pchLogMessage) = 0;
};
static const char* const IVRDriverLog_Version = "IVRDriverLog_001";

class IVRDriverManager {
public:
    virtual std::uint32_t GetDriverCount() const = 0;
    virtual std::uint32_t GetDriverName(DriverId_t nDriver, char* pchValue, std::uint32_t unBufferSize) = 0;
    virtual DriverHandle_t GetDriverHandle(const char* pchDriverName) = 0;
    virtual bool IsEnabled(DriverId_t nDriver) const = 0;
};
static const char* const IVRDriverManager_Version = "IVRDriverManager_001";

class IVRResources {
public:
    // Copies a shared resource file into the buffer; the size it needs.
    virtual std::uint32_t LoadSharedResource(const char* pchResourceName, char* pchBuffer, std::uint32_t unBufferLen) = 0;
    // Resolves "{driver}/..." to a file of that driver's resources folder; the length needed.
    virtual std::uint32_t GetResourceFullPath(const char* pchResourceName, const char* pchResourceTypeDirectory,
                                              char* pchPathBuffer, std::uint32_t unBufferLen) = 0;
};
static const char* const IVRResources_Version = "IVRResources_001";

// ---- The driver's record of its host ----------------------------------------------------
// One per driver library (the library keeps these symbols to itself). Filled by
// VR_INIT_SERVER_DRIVER_CONTEXT in Init, emptied by VR_CLEANUP_SERVER_DRIVER_CONTEXT.

namespace driver_context {

inline std::atomic<IVRDriverContext*> context{nullptr};
inline std::atomic<IVRServerDriverHost*> serverDriverHost{nullptr};
inline std::atomic<IVRSettings*> settings{nullptr};
inline std::atomic<IVRProperties*> properties{nullptr};
inline std::atomic<IVRDriverInput*> driverInput{nullptr};
inline std::atomic<IVRDriverLog*> driverLog{nullptr};
inline std::atomic<IVRDriverManager*> driverManager{nullptr};
inline std::atomic<IVRResources*> resources{nullptr};

// A missing interface is VRInitError_Init_InterfaceNotFound, whatever the host's own code says.
template <typename Interface>
Interface* fetch(IVRDriverContext* ctx, const char* version, EVRInitError* error) {
    EVRInitError own = VRInitError_None;
    auto* found = static_cast<Interface*>(ctx->GetGenericInterface(version, &own));
    if (found == nullptr) {
        *error = VRInitError_Init_InterfaceNotFound;
    }
    return found;
}

inline void clear() {
    serverDriverHost = nullptr;
    settings = nullptr;
    properties = nullptr;
    driverInput = nullptr;
    driverLog = nullptr;
    driverManager = nullptr;
    resources = nullptr;
    context = nullptr;
}

// Stores the context and fetches the host interfaces. Every one of them except the
// properties interface is required: a missing one answers VRInitError_Init_InterfaceNotFound.
inline EVRInitError init(IVRDriverContext* ctx) {
    if (ctx == nullptr) {
        return VRInitError_Init_InterfaceNotFound;
    }
    context = ctx;
    EVRInitError error = VRInitError_None;
    serverDriverHost = fetch<IVRServerDriverHost>(ctx, IVRServerDriverHost_Version, &error);
    settings = fetch<IVRSettings>(ctx, IVRSettings_Version, &error);
    EVRInitError optional = VRInitError_None;
    properties = fetch<IVRProperties>(ctx, IVRProperties_Version, &optional);
    driverLog = fetch<IVRDriverLog>(ctx, IVRDriverLog_Version, &error);
    driverManager = fetch<IVRDriverManager>(ctx, IVRDriverManager_Version, &error);
    resources = fetch<IVRResources>(ctx, IVRResources_Version, &error);
    // The input interface is looked up now as well, but a host without one only loses input.
    // Runtimes of older SDKs offer _003 only; the driver uses none of _004's added slots.
    EVRInitError inputError = VRInitError_None;
    IVRDriverInput* input = fetch<IVRDriverInput>(ctx, IVRDriverInput_Version, &inputError);
    if (input == nullptr) {
        input = fetch<IVRDriverInput>(ctx, IVRDriverInput_Version_003, &inputError);
    }
    driverInput = input;
    if (error != VRInitError_None) {
        clear();
    }
    return error;
}

}  // namespace driver_context

#define VR_INIT_SERVER_DRIVER_CONTEXT(pContext)                                  \
    {                                                                            \
        ::vr::EVRInitError eInitError = ::vr::driver_context::init(pContext);    \
        if (eInitError != ::vr::VRInitError_None)                                \
            return eInitError;                                                   \
    }

#define VR_CLEANUP_SERVER_DRIVER_CONTEXT() ::vr::driver_context::clear()

inline IVRServerDriverHost* VRServerDriverHost() { return driver_context::serverDriverHost; }
inline IVRSettings* VRSettings() { return driver_context::settings; }
inline IVRDriverInput* VRDriverInput() { return driver_context::driverInput; }
inline IVRDriverManager* VRDriverManager() { return driver_context::driverManager; }
inline IVRResources* VRResources() { return driver_context::resources; }

// The host's log; fetched from the context on first use when Init has not done it.
inline IVRDriverLog* VRDriverLog() {
    IVRDriverLog* log = driver_context::driverLog;
    if (log == nullptr) {
        if (IVRDriverContext* ctx = driver_context::context) {
            log = static_cast<IVRDriverLog*>(ctx->GetGenericInterface(IVRDriverLog_Version, nullptr));
            driver_context::driverLog = log;
        }
    }
    return log;
}

// Single-entry property writes on the host's properties interface.
class CVRPropertyHelpers {
public:
    PropertyContainerHandle_t TrackedDeviceToPropertyContainer(TrackedDeviceIndex_t device) {
        IVRProperties* properties = driver_context::properties;
        return properties != nullptr ? properties->TrackedDeviceToPropertyContainer(device)
                                     : k_ulInvalidPropertyContainer;
    }
    ETrackedPropertyError SetStringProperty(PropertyContainerHandle_t container, ETrackedDeviceProperty prop,
                                            const char* value) {
        return write(container, prop, const_cast<char*>(value),
                     static_cast<std::uint32_t>(std::strlen(value) + 1), k_unStringPropertyTag);
    }
    ETrackedPropertyError SetInt32Property(PropertyContainerHandle_t container, ETrackedDeviceProperty prop,
                                           std::int32_t value) {
        return write(container, prop, &value, sizeof(value), k_unInt32PropertyTag);
    }
    ETrackedPropertyError SetBoolProperty(PropertyContainerHandle_t container, ETrackedDeviceProperty prop,
                                          bool value) {
        return write(container, prop, &value, sizeof(value), k_unBoolPropertyTag);
    }
    ETrackedPropertyError SetFloatProperty(PropertyContainerHandle_t container, ETrackedDeviceProperty prop,
                                           float value) {
        return write(container, prop, &value, sizeof(value), k_unFloatPropertyTag);
    }

private:
    static ETrackedPropertyError write(PropertyContainerHandle_t container, ETrackedDeviceProperty prop,
                                       void* data, std::uint32_t size, PropertyTypeTag_t tag) {
        IVRProperties* properties = driver_context::properties;
        if (properties == nullptr) {
            return TrackedProp_InvalidOperation;
        }
        PropertyWrite_t entry{};
        entry.prop = prop;
        entry.writeType = PropertyWrite_Set;
        entry.eSetError = TrackedProp_Success;
        entry.pvBuffer = data;
        entry.unBufferSize = size;
        entry.unTag = tag;
        entry.eError = TrackedProp_Success;
        properties->WritePropertyBatch(container, &entry, 1);
        return entry.eError;
    }
};

inline CVRPropertyHelpers* VRProperties() {
    static CVRPropertyHelpers helpers;
    return &helpers;
}

}  // namespace vr
