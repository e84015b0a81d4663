/*
 * Keeps every device the drivers add, with its properties and boolean inputs, behind one mutex,
 * and lets waiters block on a single condition variable. A device's index is its position in
 * devices_, its property container is that index plus one, and each input handle maps through
 * handles_ to a device index and a position in that device's inputs. Input changes from drivers or
 * control commands go through updateBoolean, which records counts and frame timing, calls the
 * observer and wakes waiters. beginFrame and endFrame feed the frame data that waitFrames and the
 * input records use, and close releases every waiter for good.
 */
#include "vrsim/device_registry.h"

#include <cstring>

namespace sorbel::vrsim {

// Steady-clock nanoseconds, which never go backwards; recorded as an input's changedNs.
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
    // Serials must be non-empty and unique, and a rejected device gets no index; an accepted one
    // gets the next position, so the third device gets index 2.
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
        // Devices whose driver was detached are left out, since their driver pointer is cleared.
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

// The devices stay listed and keep their index, properties and inputs; only the driver pointer and
// the two flags are cleared.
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

// Tries the serial and the decimal index of each device in order and returns the first hit, so if
// device 0 has serial "1", the text "1" finds device 0, not device 1.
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
    // Container handles are index + 1, so device 0 has container 1; ownerOfContainer and
    // deviceOfContainer undo the offset and refuse anything above the device count.
    return index < devices_.size() ? static_cast<vr::PropertyContainerHandle_t>(index) + 1
                                   : vr::k_ulInvalidPropertyContainer;
}

std::optional<std::string> DeviceRegistry::ownerOfContainer(vr::PropertyContainerHandle_t container) const {
    std::lock_guard lock(mutex_);
    if (container == vr::k_ulInvalidPropertyContainer || container > devices_.size()) {
        return std::nullopt;
    }
    return devices_[container - 1].driverName;
}

std::optional<std::string> DeviceRegistry::ownerOfInput(vr::VRInputComponentHandle_t handle) const {
    std::lock_guard lock(mutex_);
    // handles_ maps an input handle to its device index and its position in that device's inputs.
    auto found = handles_.find(handle);
    if (found == handles_.end()) {
        return std::nullopt;
    }
    return devices_[found->second.first].driverName;
}

// An unknown index reports the invalid class and not connected; a known device counts as connected
// only while it is both active and connected.
void DeviceRegistry::deviceState(std::uint32_t index, std::uint32_t& deviceClass, bool& connected) const {
    std::lock_guard lock(mutex_);
    deviceClass = vr::TrackedDeviceClass_Invalid;
    connected = false;
    if (index >= devices_.size()) return;
    deviceClass = devices_[index].deviceClass;
    connected = devices_[index].active && devices_[index].connected;
}

// A property stored with an error returns that error instead of a value; tag and bytes are written
// only on success.
vr::ETrackedPropertyError DeviceRegistry::readProperty(std::uint32_t index, vr::ETrackedDeviceProperty prop,
                                                       vr::PropertyTypeTag_t& tag, std::string& bytes) const {
    std::lock_guard lock(mutex_);
    if (index >= devices_.size()) return vr::TrackedProp_InvalidDevice;
    const auto& properties = devices_[index].properties;
    auto found = std::find_if(properties.begin(), properties.end(), [&](const Property& p) { return p.prop == prop; });
    if (found == properties.end()) return vr::TrackedProp_UnknownProperty;
    if (found->error != vr::TrackedProp_Success) return found->error;
    tag = found->tag;
    bytes.assign(found->data.begin(), found->data.end());
    return vr::TrackedProp_Success;
}

// Takes no lock: its callers already hold mutex_, and the returned pointer is usable only while
// they hold it.
DeviceRegistry::Device* DeviceRegistry::deviceOfContainer(vr::PropertyContainerHandle_t container) {
    if (container == vr::k_ulInvalidPropertyContainer || container > devices_.size()) {
        return nullptr;
    }
    return &devices_[container - 1];
}

