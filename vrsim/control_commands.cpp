/*
 * Turns one control line into one JSON reply. execute splits the line on whitespace, matches the
 * first word and the argument count, and then reads or changes the RuntimeModel, the
 * DeviceRegistry or the Runtime. Every reply is built by success or failure, so each one carries
 * "ok". The helpers in the anonymous namespace only parse numbers and input names and format
 * registry data (devices, properties, inputs) as JSON. Waiting commands block inside the registry
 * on the calling thread.
 */
#include "vrsim/control_commands.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <vector>

namespace sorbel::vrsim {
namespace {

using nlohmann::json;

// Bounds for the optional MS argument of wait-input and wait-frames: the wait used when MS is left
// out, and the largest MS accepted.
constexpr long kDefaultWaitMs = 5000;
constexpr long kMaxWaitMs = 60000;

// Error replies carry the message under "error" next to "ok": false.
json failure(const std::string& error) {
    return json{{"ok", false}, {"error", error}};
}

// Adds "ok": true to whatever fields a command reports; with no fields the reply is just
// {"ok":true}.
json success(json fields = json::object()) {
    fields["ok"] = true;
    return fields;
}

// Accepts only a whole decimal integer: "250" gives 250, while "250ms" or "2.5" give nothing,
// because from_chars must consume every character. Negative values parse, and the callers reject
// them.
std::optional<long> number(const std::string& text) {
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Short names become click paths, so "trigger" turns into /input/trigger/click; a name that starts
// with a slash is taken as the full path unchanged.
std::string inputPath(const std::string& name) {
    if (!name.empty() && name.front() == '/') {
        return name;
    }
    return "/input/" + name + "/click";
}

// The registry as the control interface shows it: devices, properties and inputs as JSON.
const char* propertyName(vr::ETrackedDeviceProperty prop) {
    // Only the properties listed here get a name; any other property id gets an empty name, so
    // JSON readers should go by "id".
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

// Device classes other than these four are all reported as "Invalid".
const char* className(vr::ETrackedDeviceClass deviceClass) {
    switch (deviceClass) {
        case vr::TrackedDeviceClass_HMD: return "HMD";
        case vr::TrackedDeviceClass_Controller: return "Controller";
        case vr::TrackedDeviceClass_GenericTracker: return "GenericTracker";
        case vr::TrackedDeviceClass_TrackingReference: return "TrackingReference";
        default: return "Invalid";
    }
}

// Copies the raw bytes into a T only when the size matches exactly, so a 3-byte value tagged as
// float is refused rather than read short.
template <typename T>
bool readAs(const std::vector<unsigned char>& data, T& out) {
    if (data.size() != sizeof(T)) {
        return false;
    }
    std::memcpy(&out, data.data(), sizeof(T));
    return true;
}

// Decodes a stored property by its type tag. Strings drop one trailing NUL; numbers must have
// exactly their type's size, and a bool must be one byte, where any non-zero byte is true. An
// unknown tag or a size mismatch falls through to {"bytes": N}, for example {"bytes": 3} for a
// 3-byte float.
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

// Every counter and timestamp of an input as the registry recorded it at its last change; the
// inputs and wait-input replies share this shape.
json inputJson(const DeviceRegistry::Input& input) {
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

// One object per device, in registry index order.
json devicesJson(const std::vector<DeviceRegistry::DeviceSummary>& devices) {
    json out = json::array();
    for (const auto& device : devices) {
        out.push_back({{"index", device.index},
                       {"serial", device.serial},
                       {"class", className(device.deviceClass)},
                       {"driver", device.driverName},
                       {"active", device.active},
                       {"connected", device.connected}});
    }
    return out;
}

json propertiesJson(const std::vector<DeviceRegistry::Property>& properties) {
    json out = json::array();
    for (const auto& p : properties) {
        // Each property shows either its stored error code or its decoded value, never both; the
        // id and the error go out as plain integers.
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

json inputsJson(const std::vector<DeviceRegistry::Input>& inputs) {
    json out = json::array();
    for (const auto& input : inputs) out.push_back(inputJson(input));
    return out;
}

}  // namespace

ControlCommands::ControlCommands(RuntimeModel& model, DeviceRegistry& registry, Runtime& runtime)
    : model_(model), registry_(registry), runtime_(runtime) {}

// Shared by the help command and the command line help.
const char* ControlCommands::helpText() {
    return "Control commands (one a line; each answers one line of JSON with \"ok\"):\n"
           "  help                              this list\n"
           "  state                             headset, dashboard, standby, selections, frame, drivers\n"
           "  devices                           index, serial, class, driver, active, connected of each device\n"
           "  properties DEVICE                 a device's properties in the order they were first written\n"
           "  inputs DEVICE                     a device's boolean inputs: value, press/release counts,\n"
           "                                    time (monotonic ns) and frame of the last change\n"
           "  press|release|click DEVICE INPUT  change an input as if its driver did (click = press + release)\n"
           "  headset remove|return             take the headset away or give it back\n"
           "  standby enter|leave               put the runtime into standby or wake it\n"
           "  dashboard show|hide               open or close the dashboard\n"
           "  wait-input DEVICE INPUT true|false [MS]   wait until the input holds the value (default 5000 ms)\n"
           "  wait-frames N [MS]                wait until N more frames have run\n"
           "  quit                              raise the quit event, clean the drivers up and exit\n"
           "DEVICE is an index or a serial number; INPUT is system, a, trigger or a full path such as\n"
           "/input/system/click. A system-button click of any device toggles the dashboard; a trigger\n"
           "click while the dashboard is open counts as a selection.\n";
}

// Replies to every line, including bad ones: unknown words and wrong argument counts fall through
// to the final failure, which quotes the whole line.
json ControlCommands::execute(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> args;
    // Words are split on any run of whitespace, so extra spaces or tabs between arguments are
    // harmless and no argument can contain a space.
    for (std::string word; in >> word;) {
        args.push_back(word);
    }
    if (args.empty()) {
        return failure("empty command (try help)");
    }
    const std::string& command = args[0];
    // arity counts the arguments after the command word: arity(3, 4) lets wait-input have 3
    // arguments or an optional fourth, that is 4 or 5 words in all.
    auto arity = [&](std::size_t min, std::size_t max) { return args.size() >= min + 1 && args.size() <= max + 1; };
    // Resolves a DEVICE argument by serial or by index through the registry.
    auto device = [&](const std::string& text) { return registry_.findDevice(text); };

    // help takes no arity check, so any extra words are ignored.
    if (command == "help") {
        return success({{"help", helpText()}});
    }
    if (command == "state" && arity(0, 0)) {
        RuntimeSnapshot s = model_.snapshot();
        return success({{"headset", s.headsetPresent},
                        {"dashboard", s.dashboardVisible},
                        {"standby", s.standby},
                        {"selections", s.selections},
                        {"dashboardToggles", s.dashboardToggles},
                        {"quitting", s.quitRequested},
                        {"frame", runtime_.frameCount()},
                        {"drivers", runtime_.driversJson()}});
    }
    if (command == "devices" && arity(0, 0)) {
        return success({{"devices", devicesJson(registry_.devices())}});
    }
    // properties and inputs share one path and reply under a key named by the command, for example
    // {"index":2,"inputs":[...]}. An unknown device and a registry that returns no list both
    // answer "no device".
    if ((command == "properties" || command == "inputs") && arity(1, 1)) {
        auto index = device(args[1]);
        std::optional<json> listed;
        if (index && command == "properties") {
            if (auto properties = registry_.properties(*index)) listed = propertiesJson(*properties);
        } else if (index) {
            if (auto inputs = registry_.inputs(*index)) listed = inputsJson(*inputs);
        }
        if (!listed) {
            return failure("no device " + args[1]);
        }
        return success({{"index", *index}, {command, *listed}});
    }
    if ((command == "press" || command == "release" || command == "click") && arity(2, 2)) {
        auto index = device(args[1]);
        if (!index) {
            return failure("no device " + args[1]);
        }
        std::string error;
        const std::string path = inputPath(args[2]);
        // press sets true and release false; click sends a press and then a separate release, so
        // the input counts one press and one release and the registry's observer sees both
        // changes.
        bool ok = command == "release" ? registry_.setInput(*index, path, false, error)
                                       : registry_.setInput(*index, path, true, error);
        if (ok && command == "click") {
            ok = registry_.setInput(*index, path, false, error);
        }
        return ok ? success() : failure(error);
    }
    // Only the exact words remove or return match; anything else falls through to the
    // unknown-command reply.
    if (command == "headset" && arity(1, 1) && (args[1] == "remove" || args[1] == "return")) {
        // "return" makes the headset present and "remove" absent; the reply reads the state back
        // from the model.
        model_.setHeadsetPresent(args[1] == "return");
        return success({{"headset", model_.isHeadsetPresent()}});
    }
    if (command == "standby" && arity(1, 1) && (args[1] == "enter" || args[1] == "leave")) {
        std::string error;
        // Standby changes go through the runtime, which may refuse with a reason; on success the
        // reply reports the model's standby flag.
        bool ok = args[1] == "enter" ? runtime_.enterStandby(error) : runtime_.leaveStandby(error);
        return ok ? success({{"standby", model_.isInStandby()}}) : failure(error);
    }
    if (command == "dashboard" && arity(1, 1) && (args[1] == "show" || args[1] == "hide")) {
        if (args[1] == "show") {
            model_.showDashboard();
        } else {
            model_.hideDashboard();
        }
        return success({{"dashboard", model_.isDashboardVisible()}});
    }
    if (command == "wait-input" && arity(3, 4) && (args[3] == "true" || args[3] == "false")) {
        auto index = device(args[1]);
        if (!index) {
            return failure("no device " + args[1]);
        }
        // Without MS the wait is 5000 ms; an MS that isn't a whole number or lies outside 0..60000
        // is refused before any waiting.
        auto ms = args.size() > 4 ? number(args[4]) : std::optional<long>(kDefaultWaitMs);
        if (!ms || *ms < 0 || *ms > kMaxWaitMs) {
            return failure("wait time must be 0 to 60000 ms");
        }
        std::string error;
        // Blocks this caller until the input holds the value, the time runs out or the registry
        // closes; the registry supplies the error text for each failure.
        auto record = registry_.waitInput(*index, inputPath(args[2]), args[3] == "true", std::chrono::milliseconds(*ms),
                                          error);
        return record ? success({{"input", inputJson(*record)}}) : failure(error);
    }
    if (command == "wait-frames" && arity(1, 2)) {
        auto count = number(args[1]);
        auto ms = args.size() > 2 ? number(args[2]) : std::optional<long>(kDefaultWaitMs);
        // N must be a non-negative whole number; N = 0 returns at once with the current completed
        // frame count.
        if (!count || *count < 0 || !ms || *ms < 0 || *ms > kMaxWaitMs) {
            return failure("usage: wait-frames N [MS], MS up to 60000");
        }
        auto frame = registry_.waitFrames(static_cast<std::uint64_t>(*count), std::chrono::milliseconds(*ms));
        // A timeout and a registry shutdown both answer "timeout".
        return frame ? success({{"frame", *frame}}) : failure("timeout");
    }
    if (command == "quit" && arity(0, 0)) {
        // The reply only confirms that the model was asked to quit.
        model_.requestQuit();
        return success();
    }
    return failure("unknown command or wrong arguments: " + line + " (try help)");
}

}  // namespace sorbel::vrsim
