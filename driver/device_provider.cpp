/*
 * Entry object the VR runtime drives. Init adds one virtual controller to the host and starts an
 * HTTP server that calls into it, on the first port taken from the environment. It then may start
 * a companion application, as the driver settings say. Cleanup undoes this: it terminates an
 * application it launched, stops the server before the controller it uses is released, then cleans
 * up the driver context. RunFrame lets the controller finish pending releases each frame. Every
 * entry point catches and logs exceptions so none reaches the host.
 */
#include "driver/device_provider.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/driver_protocol.h"
#include "common/version.h"
#include "driver/driver_log.h"
#include "driver/driver_paths.h"
#include "driver/http_server.h"
#include "driver/virtual_controller.h"

namespace sorbel::driver {
namespace {

// Section of the runtime settings that appPath, appArgs and autoLaunchApp are read from.
constexpr const char* kSection = "driver_sorbel";
#ifdef _WIN32
// Used when appPath is empty. It is resolved relative to the driver's location.
constexpr const char* kDefaultAppPath = "../../apps/sorbel.exe";
#else
constexpr const char* kDefaultAppPath = "../../apps/sorbel";
#endif
// Milliseconds the launched application gets to end at cleanup before a warning is logged.
constexpr int kTerminateTimeoutMs = 3000;

// Entry points report what was thrown instead of letting it reach the host.
template <typename Body>
void atEdge(const char* where, Body&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        driverLog("%s failed: %s\n", where, e.what());
    } catch (...) {
        driverLog("%s failed\n", where);
    }
}

std::string readString(const char* key) {
    // The buffer starts zeroed, so a missing settings interface or a failed read gives an empty
    // string. The last byte is zeroed again so at most 1023 bytes come back.
    char buffer[1024] = {};
    if (vr::IVRSettings* settings = vr::VRSettings()) {
        vr::EVRSettingsError error = vr::VRSettingsError_None;
        settings->GetString(kSection, key, buffer, sizeof(buffer), &error);
        buffer[sizeof(buffer) - 1] = '\0';
    }
    return buffer;
}

// The first port of the range to serve on; none when the variable holds no usable port.
std::optional<int> basePort() {
    std::optional<int> base = protocol::firstPortFromEnvironment();
    if (!base) {
        // Only for the log: the raw value is shown escaped, and an unset variable shows as empty.
        const char* text = std::getenv(protocol::kPortBaseVariable);
        driverLog("Invalid %s: %s\n", protocol::kPortBaseVariable, escapeForLog(text ? text : "").c_str());
    }
    return base;
}

}  // namespace

DeviceProvider::DeviceProvider() = default;

DeviceProvider::~DeviceProvider() {
    // cleanup runs only after a completed Init. The launcher, server and controller are still
    // released after a failed one.
    atEdge("Driver unload", [this] {
        if (initialized_) {
            cleanup();
        }
        launcher_.close();
        // The server goes before the controller because its handlers hold the controller's raw
        // pointer.
        httpServer_.reset();
        controller_.reset();
    });
}

vr::EVRInitError DeviceProvider::Init(vr::IVRDriverContext* pDriverContext) {
    try {
        return initialize(pDriverContext);
    } catch (const std::exception& e) {
        driverLog("Sorbel driver initialization failed: %s\n", e.what());
    } catch (...) {
        driverLog("Sorbel driver initialization failed\n");
    }
    return vr::VRInitError_Driver_Failed;
}

vr::EVRInitError DeviceProvider::initialize(vr::IVRDriverContext* pDriverContext) {
    // Has to come first: it sets up the vr:: accessors, such as VRServerDriverHost and VRSettings,
    // that everything below uses.
    VR_INIT_SERVER_DRIVER_CONTEXT(pDriverContext);
    driverLog("Sorbel driver %s initializing...\n", kVersion);

    // A server left from an earlier Init still calls into the controller that is about to be
    // replaced: it has to stop first.
    if (httpServer_) {
        httpServer_->stop();
        httpServer_.reset();
    }
    // The host receives the raw pointer; controller_ keeps ownership. A failure here leaves
    // initialized_ false, so only the destructor's resets apply.
    controller_ = std::make_unique<VirtualController>();
    vr::IVRServerDriverHost* host = vr::VRServerDriverHost();
    if (host == nullptr ||
        !host->TrackedDeviceAdded(controller_->getSerialNumber().c_str(), vr::TrackedDeviceClass_Controller,
                                  controller_.get())) {
        driverLog("Failed to add virtual controller to SteamVR\n");
        return vr::VRInitError_Driver_Failed;
    }
    driverLog("Virtual controller added successfully\n");

    const std::optional<int> base = basePort();
    if (base) {
        httpServer_ = std::make_unique<HttpServer>(controller_.get(), *base, protocol::kHost);
    }
    // A missing port and a failed start give the same failure. The short-circuit never touches
    // httpServer_ when no port was found.
    if (!base || !httpServer_->start()) {
        driverLog("Failed to start HTTP server\n");
        return vr::VRInitError_Driver_Failed;
    }
    driverLog("HTTP server started on port %d\n", httpServer_->getPort());

    // A failed launch only warns; Init still succeeds.
    if (!tryAutoLaunchApp()) {
        driverLog("Warning: Failed to auto-launch Sorbel application\n");
    }

    // Set last, so cleanup does nothing after any earlier failed return.
    initialized_ = true;
    driverLog("Sorbel driver initialized successfully\n");
    return vr::VRInitError_None;
}

