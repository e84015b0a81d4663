// A driver written the way third-party drivers for the runtime are, on our declarations and
// built with the compiler's default visibility. Its name is its library's ("driver_NAME"); its
// settings section "driver_NAME" comes from the folder's default.vrsettings:
//   serialNumber   the controller's serial; without one Init fails (201), as the SDK's samples do
//   modelNumber    its model number property
//   blockFrame     true: the first RunFrame never returns
//   pokeDevice     a device index whose model number it tries to overwrite at activation
#include <openvr/openvr_driver.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// This library's own record of the log, kept past Cleanup as careless drivers do.
vr::IVRDriverLog* g_log = nullptr;

// Through the header's record of the context, as most drivers log; two libraries built this way
// share that record in one process.
void say(const std::string& text) {
    // Logs through vr::VRDriverLog(), the header's shared record, rather than g_log; when no log
    // is recorded the message is dropped, and each message gets its own newline.
    if (auto* log = vr::VRDriverLog()) log->Log((text + "\n").c_str());
}

// Finds the file this very function was loaded from, then strips the folder, the extensions and a
// leading "driver_": "/x/bin/linux64/driver_twin.so" gives "driver_twin" and then "twin". When the
// lookup fails the path stays empty and so does the result.
std::string libraryName() {
    std::string path;
#ifdef _WIN32
    HMODULE self = nullptr;
    char buffer[MAX_PATH] = {};
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&libraryName), &self) &&
        GetModuleFileNameA(self, buffer, sizeof(buffer)) > 0) {
        path = buffer;
    }
#else
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&libraryName), &info) != 0 && info.dli_fname != nullptr) path = info.dli_fname;
#endif
    // find_last_of accepts either separator, so Windows and POSIX paths both split at their last
    // one.
    const auto slash = path.find_last_of("/\\");
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    // The first dot ends the name, not the last, so "driver_a.b.so" gives "driver_a"; with no dot,
    // npos keeps the whole name.
    const auto dot = file.find('.');
    file = file.substr(0, dot);
    // rfind from position 0 is a prefix test, and 7 is the length of "driver_". A name without
    // that prefix is returned as it is.
    return file.rfind("driver_", 0) == 0 ? file.substr(7) : file;
}

// The buffer starts zeroed, so if GetString writes nothing the result is the empty string. With a
// null error pointer the caller cannot tell a missing key from an empty value.
std::string settingString(const std::string& section, const char* key) {
    char buffer[128] = {};
    vr::VRSettings()->GetString(section.c_str(), key, buffer, sizeof(buffer), nullptr);
    return buffer;
}

// The provider's one device. Init fills section, serial and model before registering it, and
// Activate reads them.
class SampleController final : public vr::ITrackedDeviceServerDriver {
public:
    std::string section;
    std::string serial;
    std::string model;

    // The host calls this with the index it gave the device. Properties go to that index's
    // container, and the two input handles are kept in the private fields.
    vr::EVRInitError Activate(std::uint32_t id) override {
        auto container = vr::VRProperties()->TrackedDeviceToPropertyContainer(id);
        vr::VRProperties()->SetStringProperty(container, vr::Prop_ModelNumber_String, model.c_str());
        vr::VRProperties()->SetStringProperty(container, vr::Prop_SerialNumber_String, serial.c_str());
        vr::VRProperties()->SetStringProperty(container, vr::Prop_ManufacturerName_String, "Sample Works");
        vr::VRProperties()->SetInt32Property(container, vr::Prop_ControllerRoleHint_Int32, 2);
        vr::VRProperties()->SetBoolProperty(container, vr::Prop_DeviceIsWireless_Bool, true);
        vr::VRProperties()->SetFloatProperty(container, vr::Prop_DeviceBatteryPercentage_Float, 0.5f);
        vr::VRDriverInput()->CreateBooleanComponent(container, "/input/system/click", &system_);
        vr::VRDriverInput()->CreateBooleanComponent(container, "/input/trigger/click", &trigger_);
        vr::EVRSettingsError unset = vr::VRSettingsError_None;
        // Only a key that reads back without error counts as set. Its value is then cast to an
        // unsigned index, so a negative value becomes a very large one.
        const std::int32_t poke = vr::VRSettings()->GetInt32(section.c_str(), "pokeDevice", &unset);
        if (unset == vr::VRSettingsError_None) {
            auto other = vr::VRProperties()->TrackedDeviceToPropertyContainer(static_cast<std::uint32_t>(poke));
            // The returned error is logged, not acted on; the drivers test looks for it in the
            // log.
            const auto error = vr::VRProperties()->SetStringProperty(other, vr::Prop_ModelNumber_String, "poked");
            say("poke device " + std::to_string(poke) + ": error " + std::to_string(error));
        }
        say("sample device activated as " + std::to_string(id));
        return vr::VRInitError_None;
    }
    void Deactivate() override { say("sample device deactivated"); }
    void EnterStandby() override {}
    void* GetComponent(const char*) override { return nullptr; }
    // A zero size means there is no room to write, so nothing is touched; otherwise the response
    // is the empty string.
    void DebugRequest(const char*, char* response, std::uint32_t size) override {
        if (size > 0) response[0] = '\0';
    }
    vr::DriverPose_t GetPose() override {
        // Value-initialised, so every quaternion part starts at zero, and setting w to 1 makes
        // each rotation the identity.
        vr::DriverPose_t pose{};
        pose.qWorldFromDriverRotation.w = 1.0;
        pose.qDriverFromHeadRotation.w = 1.0;
        pose.qRotation.w = 1.0;
        pose.result = vr::TrackingResult_Running_OK;
        pose.poseIsValid = true;
        pose.deviceIsConnected = true;
        return pose;
    }

private:
    vr::VRInputComponentHandle_t system_ = 0;
    vr::VRInputComponentHandle_t trigger_ = 0;
};

