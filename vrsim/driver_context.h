#pragma once

#include <openvr/openvr_driver.h>

#include <functional>
#include <string>

#include "vrsim/device_registry.h"
#include "vrsim/settings_store.h"

namespace sorbel::vrsim {

// What one loaded driver sees of the runtime: its driver context and every host interface
// handed out through it. Devices it adds are attributed to its driver.
class DriverContext final : public vr::IVRDriverContext,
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
        std::function<std::string(vr::DriverHandle_t)> driverName;
    };

    DriverContext(std::string driverName, vr::DriverHandle_t handle, DeviceRegistry& registry,
                  const SettingsStore& settings, Hooks hooks);

    // IVRDriverContext
    void* GetGenericInterface(const char* pchInterfaceVersion, vr::EVRInitError* peError) override;
    vr::DriverHandle_t GetDriverHandle() override { return handle_; }

    // IVRServerDriverHost
    bool TrackedDeviceAdded(const char* pchDeviceSerialNumber, vr::ETrackedDeviceClass eDeviceClass,
                            vr::ITrackedDeviceServerDriver* pDriver) override;

    // IVRSettings
    bool GetBool(const char* pchSection, const char* pchSettingsKey, vr::EVRSettingsError* peError) override;
    void GetString(const char* pchSection, const char* pchSettingsKey, char* pchValue, std::uint32_t unValueLen,
                   vr::EVRSettingsError* peError) override;

    // IVRProperties
    vr::ETrackedPropertyError WritePropertyBatch(vr::PropertyContainerHandle_t ulContainerHandle,
                                                 vr::PropertyWrite_t* pBatch,
                                                 std::uint32_t unBatchEntryCount) override;
    vr::PropertyContainerHandle_t TrackedDeviceToPropertyContainer(vr::TrackedDeviceIndex_t nDevice) override;

    // IVRDriverInput
    vr::EVRInputError CreateBooleanComponent(vr::PropertyContainerHandle_t ulContainer, const char* pchName,
                                             vr::VRInputComponentHandle_t* pHandle) override;
    vr::EVRInputError UpdateBooleanComponent(vr::VRInputComponentHandle_t ulComponent, bool bNewValue,
                                             double fTimeOffset) override;

    // IVRDriverLog
    void Log(const char* pchLogMessage) override;

    // IVRDriverManager
    std::uint32_t GetDriverCount() const override;
    std::uint32_t GetDriverName(vr::DriverHandle_t nDriver, char* pchValue, std::uint32_t unBufferSize) override;

    // IVRResources
    std::uint32_t GetResourceFullPath(const char* pchResourceName, const char* pchResourceTypeDirectory,
                                      char* pchPathBuffer, std::uint32_t unBufferLen) override;

private:
    const std::string driverName_;
    const vr::DriverHandle_t handle_;
    DeviceRegistry& registry_;
    const SettingsStore& settings_;
    Hooks hooks_;
};

}  // namespace sorbel::vrsim
