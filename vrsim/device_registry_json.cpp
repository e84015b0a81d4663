/*
 * Renders the registry's state as JSON arrays for the control interface. Each public method holds
 * the registry mutex for its whole walk, so one listing is a single consistent snapshot and never
 * a mix of states before and after a driver's write. Stored property bytes are decoded by their
 * type tag in propertyValue, which falls back to a byte count whenever the tag is not handled or
 * the stored size does not fit the type. For an index past the last device, properties and inputs
 * give nullopt, so a caller can tell a missing device from an empty one.
 */
#include "vrsim/device_registry.h"

#include <cstring>

// The registry as the control interface shows it: devices, properties and inputs as JSON.

namespace sorbel::vrsim {
namespace {

using nlohmann::json;

// Gives the enum spelling of the properties handled here; any other property gets an empty name
// and is told apart only by its numeric id in the listing.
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

// Class label for the device listing; every class without a case, including
// TrackedDeviceClass_Invalid, shows as "Invalid".
const char* className(vr::ETrackedDeviceClass deviceClass) {
    switch (deviceClass) {
        case vr::TrackedDeviceClass_HMD: return "HMD";
        case vr::TrackedDeviceClass_Controller: return "Controller";
        case vr::TrackedDeviceClass_GenericTracker: return "GenericTracker";
        case vr::TrackedDeviceClass_TrackingReference: return "TrackingReference";
        default: return "Invalid";
    }
}

// Copies the bytes into a T only when the stored size is exactly sizeof(T), so a property written
// with the wrong length is never read past its end or only half filled.
template <typename T>
bool readAs(const std::vector<unsigned char>& data, T& out) {
    if (data.size() != sizeof(T)) {
        return false;
    }
    std::memcpy(&out, data.data(), sizeof(T));
    return true;
}

// Turns a stored property into a JSON value by its type tag. A size that does not fit ends at the
// fallback: an Int32 property stored with 8 bytes shows as {"bytes": 8}.
json propertyValue(vr::PropertyTypeTag_t tag, const std::vector<unsigned char>& data) {
    switch (tag) {
        case vr::k_unStringPropertyTag: {
            std::string text(data.begin(), data.end());
            // Only one trailing NUL is dropped, keeping a written terminator out of the JSON text;
            // a string stored without one is kept whole.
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
            // Exactly one byte is required here, independent of sizeof(bool); any nonzero byte
            // reads as true.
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
    // Tags without a case and sizes that do not fit report only the length, never the raw bytes.
    return json{{"bytes", data.size()}};
}

}  // namespace

// Shared by inputsJson; every counter and frame stamp of the input goes out unchanged.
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

// Devices appear in devices_ order, which is also their index order.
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
    // An index past the last device gives nullopt, unlike a device with no properties, which gives
    // an empty array.
    if (index >= devices_.size()) {
        return std::nullopt;
    }
    json out = json::array();
    for (const auto& p : devices_[index].properties) {
        // The id is sent as a signed number so properties without a name stay identifiable; the
        // tag goes out as its raw value.
        json entry{{"id", static_cast<std::int32_t>(p.prop)}, {"name", propertyName(p.prop)}, {"tag", p.tag}};
        // A property stored with an error carries that error in place of a value, and its bytes
        // are never decoded.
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
    // Same nullopt rule as propertiesJson: only an index past the last device is absent.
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
