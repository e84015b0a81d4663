#pragma once

#include <openvr/openvr_driver.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sorbel::vrsim {

// Every tracked device the runtime knows, with its properties and boolean inputs, and the
// frame counter. Drivers write into it from any thread; the control interface reads it and
// waits on it.
class DeviceRegistry {
public:
    // Called for every change of a boolean input's value, in the order of the changes.
    using InputObserver = std::function<void(std::uint32_t device, const std::string& path, bool value)>;

    struct DeviceRef {
        std::uint32_t index;
        vr::ITrackedDeviceServerDriver* driver;
    };
    // A device as the control interface lists it.
    struct DeviceSummary {
        std::uint32_t index;
        std::string serial;
        vr::ETrackedDeviceClass deviceClass;
        std::string driverName;
        bool active;
        bool connected;
    };
    struct Property {
        vr::ETrackedDeviceProperty prop;
        vr::PropertyTypeTag_t tag;
        std::vector<unsigned char> data;
        vr::ETrackedPropertyError error;
    };
    // A boolean input with its counts and the frames around its last change.
    struct Input {
        std::string path;
        vr::VRInputComponentHandle_t handle;
        bool value = false;
        std::uint64_t presses = 0;
        std::uint64_t releases = 0;
        std::uint64_t updates = 0;
        std::int64_t changedNs = 0;
        std::uint64_t frame = 0;
        std::int64_t frameStartNs = 0;
        std::int64_t prevFrameStartNs = 0;
    };

    explicit DeviceRegistry(InputObserver observer = {});

    // A new device; nullopt for an empty or repeated serial number.
    std::optional<std::uint32_t> addDevice(const std::string& serial, vr::ETrackedDeviceClass deviceClass,
                                           const std::string& driverName, vr::ITrackedDeviceServerDriver* driver);
    // The driver's devices that still have their driver object.
    std::vector<DeviceRef> devicesOf(const std::string& driverName) const;
    void setActive(std::uint32_t index, bool active);
    void setConnected(std::uint32_t index, bool connected);
    // Forgets the driver objects of a driver that failed or was cleaned up.
    void detachDriver(const std::string& driverName);
    // A device by index ("1") or serial number.
    std::optional<std::uint32_t> findDevice(const std::string& indexOrSerial) const;

    vr::PropertyContainerHandle_t containerOf(std::uint32_t index) const;
    // The driver that added the device behind a container, or behind an input; nullopt when
    // there is no such device or input.
    std::optional<std::string> ownerOfContainer(vr::PropertyContainerHandle_t container) const;
    std::optional<std::string> ownerOfInput(vr::VRInputComponentHandle_t handle) const;
    // As programs see a device: its class (Invalid when there is none) and whether it is
    // active and connected.
    void deviceState(std::uint32_t index, std::uint32_t& deviceClass, bool& connected) const;
    // One property's type tag and bytes, or the runtime's error for it.
    vr::ETrackedPropertyError readProperty(std::uint32_t index, vr::ETrackedDeviceProperty prop,
                                           vr::PropertyTypeTag_t& tag, std::string& bytes) const;
    vr::ETrackedPropertyError writeProperties(vr::PropertyContainerHandle_t container, vr::PropertyWrite_t* batch,
                                              std::uint32_t count);
    // Fills each entry's buffer, size needed and error; unknown properties are
    // TrackedProp_UnknownProperty, a stored error comes back as that error.
    vr::ETrackedPropertyError readProperties(vr::PropertyContainerHandle_t container, vr::PropertyRead_t* batch,
                                             std::uint32_t count);
    vr::EVRInputError createBoolean(vr::PropertyContainerHandle_t container, const char* path,
                                    vr::VRInputComponentHandle_t* handle);
    vr::EVRInputError updateBoolean(vr::VRInputComponentHandle_t handle, bool value);
    // A change made from outside the driver (the control interface).
    bool setInput(std::uint32_t index, const std::string& path, bool value, std::string& error);

    void beginFrame(std::uint64_t frame, std::int64_t startNs);
    void endFrame(std::uint64_t frame);
    std::uint64_t completedFrames() const;
    // Waits until `count` more frames have completed; the frame reached, or nullopt.
    std::optional<std::uint64_t> waitFrames(std::uint64_t count, std::chrono::milliseconds timeout);
    // Waits until the input holds `value`; its record, or nullopt with the reason.
    std::optional<Input> waitInput(std::uint32_t index, const std::string& path, bool value,
                                   std::chrono::milliseconds timeout, std::string& error);
    // Ends every wait, now and later.
    void close();

    // Copies, taken under the lock; nullopt for a device that does not exist.
    std::vector<DeviceSummary> devices() const;
    std::optional<std::vector<Property>> properties(std::uint32_t index) const;  // in the order first written
    std::optional<std::vector<Input>> inputs(std::uint32_t index) const;

private:
    struct Device {
        std::uint32_t index;
        std::string serial;
        vr::ETrackedDeviceClass deviceClass;
        std::string driverName;
        vr::ITrackedDeviceServerDriver* driver;
        bool active = false;
        bool connected = true;
        std::vector<Property> properties;  // in the order first written
        std::vector<Input> inputs;
    };

    Device* deviceOfContainer(vr::PropertyContainerHandle_t container);
    // Applies a value under the lock; true when it changed.
    bool applyLocked(Input& input, bool value);

    InputObserver observer_;
    std::mutex orderMutex_;  // taken before mutex_: keeps observer calls in change order
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Device> devices_;  // index = position
    std::map<vr::VRInputComponentHandle_t, std::pair<std::uint32_t, std::size_t>> handles_;
    vr::VRInputComponentHandle_t nextHandle_ = 1;
    std::uint64_t currentFrame_ = 0;
    std::uint64_t completedFrames_ = 0;
    std::int64_t frameStartNs_ = 0;
    std::int64_t prevFrameStartNs_ = 0;
    bool closed_ = false;
    // Input changes whose observer has not run yet; waiters hold off until the runtime model
    // (dashboard, selections) has caught up with the value they wait for.
    int unsettled_ = 0;
};

std::int64_t monotonicNowNs();

}  // namespace sorbel::vrsim