void DeviceProvider::Cleanup() {
    atEdge("Sorbel driver cleanup", [this] { cleanup(); });
}

void DeviceProvider::cleanup() {
    if (!initialized_) {
        return;
    }
    driverLog("Sorbel driver cleaning up...\n");
    // Only a process this driver started is terminated.
    if (appLaunched_ && launcher_.hasProcess()) {
        driverLog("Terminating Sorbel application...\n");
        if (launcher_.isRunning()) {
            if (launcher_.terminate(kTerminateTimeoutMs)) {
                driverLog("Sorbel application terminated successfully\n");
            } else {
                driverLog("Warning: Could not terminate Sorbel application cleanly\n");
            }
        } else {
            driverLog("Sorbel application already terminated\n");
            // An application that already ended only has its handle closed.
            launcher_.close();
        }
        appLaunched_ = false;
    }
    // Stopped before controller_ is reset, because request handlers call into the controller.
    if (httpServer_) {
        httpServer_->stop();
        httpServer_.reset();
    }
    controller_.reset();
    initialized_ = false;
    // Comes after every release, since the steps above may still use the context's interfaces.
    VR_CLEANUP_SERVER_DRIVER_CONTEXT();
    driverLog("Sorbel driver cleanup complete\n");
}

const char* const* DeviceProvider::GetInterfaceVersions() {
    // The full list of the SDK these declarations follow, as the runtime expects of any driver.
    static const char* const versions[] = {vr::IVRSettings_Version,
                                           vr::ITrackedDeviceServerDriver_Version,
                                           vr::IVRDisplayComponent_Version,
                                           vr::IVRDriverDirectModeComponent_Version,
                                           vr::IVRCameraComponent_Version,
                                           vr::IServerTrackedDeviceProvider_Version,
                                           vr::IVRWatchdogProvider_Version,
                                           vr::IVRVirtualDisplay_Version,
                                           vr::IVRDriverManager_Version,
                                           vr::IVRResources_Version,
                                           vr::IVRCompositorPluginProvider_Version,
                                           vr::IVRIPCResourceManagerClient_Version,
                                           nullptr};
    return versions;
}

void DeviceProvider::RunFrame() {
    atEdge("RunFrame", [this] {
        if (controller_) {
            // Runs on each frame the host drives, so pending releases are finished on the host's
            // thread.
            controller_->processPendingReleases();
        }
    });
}

bool DeviceProvider::ShouldBlockStandbyMode() {
    return false;
}

void DeviceProvider::EnterStandby() {
    driverLog("Sorbel driver entering standby\n");
}

void DeviceProvider::LeaveStandby() {
    driverLog("Sorbel driver leaving standby\n");
}

// Resolution order: a configured absolute path as is, a configured relative path against the
// driver's location, otherwise the default.
std::string DeviceProvider::resolveAppPath() {
    const std::string configured = readString("appPath");
    if (!configured.empty()) {
        if (pathFromUtf8(configured).is_absolute()) {
            return configured;
        }
        return resolveRelativeToDriver(configured);
    }
    std::string path = resolveRelativeToDriver(kDefaultAppPath);
    driverLog("Default Sorbel app path: %s\n", path.c_str());
    return path;
}

bool DeviceProvider::tryAutoLaunchApp() {
    vr::EVRSettingsError error = vr::VRSettingsError_None;
    bool autoLaunch = false;
    if (vr::IVRSettings* settings = vr::VRSettings()) {
        autoLaunch = settings->GetBool(kSection, "autoLaunchApp", &error);
    } else {
        error = vr::VRSettingsError_UnsetSettingHasNoDefault;
    }
    // Launching is skipped only when the read gives false with an error other than
    // UnsetSettingHasNoDefault. So an unset key, or no settings interface at all, counts as
    // enabled.
    if (!autoLaunch && error != vr::VRSettingsError_UnsetSettingHasNoDefault) {
        driverLog("Auto-launch is disabled in settings\n");
        // Disabled counts as success, so Init logs no warning.
        return true;
    }

    const std::string path = resolveAppPath();
    if (path.empty()) {
        driverLog("Could not determine Sorbel application path\n");
        return false;
    }
    std::error_code ec;
    // An error while checking counts the same as a missing file.
    if (!std::filesystem::exists(pathFromUtf8(path), ec) || ec) {
        driverLog("Sorbel application not found at: %s\n", path.c_str());
        return false;
    }
    const std::string arguments = readString("appArgs");
    driverLog("Launching Sorbel application: %s %s\n", path.c_str(), arguments.c_str());
    // The argument string from settings is passed as read, without splitting here.
    launcher_ = ProcessLauncher::launch(path, arguments, "");
    if (launcher_.hasProcess()) {
        appLaunched_ = true;
        driverLog("Sorbel application launched successfully\n");
        return true;
    }
    driverLog("Failed to launch Sorbel application\n");
    return false;
}

}  // namespace sorbel::driver