class SampleProvider final : public vr::IServerTrackedDeviceProvider {
public:
    // Runs when the library unloads, after Cleanup, and goes through the pointer Init saved in
    // g_log. The drivers test expects this call to be refused and its message to be absent from
    // the log.
    ~SampleProvider() {
        if (g_log != nullptr) g_log->Log("sample driver unloaded\n");
    }

    vr::EVRInitError Init(vr::IVRDriverContext* context) override {
        // Must come first, because say, VRSettings and VRServerDriverHost all go through the
        // context this records.
        VR_INIT_SERVER_DRIVER_CONTEXT(context);
        g_log = vr::VRDriverLog();
        const std::string name = libraryName();
        controller_.section = "driver_" + name;
        controller_.serial = settingString(controller_.section, "serialNumber");
        controller_.model = settingString(controller_.section, "modelNumber");
        // Read before the serial check and with no error pointer, so a missing key simply gives
        // false.
        blockFrame_ = vr::VRSettings()->GetBool(controller_.section.c_str(), "blockFrame", nullptr);
        // An empty serial, whether from a missing key or an empty value, fails Init before any
        // device is added; the drivers test expects error 201 here.
        if (controller_.serial.empty()) {
            say("sample driver " + name + ": no serialNumber in " + controller_.section);
            return vr::VRInitError_Driver_Unknown;
        }
        say("sample driver " + name + " init, serial " + controller_.serial);
        // Registers the controller member by address. It lives inside g_provider, so it lasts as
        // long as the library does.
        vr::VRServerDriverHost()->TrackedDeviceAdded(controller_.serial.c_str(), vr::TrackedDeviceClass_Controller,
                                                     &controller_);
        return vr::VRInitError_None;
    }
    void Cleanup() override {
        say("sample driver cleanup");
        // Ends this library's use of the context recorded at Init.
        VR_CLEANUP_SERVER_DRIVER_CONTEXT();
    }
    const char* const* GetInterfaceVersions() override {
        // The interface versions this library implements, ended by a null entry.
        static const char* const versions[] = {vr::IServerTrackedDeviceProvider_Version,
                                               vr::ITrackedDeviceServerDriver_Version, nullptr};
        return versions;
    }
    void RunFrame() override {
        // Without blockFrame every frame returns at once.
        if (!blockFrame_) return;
        say("sample driver blocking in RunFrame");
        // Never destroyed: the thread still waits on them when the process ends.
        static auto* mutex = new std::mutex;
        static auto* never = new std::condition_variable;
        // The predicate is always false, so the wait never ends and spurious wakeups only loop
        // back into it; any later caller would wait on the mutex.
        std::unique_lock lock(*mutex);
        never->wait(lock, [] { return false; });
    }
    bool ShouldBlockStandbyMode() override { return false; }
    void EnterStandby() override {}
    void LeaveStandby() override {}

private:
    SampleController controller_;
    bool blockFrame_ = false;
};

// The static instance the factory hands out.
SampleProvider g_provider;

}  // namespace

#ifdef _WIN32
#define SAMPLE_DRIVER_EXPORT extern "C" __declspec(dllexport)
#else
#define SAMPLE_DRIVER_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The host's entry point. Only an exact match of the provider version string yields the provider;
// anything else, a null name included, reports interface not found through code when code is
// given.
SAMPLE_DRIVER_EXPORT void* HmdDriverFactory(const char* name, int* code) {
    if (name != nullptr && std::strcmp(name, vr::IServerTrackedDeviceProvider_Version) == 0) return &g_provider;
    if (code != nullptr) *code = vr::VRInitError_Init_InterfaceNotFound;
    return nullptr;
}
