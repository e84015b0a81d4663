#pragma once
// Part of <openvr/openvr_driver.h>, which is the header to include: the interfaces the driver
// and its host implement, slot for slot, with their version strings.

#include <cstdint>

#include <openvr/detail/driver_types.h>
#include <openvr/detail/struct_return.h>

namespace vr {

// ---- What the driver implements --------------------------------------------------------

class IVRDriverContext;

class ITrackedDeviceServerDriver {
public:
    virtual EVRInitError Activate(std::uint32_t unObjectId) = 0;
    virtual void Deactivate() = 0;
    virtual void EnterStandby() = 0;
    virtual void* GetComponent(const char* pchComponentNameAndVersion) = 0;
    virtual void DebugRequest(const char* pchRequest, char* pchResponseBuffer, std::uint32_t unResponseBufferSize) = 0;
#if VR_STRUCT_RETURN_SPELLED_OUT
    // Slot 5 as the runtime calls it (object, then its buffer); it hands out the device's GetPose.
    virtual DriverPose_t* GetPoseInto(DriverPose_t* pPose) {
        *pPose = GetPose();
        return pPose;
    }

protected:
    // Past the runtime's slots: a host that called it directly would miss a device built with
    // MSVC, which has no such slot. Hosts use GetDevicePose.
    virtual DriverPose_t GetPose() = 0;
#else
    virtual DriverPose_t GetPose() = 0;
#endif
};
static const char* const ITrackedDeviceServerDriver_Version = "ITrackedDeviceServerDriver_005";

// How a host asks a device for its pose: through slot 5, the way the runtime's compiler calls it.
inline DriverPose_t GetDevicePose(ITrackedDeviceServerDriver& device) {
#if VR_STRUCT_RETURN_SPELLED_OUT
    DriverPose_t pose;
    device.GetPoseInto(&pose);
    return pose;
#else
    return device.GetPose();
#endif
}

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

}  // namespace vr
