// A small driver for vrsim's own tests. Section "driver_vrsimtest", key "mode": "ok" (default),
// "fail-init" (Init answers 200), "throw-init", "throw-frame", "throw-activate".
#include <openvr/openvr_driver.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

void say(const std::string& text) {
    // Logs one line through the header's record of the log and drops it when no log is recorded.
    if (auto* log = vr::VRDriverLog()) log->Log((text + "\n").c_str());
}

// Read afresh on every call, so each check sees the current setting; an empty or missing value
// means "ok".
std::string mode() {
    char buffer[64] = {};
    vr::VRSettings()->GetString("driver_vrsimtest", "mode", buffer, sizeof(buffer), nullptr);
    return buffer[0] ? buffer : "ok";
}

class TestDevice final : public vr::ITrackedDeviceServerDriver {
public:
    vr::EVRInitError Activate(std::uint32_t id) override {
        // Throws before any property or input is created for the device.
        if (mode() == "throw-activate") throw std::runtime_error("activate exploded");
        auto container = vr::VRProperties()->TrackedDeviceToPropertyContainer(id);
        vr::VRProperties()->SetStringProperty(container, vr::Prop_ModelNumber_String, "test model");
        vr::VRProperties()->SetInt32Property(container, vr::Prop_ControllerRoleHint_Int32, 3);
        vr::VRDriverInput()->CreateBooleanComponent(container, "/input/system/click", &system_);
        vr::VRDriverInput()->CreateBooleanComponent(container, "/input/trigger/click", &trigger_);
        // Thirty-two bytes hold "test model" and its terminator with room to spare.
        char model[32] = {};
        vr::PropertyRead_t read{};
        read.prop = vr::Prop_ModelNumber_String;
        read.pvBuffer = model;
        read.unBufferSize = sizeof(model);
        // Reads through the header's stored properties interface directly instead of
        // VRProperties(), then logs the tag and error; the process test expects "tag 5 error 0".
        vr::driver_context::properties.load()->ReadPropertyBatch(container, &read, 1);
        say(std::string("read model '") + model + "' tag " + std::to_string(read.unTag) + " error " +
            std::to_string(read.eError));
        say("test device activated as " + std::to_string(id));
        return vr::VRInitError_None;
    }
    void Deactivate() override { say("test device deactivated"); }
    void EnterStandby() override { say("test device standby"); }
    void* GetComponent(const char*) override { return nullptr; }
    void DebugRequest(const char*, char* response, std::uint32_t size) override {
        if (size) response[0] = 0;
    }
    vr::DriverPose_t GetPose() override { return {}; }

private:
    vr::VRInputComponentHandle_t system_ = 0;
    vr::VRInputComponentHandle_t trigger_ = 0;
};

class TestProvider final : public vr::IServerTrackedDeviceProvider {
public:
    vr::EVRInitError Init(vr::IVRDriverContext* context) override {
        // Must come before mode(), which reads settings through the context recorded here.
        VR_INIT_SERVER_DRIVER_CONTEXT(context);
        const std::string m = mode();
        say("test driver init, mode " + m);
        // Each key is read once as a bool and once as a string. The process test sets flag to a
        // bool and text to a string and leaves unset out, so the pairings cover a matching type, a
        // wrong type and a missing key.
        for (const char* key : {"flag", "text", "unset"}) {
            vr::EVRSettingsError error = vr::VRSettingsError_None;
            bool value = vr::VRSettings()->GetBool("driver_vrsimtest", key, &error);
            say(std::string("bool ") + key + " = " + (value ? "true" : "false") + " error " + std::to_string(error));
            // Eight bytes leave room for seven characters and the terminator, so "hello world"
            // comes back as "hello w".
            char text[8] = {};
            vr::VRSettings()->GetString("driver_vrsimtest", key, text, sizeof(text), &error);
            say(std::string("string ") + key + " = '" + text + "' error " + std::to_string(error));
        }
        vr::EVRSettingsError numberError = vr::VRSettingsError_None;
        // The same key is read as an int and then as a float, and one error variable is handed to
        // both calls.
        const std::int32_t number = vr::VRSettings()->GetInt32("driver_vrsimtest", "number", &numberError);
        say("int number = " + std::to_string(number) + " error " + std::to_string(numberError));
        const float ratio = vr::VRSettings()->GetFloat("driver_vrsimtest", "number", &numberError);
        say("float number = " + std::to_string(ratio) + " error " + std::to_string(numberError));
        vr::EVRInitError olderError = vr::VRInitError_Unknown;
        // Asks for an older input interface version and reports "same" only when it is the very
        // object VRDriverInput() returns.
        void* older = context->GetGenericInterface(vr::IVRDriverInput_Version_003, &olderError);
        say(std::string("input 003 ") + (older != nullptr && older == vr::VRDriverInput() ? "same" : "missing") +
            " error " + std::to_string(olderError));
        char path[512] = {};
        // The braced name refers to this driver's folder; the test expects the full path of
        // resources/input/profile.json.
        vr::VRResources()->GetResourceFullPath("{vrsimtest}/input/profile.json", "", path, sizeof(path));
        say(std::string("resource ") + path);
        // Cleared so that, if the second lookup writes nothing, the logged text is empty rather
        // than the first path.
        path[0] = 0;
        vr::VRResources()->GetResourceFullPath("{vrsimtest}/../../secret", "", path, sizeof(path));
        say(std::string("escaping resource '") + path + "'");
        // Both failure modes come after all the logging above, so their runs still show it, and
        // neither adds the device.
        if (m == "throw-init") throw std::runtime_error("init exploded");
        if (m == "fail-init") return vr::VRInitError_Driver_Failed;
        vr::VRServerDriverHost()->TrackedDeviceAdded("TEST_CONTROLLER", vr::TrackedDeviceClass_Controller, &device_);
        return vr::VRInitError_None;
    }
    void Cleanup() override {
        say("test driver cleanup");
        VR_CLEANUP_SERVER_DRIVER_CONTEXT();
    }
    const char* const* GetInterfaceVersions() override {
        static const char* const versions[] = {vr::IServerTrackedDeviceProvider_Version, nullptr};
        return versions;
    }
    void RunFrame() override {
        // Because of the short-circuit, the counter moves only in throw-frame mode, and the throw
        // comes on exactly the third frame.
        if (mode() == "throw-frame" && ++frames_ == 3) throw std::runtime_error("frame exploded");
    }
    bool ShouldBlockStandbyMode() override { return false; }
    void EnterStandby() override {}
    void LeaveStandby() override {}

private:
    TestDevice device_;
    int frames_ = 0;
};

// The static instance the factory hands out; its device_ member is the one registered in Init.
TestProvider g_provider;

}  // namespace

#ifdef _WIN32
#define TEST_DRIVER_EXPORT extern "C" __declspec(dllexport)
#else
#define TEST_DRIVER_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Only an exact match of the provider version yields the provider; otherwise code, when given, is
// set to interface not found.
TEST_DRIVER_EXPORT void* HmdDriverFactory(const char* name, int* code) {
    if (name && std::strcmp(name, vr::IServerTrackedDeviceProvider_Version) == 0) return &g_provider;
    if (code) *code = vr::VRInitError_Init_InterfaceNotFound;
    return nullptr;
}
