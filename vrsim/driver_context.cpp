#include "vrsim/driver_context.h"

#include <chrono>
#include <cstring>

#include "common/logger.h"
#include "vrsim/log_rate_limiter.h"

namespace sorbel::vrsim {
namespace {

// Start-up and a burst of requests are logged whole; a flood is thinned to a steady rate.
constexpr std::uint32_t kDriverLogBurst = 500;
constexpr std::uint32_t kDriverLogLinesPerSecond = 100;

std::uint32_t copyOut(const std::string& text, char* buffer, std::uint32_t size) {
    if (buffer != nullptr && size > 0) {
        std::size_t n = std::min<std::size_t>(text.size(), size - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<std::uint32_t>(text.size() + 1);
}

vr::EVRSettingsError settingsError(SettingsStore::Result result) {
    switch (result) {
        case SettingsStore::Result::Ok: return vr::VRSettingsError_None;
        case SettingsStore::Result::Unset: return vr::VRSettingsError_UnsetSettingHasNoDefault;
        case SettingsStore::Result::WrongType: return vr::VRSettingsError_ReadFailed;
    }
    return vr::VRSettingsError_ReadFailed;
}

}  // namespace

DriverContext::DriverContext(std::string driverName, vr::DriverHandle_t handle, DeviceRegistry& registry,
                             const SettingsStore& settings, Hooks hooks)
    : driverName_(std::move(driverName)), handle_(handle), registry_(registry), settings_(settings),
      hooks_(std::move(hooks)) {}

void* DriverContext::GetGenericInterface(const char* version, vr::EVRInitError* peError) {
    void* found = nullptr;
    if (version != nullptr) {
        if (std::strcmp(version, vr::IVRServerDriverHost_Version) == 0) {
            found = static_cast<vr::IVRServerDriverHost*>(this);
        } else if (std::strcmp(version, vr::IVRSettings_Version) == 0) {
            found = static_cast<vr::IVRSettings*>(this);
        } else if (std::strcmp(version, vr::IVRProperties_Version) == 0) {
            found = static_cast<vr::IVRProperties*>(this);
        } else if (std::strcmp(version, vr::IVRDriverInput_Version) == 0) {
            found = static_cast<vr::IVRDriverInput*>(this);
        } else if (std::strcmp(version, vr::IVRDriverLog_Version) == 0) {
            found = static_cast<vr::IVRDriverLog*>(this);
        } else if (std::strcmp(version, vr::IVRDriverManager_Version) == 0) {
            found = static_cast<vr::IVRDriverManager*>(this);
        } else if (std::strcmp(version, vr::IVRResources_Version) == 0) {
            found = static_cast<vr::IVRResources*>(this);
        }
    }
    if (peError != nullptr) {
        *peError = found != nullptr ? vr::VRInitError_None : vr::VRInitError_Init_InterfaceNotFound;
    }
    if (found == nullptr) {
        common::logWarn("vrsim: driver {} asked for unknown interface {}", driverName_,
                        version != nullptr ? version : "(null)");
    }
    return found;
}

bool DriverContext::TrackedDeviceAdded(const char* serial, vr::ETrackedDeviceClass deviceClass,
                                       vr::ITrackedDeviceServerDriver* driver) {
    if (serial == nullptr || driver == nullptr) {
        common::logWarn("vrsim: driver {} added a device without serial or object; refused", driverName_);
        return false;
    }
    auto index = registry_.addDevice(serial, deviceClass, driverName_, driver);
    if (!index) {
        common::logWarn("vrsim: driver {} added device \"{}\" twice or without serial; refused", driverName_,
                        serial);
        return false;
    }
    common::logInfo("vrsim: driver {} added device {} \"{}\"", driverName_, *index, serial);
    if (hooks_.deviceAdded) {
        hooks_.deviceAdded(*index);
    }
    return true;
}

bool DriverContext::GetBool(const char* section, const char* key, vr::EVRSettingsError* peError) {
    bool value = false;
    auto result = section != nullptr && key != nullptr ? settings_.getBool(section, key, value)
                                                       : SettingsStore::Result::Unset;
    if (peError != nullptr) {
        *peError = settingsError(result);
    }
    return value;
}

void DriverContext::GetString(const char* section, const char* key, char* value, std::uint32_t size,
                              vr::EVRSettingsError* peError) {
    std::string text;
    auto result = section != nullptr && key != nullptr ? settings_.getString(section, key, text)
                                                       : SettingsStore::Result::Unset;
    copyOut(text, value, size);
    if (peError != nullptr) {
        *peError = settingsError(result);
    }
}

vr::ETrackedPropertyError DriverContext::WritePropertyBatch(vr::PropertyContainerHandle_t container,
                                                            vr::PropertyWrite_t* batch, std::uint32_t count) {
    return registry_.writeProperties(container, batch, count);
}

vr::PropertyContainerHandle_t DriverContext::TrackedDeviceToPropertyContainer(vr::TrackedDeviceIndex_t device) {
    return registry_.containerOf(device);
}

vr::EVRInputError DriverContext::CreateBooleanComponent(vr::PropertyContainerHandle_t container, const char* name,
                                                        vr::VRInputComponentHandle_t* handle) {
    return registry_.createBoolean(container, name, handle);
}

vr::EVRInputError DriverContext::UpdateBooleanComponent(vr::VRInputComponentHandle_t component, bool value,
                                                        double) {
    return registry_.updateBoolean(component, value);
}

void DriverContext::Log(const char* message) {
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    // Every driver's lines share one budget: a flood of requests to a driver must not become
    // a flood on disk.
    static LogRateLimiter limiter(
        [] {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        },
        kDriverLogBurst, kDriverLogLinesPerSecond);
    std::uint64_t dropped = 0;
    if (!limiter.admit(dropped)) return;
    if (dropped > 0) common::logWarn("vrsim: {} driver log lines dropped (too many)", dropped);
    common::logInfo("[driver {}] {}", driverName_, text);
}

std::uint32_t DriverContext::GetDriverCount() const {
    return hooks_.driverCount ? hooks_.driverCount() : 1;
}

std::uint32_t DriverContext::GetDriverName(vr::DriverHandle_t driver, char* value, std::uint32_t size) {
    std::string name = hooks_.driverName ? hooks_.driverName(driver) : (driver == handle_ ? driverName_ : "");
    return copyOut(name, value, size);
}

std::uint32_t DriverContext::GetResourceFullPath(const char* resource, const char*, char* buffer,
                                                 std::uint32_t size) {
    std::string path = resource != nullptr && hooks_.resolveResource ? hooks_.resolveResource(resource) : "";
    if (path.empty()) {
        copyOut("", buffer, size);
        return 0;
    }
    return copyOut(path, buffer, size);
}

}  // namespace sorbel::vrsim
