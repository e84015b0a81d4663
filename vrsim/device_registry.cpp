#include "vrsim/device_registry.h"

#include <cstring>

namespace sorbel::vrsim {
namespace {

using nlohmann::json;

const char* propertyName(vr::ETrackedDeviceProperty prop) {
    switch (prop) {
        case vr::Prop_TrackingSystemName_String: return "Prop_TrackingSystemName_String";
        case vr::Prop_ModelNumber_String: return "Prop_ModelNumber_String";
        case vr::Prop_SerialNumber_String: return "Prop_SerialNumber_String";
        case vr::Prop_RenderModelName_String: return "Prop_RenderModelName_String";
        case vr::Prop_WillDriftInYaw_Bool: return "Prop_WillDriftInYaw_Bool";
        case vr::Prop_ManufacturerName_String: return "Prop_ManufacturerName_String";
        case vr::Prop_DeviceIsWireless_Bool: return "Prop_DeviceIsWireless_Bool";
        case vr::Prop_DeviceIsCharging_Bool: return "Prop_DeviceIsCharging_Bool";
        case vr::Prop_DeviceBatteryPercentage_Float: return "Prop_DeviceBatteryPercentage_Float";
        case vr::Prop_InputProfilePath_String: return "Prop_InputProfilePath_String";
        case vr::Prop_NeverTracked_Bool: return "Prop_NeverTracked_Bool";
        case vr::Prop_ControllerRoleHint_Int32: return "Prop_ControllerRoleHint_Int32";
        case vr::Prop_ControllerType_String: return "Prop_ControllerType_String";
        default: return "";
    }
}

const char* className(vr::ETrackedDeviceClass deviceClass) {
    switch (deviceClass) {
        case vr::TrackedDeviceClass_HMD: return "HMD";
        case vr::TrackedDeviceClass_Controller: return "Controller";
        case vr::TrackedDeviceClass_GenericTracker: return "GenericTracker";
        case vr::TrackedDeviceClass_TrackingReference: return "TrackingReference";
        default: return "Invalid";
    }
}

template <typename T>
bool readAs(const std::vector<unsigned char>& data, T& out) {
    if (data.size() != sizeof(T)) {
        return false;
    }
    std::memcpy(&out, data.data(), sizeof(T));
    return true;
}

json propertyValue(vr::PropertyTypeTag_t tag, const std::vector<unsigned char>& data) {
    switch (tag) {
        case vr::k_unStringPropertyTag: {
            std::string text(data.begin(), data.end());
            if (!text.empty() && text.back() == '\0') {
                text.pop_back();
            }
            return text;
        }
        case vr::k_unInt32PropertyTag: {
            std::int32_t v;
            if (readAs(data, v)) return v;
            break;
        }
        case vr::k_unFloatPropertyTag: {
            float v;
            if (readAs(data, v)) return v;
            break;
        }
        case vr::k_unBoolPropertyTag: {
            bool v;
            if (data.size() == 1) {
                v = data[0] != 0;
                return v;
            }
            break;
        }
        case vr::k_unUint64PropertyTag: {
            std::uint64_t v;
            if (readAs(data, v)) return v;
            break;
        }
        default: break;
    }
    return json{{"bytes", data.size()}};
}

}  // namespace

std::int64_t monotonicNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

DeviceRegistry::DeviceRegistry(InputObserver observer) : observer_(std::move(observer)) {}

std::optional<std::uint32_t> DeviceRegistry::addDevice(const std::string& serial,
                                                       vr::ETrackedDeviceClass deviceClass,
                                                       const std::string& driverName,
                                                       vr::ITrackedDeviceServerDriver* driver) {
    std::lock_guard lock(mutex_);
    if (serial.empty()) {
        return std::nullopt;
    }
    for (const auto& device : devices_) {
        if (device.serial == serial) {
            return std::nullopt;
        }
    }
    auto index = static_cast<std::uint32_t>(devices_.size());
    Device device;
    device.index = index;
    device.serial = serial;
    device.deviceClass = deviceClass;
    device.driverName = driverName;
    device.driver = driver;
    devices_.push_back(std::move(device));
    return index;
}

std::vector<DeviceRegistry::DeviceRef> DeviceRegistry::devicesOf(const std::string& driverName) const {
    std::lock_guard lock(mutex_);
    std::vector<DeviceRef> out;
    for (const auto& device : devices_) {
        if (device.driverName == driverName && device.driver != nullptr) {
            out.push_back({device.index, device.driver});
        }
    }
    return out;
}

void DeviceRegistry::setActive(std::uint32_t index, bool active) {
    std::lock_guard lock(mutex_);
    if (index < devices_.size()) {
        devices_[index].active = active;
    }
}

void DeviceRegistry::setConnected(std::uint32_t index, bool connected) {
    std::lock_guard lock(mutex_);
    if (index < devices_.size()) {
        devices_[index].connected = connected;
    }
}

void DeviceRegistry::detachDriver(const std::string& driverName) {
    std::lock_guard lock(mutex_);
    for (auto& device : devices_) {
        if (device.driverName == driverName) {
            device.driver = nullptr;
            device.active = false;
            device.connected = false;
        }
    }
}

std::optional<std::uint32_t> DeviceRegistry::findDevice(const std::string& indexOrSerial) const {
    std::lock_guard lock(mutex_);
    for (const auto& device : devices_) {
        if (device.serial == indexOrSerial || std::to_string(device.index) == indexOrSerial) {
            return device.index;
        }
    }
    return std::nullopt;
}

vr::PropertyContainerHandle_t DeviceRegistry::containerOf(std::uint32_t index) const {
    std::lock_guard lock(mutex_);
    return index < devices_.size() ? static_cast<vr::PropertyContainerHandle_t>(index) + 1
                                   : vr::k_ulInvalidPropertyContainer;
}

DeviceRegistry::Device* DeviceRegistry::deviceOfContainer(vr::PropertyContainerHandle_t container) {
    if (container == vr::k_ulInvalidPropertyContainer || container > devices_.size()) {
        return nullptr;
    }
    return &devices_[container - 1];
}

vr::ETrackedPropertyError DeviceRegistry::writeProperties(vr::PropertyContainerHandle_t container,
                                                          vr::PropertyWrite_t* batch, std::uint32_t count) {
    std::lock_guard lock(mutex_);
    Device* device = deviceOfContainer(container);
    if (device == nullptr) {
        return vr::TrackedProp_InvalidContainer;
    }
    if (batch == nullptr && count > 0) {
        return vr::TrackedProp_InvalidOperation;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        vr::PropertyWrite_t& entry = batch[i];
        auto existing = std::find_if(device->properties.begin(), device->properties.end(),
                                     [&](const Property& p) { return p.prop == entry.prop; });
        if (entry.writeType == vr::PropertyWrite_Erase) {
            if (existing != device->properties.end()) {
                device->properties.erase(existing);
            }
            entry.eError = vr::TrackedProp_Success;
            continue;
        }
        Property value{entry.prop, entry.unTag, {}, vr::TrackedProp_Success};
        if (entry.writeType == vr::PropertyWrite_SetError) {
            value.error = entry.eSetError;
        } else if (entry.unBufferSize > 0 && entry.pvBuffer == nullptr) {
            entry.eError = vr::TrackedProp_InvalidOperation;
            continue;
        } else {
            const auto* bytes = static_cast<const unsigned char*>(entry.pvBuffer);
            value.data.assign(bytes, bytes + entry.unBufferSize);
        }
        if (existing != device->properties.end()) {
            *existing = std::move(value);
        } else {
            device->properties.push_back(std::move(value));
        }
        entry.eError = vr::TrackedProp_Success;
    }
    return vr::TrackedProp_Success;
}

vr::ETrackedPropertyError DeviceRegistry::readProperties(vr::PropertyContainerHandle_t container,
                                                         vr::PropertyRead_t* batch, std::uint32_t count) {
    std::lock_guard lock(mutex_);
    Device* device = deviceOfContainer(container);
    if (device == nullptr) {
        return vr::TrackedProp_InvalidContainer;
    }
    if (batch == nullptr && count > 0) {
        return vr::TrackedProp_InvalidOperation;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        vr::PropertyRead_t& entry = batch[i];
        auto found = std::find_if(device->properties.begin(), device->properties.end(),
                                  [&](const Property& p) { return p.prop == entry.prop; });
        entry.unRequiredBufferSize = 0;
        if (found == device->properties.end()) {
            entry.unTag = vr::k_unInvalidPropertyTag;
            entry.eError = vr::TrackedProp_UnknownProperty;
            continue;
        }
        entry.unTag = found->tag;
        if (found->error != vr::TrackedProp_Success) {
            entry.eError = found->error;
            continue;
        }
        entry.unRequiredBufferSize = static_cast<std::uint32_t>(found->data.size());
        if (entry.pvBuffer == nullptr || entry.unBufferSize < found->data.size()) {
            entry.eError = vr::TrackedProp_BufferTooSmall;
            continue;
        }
        if (!found->data.empty()) {
            std::memcpy(entry.pvBuffer, found->data.data(), found->data.size());
        }
        entry.eError = vr::TrackedProp_Success;
    }
    return vr::TrackedProp_Success;
}

vr::EVRInputError DeviceRegistry::createBoolean(vr::PropertyContainerHandle_t container, const char* path,
                                                vr::VRInputComponentHandle_t* handle) {
    std::lock_guard lock(mutex_);
    if (handle != nullptr) {
        *handle = vr::k_ulInvalidInputComponentHandle;
    }
    Device* device = deviceOfContainer(container);
    if (device == nullptr || path == nullptr || handle == nullptr || std::strncmp(path, "/input/", 7) != 0) {
        return vr::VRInputError_InvalidParam;
    }
    for (const auto& input : device->inputs) {
        if (input.path == path) {
            *handle = input.handle;
            return vr::VRInputError_None;
        }
    }
    Input input;
    input.path = path;
    input.handle = nextHandle_++;
    handles_[input.handle] = {device->index, device->inputs.size()};
    device->inputs.push_back(input);
    *handle = input.handle;
    return vr::VRInputError_None;
}

bool DeviceRegistry::applyLocked(Input& input, bool value) {
    ++input.updates;
    if (input.value == value) {
        return false;
    }
    input.value = value;
    ++(value ? input.presses : input.releases);
    input.changedNs = monotonicNowNs();
    input.frame = currentFrame_;
    input.frameStartNs = frameStartNs_;
    input.prevFrameStartNs = prevFrameStartNs_;
    return true;
}

vr::EVRInputError DeviceRegistry::updateBoolean(vr::VRInputComponentHandle_t handle, bool value) {
    std::lock_guard order(orderMutex_);
    std::uint32_t deviceIndex;
    std::string path;
    {
        std::lock_guard lock(mutex_);
        auto found = handles_.find(handle);
        if (found == handles_.end()) {
            return vr::VRInputError_InvalidHandle;
        }
        deviceIndex = found->second.first;
        Input& input = devices_[deviceIndex].inputs[found->second.second];
        if (!applyLocked(input, value)) {
            return vr::VRInputError_None;
        }
        path = input.path;
        ++unsettled_;
    }
    if (observer_) {
        observer_(deviceIndex, path, value);
    }
    {
        std::lock_guard lock(mutex_);
        --unsettled_;
    }
    changed_.notify_all();
    return vr::VRInputError_None;
}

bool DeviceRegistry::setInput(std::uint32_t index, const std::string& path, bool value, std::string& error) {
    vr::VRInputComponentHandle_t handle = vr::k_ulInvalidInputComponentHandle;
    {
        std::lock_guard lock(mutex_);
        if (index >= devices_.size()) {
            error = "no such device";
            return false;
        }
        for (const auto& input : devices_[index].inputs) {
            if (input.path == path) {
                handle = input.handle;
            }
        }
    }
    if (handle == vr::k_ulInvalidInputComponentHandle) {
        error = "device has no input " + path;
        return false;
    }
    updateBoolean(handle, value);
    return true;
}

void DeviceRegistry::beginFrame(std::uint64_t frame, std::int64_t startNs) {
    std::lock_guard lock(mutex_);
    currentFrame_ = frame;
    prevFrameStartNs_ = frameStartNs_;
    frameStartNs_ = startNs;
}

void DeviceRegistry::endFrame(std::uint64_t frame) {
    {
        std::lock_guard lock(mutex_);
        completedFrames_ = frame;
    }
    changed_.notify_all();
}

std::uint64_t DeviceRegistry::completedFrames() const {
    std::lock_guard lock(mutex_);
    return completedFrames_;
}

std::optional<std::uint64_t> DeviceRegistry::waitFrames(std::uint64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = completedFrames_ + count;
    if (!changed_.wait_for(lock, timeout, [&] { return closed_ || completedFrames_ >= target; }) || closed_) {
        return std::nullopt;
    }
    return completedFrames_;
}

std::optional<nlohmann::json> DeviceRegistry::waitInput(std::uint32_t index, const std::string& path, bool value,
                                                        std::chrono::milliseconds timeout, std::string& error) {
    std::unique_lock lock(mutex_);
    auto find = [&]() -> const Input* {
        if (index >= devices_.size()) return nullptr;
        for (const auto& input : devices_[index].inputs) {
            if (input.path == path) return &input;
        }
        return nullptr;
    };
    if (find() == nullptr) {
        error = "device has no input " + path;
        return std::nullopt;
    }
    bool reached =
        changed_.wait_for(lock, timeout, [&] { return closed_ || (find()->value == value && unsettled_ == 0); });
    if (closed_) {
        error = "shutting down";
        return std::nullopt;
    }
    if (!reached) {
        error = "timeout";
        return std::nullopt;
    }
    return inputJson(*find());
}

void DeviceRegistry::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

json DeviceRegistry::inputJson(const Input& input) {
    return json{{"path", input.path},
                {"handle", input.handle},
                {"value", input.value},
                {"presses", input.presses},
                {"releases", input.releases},
                {"updates", input.updates},
                {"changedNs", input.changedNs},
                {"frame", input.frame},
                {"frameStartNs", input.frameStartNs},
                {"prevFrameStartNs", input.prevFrameStartNs}};
}

json DeviceRegistry::devicesJson() const {
    std::lock_guard lock(mutex_);
    json out = json::array();
    for (const auto& device : devices_) {
        out.push_back({{"index", device.index},
                       {"serial", device.serial},
                       {"class", className(device.deviceClass)},
                       {"driver", device.driverName},
                       {"active", device.active},
                       {"connected", device.connected}});
    }
    return out;
}

std::optional<json> DeviceRegistry::propertiesJson(std::uint32_t index) const {
    std::lock_guard lock(mutex_);
    if (index >= devices_.size()) {
        return std::nullopt;
    }
    json out = json::array();
    for (const auto& p : devices_[index].properties) {
        json entry{{"id", static_cast<std::int32_t>(p.prop)}, {"name", propertyName(p.prop)}, {"tag", p.tag}};
        if (p.error != vr::TrackedProp_Success) {
            entry["error"] = static_cast<std::int32_t>(p.error);
        } else {
            entry["value"] = propertyValue(p.tag, p.data);
        }
        out.push_back(std::move(entry));
    }
    return out;
}

std::optional<json> DeviceRegistry::inputsJson(std::uint32_t index) const {
    std::lock_guard lock(mutex_);
    if (index >= devices_.size()) {
        return std::nullopt;
    }
    json out = json::array();
    for (const auto& input : devices_[index].inputs) {
        out.push_back(inputJson(input));
    }
    return out;
}

}  // namespace sorbel::vrsim