// Each entry gets its own eError; the call as a whole returns success once the container and the
// batch pointer are valid.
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
        // Erasing a property that isn't stored still counts as success.
        if (entry.writeType == vr::PropertyWrite_Erase) {
            if (existing != device->properties.end()) {
                device->properties.erase(existing);
            }
            entry.eError = vr::TrackedProp_Success;
            continue;
        }
        Property value{entry.prop, entry.unTag, {}, vr::TrackedProp_Success};
        // SetError stores the error with no data, so later reads return that error; a non-empty
        // write with a null buffer fails that entry only.
        if (entry.writeType == vr::PropertyWrite_SetError) {
            value.error = entry.eSetError;
        } else if (entry.unBufferSize > 0 && entry.pvBuffer == nullptr) {
            entry.eError = vr::TrackedProp_InvalidOperation;
            continue;
        } else {
            const auto* bytes = static_cast<const unsigned char*>(entry.pvBuffer);
            value.data.assign(bytes, bytes + entry.unBufferSize);
        }
        // Overwriting keeps the property's place, so the list stays in the order of first writes.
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
        // unRequiredBufferSize is filled in before the buffer check, so a caller can ask with a
        // null or short buffer, get BufferTooSmall with the needed size and retry.
        entry.unRequiredBufferSize = 0;
        if (found == device->properties.end()) {
            entry.unTag = vr::k_unInvalidPropertyTag;
            entry.eError = vr::TrackedProp_UnknownProperty;
            continue;
        }
        // The tag is reported even when the property holds an error.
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
    // The handle is set invalid first, so every failure below leaves it invalid.
    if (handle != nullptr) {
        *handle = vr::k_ulInvalidInputComponentHandle;
    }
    Device* device = deviceOfContainer(container);
    // Only paths that start with /input/ are accepted.
    if (device == nullptr || path == nullptr || handle == nullptr || std::strncmp(path, "/input/", 7) != 0) {
        return vr::VRInputError_InvalidParam;
    }
    // Creating the same path twice returns the existing handle instead of a new input.
    for (const auto& input : device->inputs) {
        if (input.path == path) {
            *handle = input.handle;
            return vr::VRInputError_None;
        }
    }
    Input input;
    input.path = path;
    // Handles come from one counter for all devices, so each is unique across the registry; the
    // stored position stays valid because inputs are only appended.
    input.handle = nextHandle_++;
    handles_[input.handle] = {device->index, device->inputs.size()};
    device->inputs.push_back(input);
    *handle = input.handle;
    return vr::VRInputError_None;
}

// Every call counts as an update, but only a real change bumps presses or releases and stamps the
// time and the frame data from beginFrame; repeating the current value returns false. For example
// true, true, false from a false start gives updates 3, presses 1, releases 1.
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
    // orderMutex_ spans the whole update, so the observer sees changes in the order they were
    // applied.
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
        // unsettled_ counts changes whose observer hasn't returned yet; waitInput won't report a
        // value until it is back to zero.
        ++unsettled_;
    }
    // The observer runs after mutex_ is released, so it can use the registry's other locked
    // methods.
    if (observer_) {
        observer_(deviceIndex, path, value);
    }
    {
        std::lock_guard lock(mutex_);
        --unsettled_;
    }
    // Waiters are woken only after the observer returns, and only for real changes.
    changed_.notify_all();
    return vr::VRInputError_None;
}

// Looks up the handle under the lock, then applies the value like a driver update; it answers true
// whether or not the value actually changed.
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
    // The previous start moves to prevFrameStartNs_, so each change records this frame's start and
    // the one before.
    prevFrameStartNs_ = frameStartNs_;
    frameStartNs_ = startNs;
}

void DeviceRegistry::endFrame(std::uint64_t frame) {
    {
        std::lock_guard lock(mutex_);
        completedFrames_ = frame;
    }
    // Waking waiters here lets waitFrames see the new count.
    changed_.notify_all();
}

std::uint64_t DeviceRegistry::completedFrames() const {
    std::lock_guard lock(mutex_);
    return completedFrames_;
}

std::optional<std::uint64_t> DeviceRegistry::waitFrames(std::uint64_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The target is relative to the frames completed at the call: with 10 completed and count 3 it
    // waits for 13. A timeout and a close both return nothing.
    const std::uint64_t target = completedFrames_ + count;
    if (!changed_.wait_for(lock, timeout, [&] { return closed_ || completedFrames_ >= target; }) || closed_) {
        return std::nullopt;
    }
    return completedFrames_;
}

std::optional<DeviceRegistry::Input> DeviceRegistry::waitInput(std::uint32_t index, const std::string& path,
                                                               bool value, std::chrono::milliseconds timeout,
                                                               std::string& error) {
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
    // Closing wins over a reached value and over a timeout.
    if (closed_) {
        error = "shutting down";
        return std::nullopt;
    }
    if (!reached) {
        error = "timeout";
        return std::nullopt;
    }
    return *find();
}

// The summaries are copied under the lock, so callers can use them without holding it.
std::vector<DeviceRegistry::DeviceSummary> DeviceRegistry::devices() const {
    std::lock_guard lock(mutex_);
    std::vector<DeviceSummary> out;
    out.reserve(devices_.size());
    for (const auto& device : devices_) {
        out.push_back(
            {device.index, device.serial, device.deviceClass, device.driverName, device.active, device.connected});
    }
    return out;
}

std::optional<std::vector<DeviceRegistry::Property>> DeviceRegistry::properties(std::uint32_t index) const {
    std::lock_guard lock(mutex_);
    if (index >= devices_.size()) return std::nullopt;
    // A full copy of the device's properties, taken under the lock.
    return devices_[index].properties;
}

std::optional<std::vector<DeviceRegistry::Input>> DeviceRegistry::inputs(std::uint32_t index) const {
    std::lock_guard lock(mutex_);
    if (index >= devices_.size()) return std::nullopt;
    return devices_[index].inputs;
}

// closed_ stays set, so every current and later waitFrames or waitInput returns at once.
void DeviceRegistry::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

}  // namespace sorbel::vrsim
