#pragma once

#include <openvr/openvr_driver.h>

#include <atomic>
#include <functional>
#include <string>

#include "vrsim/device_registry.h"
#include "vrsim/settings_store.h"

namespace sorbel::vrsim {

// What one loaded driver sees of the runtime: its driver context and every host interface
// handed out through it. A call is the driver's whose lane it comes on (two libraries built on
// the same header may share one record of their context), else this context's driver: its log
// lines carry that name, devices it adds are that driver's, and it may write properties and
// inputs of that driver's devices only. After the driver's Cleanup every call is refused. The
// driver tests host the driver's classes in a subclass of it (tests/fixtures/test_host.h).
class DriverContext : public vr::IVRDriverContext,
                      public vr::IVRServerDriverHost,
                      public vr::IVRSettings,
                      public vr::IVRProperties,
                      public vr::IVRDriverInput,
                      public vr::IVRDriverLog,
                      public vr::IVRDriverManager,
                      public vr::IVRResources {
public:
    struct Hooks {
        // Called for every device a driver adds, so the runtime can activate it.
        std::function<void(std::uint32_t index)> deviceAdded;
        // "{name}/path" of a loaded driver's resources to a file path; empty when unknown.
        std::function<std::string(const std::string& resource)> resolveResource;
        std::function<std::uint32_t()> driverCount;
        // The name of the driver with that id; empty when there is none.
        std::function<std::string(vr::DriverId_t)> driverName;
    };

    DriverContext(std::string driverName, vr::DriverHandle_t handle, DeviceRegistry& registry,
                  const SettingsStore& settings, Hooks hooks);

    // The driver's Cleanup returned: from now on its calls are refused (the first one logged).
    void close() { closed_ = true; }

    // IVRDriverContext
    void* GetGenericInterface(const char* pchInterfaceVersion, vr::EVRInitError* peError) override;
    vr::DriverHandle_t GetDriverHandle() override { return handle_; }

    // IVRServerDriverHost
    bool TrackedDeviceAdded(const char* pchDeviceSerialNumber, vr::ETrackedDeviceClass eDeviceClass,
                            vr::ITrackedDeviceServerDriver* pDriver) override;
    void TrackedDevicePoseUpdated(std::uint32_t unWhichDevice, const vr::DriverPose_t& newPose,
                                  std::uint32_t unPoseStructSize) override;
    void VsyncEvent(double vsyncTimeOffsetSeconds) override;
    void VendorSpecificEvent(std::uint32_t unWhichDevice, vr::EVREventType eventType,
                             const vr::VREvent_Data_t& eventData, double eventTimeOffset) override;
    bool IsExiting() override;
    bool PollNextEvent(vr::VREvent_t* pEvent, std::uint32_t uncbVREvent) override;
    void GetRawTrackedDevicePoses(float fPredictedSecondsFromNow, vr::TrackedDevicePose_t* pTrackedDevicePoseArray,
                                  std::uint32_t unTrackedDevicePoseArrayCount) override;
    void RequestRestart(const char* pchLocalizedReason, const char* pchExecutableToStart, const char* pchArguments,
                        const char* pchWorkingDirectory) override;
    std::uint32_t GetFrameTimings(vr::Compositor_FrameTiming* pTiming, std::uint32_t nFrames) override;
    void SetDisplayEyeToHead(std::uint32_t unWhichDevice, const vr::HmdMatrix34_t& eyeToHeadLeft,
                             const vr::HmdMatrix34_t& eyeToHeadRight) override;
    void SetDisplayProjectionRaw(std::uint32_t unWhichDevice, const vr::HmdRect2_t& eyeLeft,
                                 const vr::HmdRect2_t& eyeRight) override;
    void SetRecommendedRenderTargetSize(std::uint32_t unWhichDevice, std::uint32_t nWidth,
                                        std::uint32_t nHeight) override;

    // IVRSettings. The store is read-only while drivers run: writes answer WriteFailed.
    const char* GetSettingsErrorNameFromEnum(vr::EVRSettingsError eError) override;
    void SetBool(const char* pchSection, const char* pchSettingsKey, bool bValue,
                 vr::EVRSettingsError* peError) override;
    void SetInt32(const char* pchSection, const char* pchSettingsKey, std::int32_t nValue,
                  vr::EVRSettingsError* peError) override;
    void SetFloat(const char* pchSection, const char* pchSettingsKey, float flValue,
                  vr::EVRSettingsError* peError) override;
    void SetString(const char* pchSection, const char* pchSettingsKey, const char* pchValue,
                   vr::EVRSettingsError* peError) override;
    bool GetBool(const char* pchSection, const char* pchSettingsKey, vr::EVRSettingsError* peError) override;
    std::int32_t GetInt32(const char* pchSection, const char* pchSettingsKey, vr::EVRSettingsError* peError) override;
    float GetFloat(const char* pchSection, const char* pchSettingsKey, vr::EVRSettingsError* peError) override;
    void GetString(const char* pchSection, const char* pchSettingsKey, char* pchValue, std::uint32_t unValueLen,
                   vr::EVRSettingsError* peError) override;
    void RemoveSection(const char* pchSection, vr::EVRSettingsError* peError) override;
    void RemoveKeyInSection(const char* pchSection, const char* pchSettingsKey,
                            vr::EVRSettingsError* peError) override;

    // IVRProperties
    vr::ETrackedPropertyError ReadPropertyBatch(vr::PropertyContainerHandle_t ulContainerHandle,
                                                vr::PropertyRead_t* pBatch, std::uint32_t unBatchEntryCount) override;
    vr::ETrackedPropertyError WritePropertyBatch(vr::PropertyContainerHandle_t ulContainerHandle,
                                                 vr::PropertyWrite_t* pBatch,
                                                 std::uint32_t unBatchEntryCount) override;
    const char* GetPropErrorNameFromEnum(vr::ETrackedPropertyError error) override;
    vr::PropertyContainerHandle_t TrackedDeviceToPropertyContainer(vr::TrackedDeviceIndex_t nDevice) override;

    // IVRDriverInput (_004; handed out as _003 as well). Only boolean inputs exist in vrsim:
    // the other kinds are refused.
    vr::EVRInputError CreateBooleanComponent(vr::PropertyContainerHandle_t ulContainer, const char* pchName,
                                             vr::VRInputComponentHandle_t* pHandle) override;
    vr::EVRInputError UpdateBooleanComponent(vr::VRInputComponentHandle_t ulComponent, bool bNewValue,
                                             double fTimeOffset) override;
    vr::EVRInputError CreateScalarComponent(vr::PropertyContainerHandle_t ulContainer, const char* pchName,
                                            vr::VRInputComponentHandle_t* pHandle, vr::EVRScalarType eType,
                                            vr::EVRScalarUnits eUnits) override;
    vr::EVRInputError UpdateScalarComponent(vr::VRInputComponentHandle_t ulComponent, float fNewValue,
                                            double fTimeOffset) override;
    vr::EVRInputError CreateHapticComponent(vr::PropertyContainerHandle_t ulContainer, const char* pchName,
                                            vr::VRInputComponentHandle_t* pHandle) override;
    vr::EVRInputError CreateSkeletonComponent(vr::PropertyContainerHandle_t ulContainer, const char* pchName,
                                              const char* pchSkeletonPath, const char* pchBasePosePath,
                                              vr::EVRSkeletalTrackingLevel eSkeletalTrackingLevel,
                                              const vr::VRBoneTransform_t* pGripLimitTransforms,
                                              std::uint32_t unGripLimitTransformCount,
                                              vr::VRInputComponentHandle_t* pHandle) override;
    vr::EVRInputError UpdateSkeletonComponent(vr::VRInputComponentHandle_t ulComponent,
                                              vr::EVRSkeletalMotionRange eMotionRange,
                                              const vr::VRBoneTransform_t* pTransforms,
                                              std::uint32_t unTransformCount) override;
    vr::EVRInputError CreatePoseComponent(vr::PropertyContainerHandle_t ulContainer, const char* pchName,
                                          vr::VRInputComponentHandle_t* pHandle) override;
    vr::EVRInputError UpdatePoseComponent(vr::VRInputComponentHandle_t ulComponent,
                                          const vr::HmdMatrix34_t* pTransform, double fTimeOffset) override;

    // IVRDriverLog
    void Log(const char* pchLogMessage) override;

    // IVRDriverManager: driver ids count loaded drivers from 0; a driver's handle is its id + 1.
    std::uint32_t GetDriverCount() const override;
    std::uint32_t GetDriverName(vr::DriverId_t nDriver, char* pchValue, std::uint32_t unBufferSize) override;
    vr::DriverHandle_t GetDriverHandle(const char* pchDriverName) override;
    bool IsEnabled(vr::DriverId_t nDriver) const override;

    // IVRResources
    std::uint32_t LoadSharedResource(const char* pchResourceName, char* pchBuffer, std::uint32_t unBufferLen) override;
    std::uint32_t GetResourceFullPath(const char* pchResourceName, const char* pchResourceTypeDirectory,
                                      char* pchPathBuffer, std::uint32_t unBufferLen) override;

private:
    vr::EVRInputError refuseComponent(const char* kind, vr::VRInputComponentHandle_t* handle);
    // The driver a call comes from.
    const std::string& caller() const;
    // True (and said once) when the driver calls after its Cleanup.
    bool refusedAfterCleanup(const char* call);

    std::atomic<bool> closed_{false};
    std::atomic<bool> lateCallLogged_{false};

    const std::string driverName_;
    const vr::DriverHandle_t handle_;
    DeviceRegistry& registry_;
    const SettingsStore& settings_;
    Hooks hooks_;
};

}  // namespace sorbel::vrsim
