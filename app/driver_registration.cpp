/*
 * Registers or unregisters one driver folder with the VR runtime that the path registry names, and
 * reports whether the registry lists it. findRuntime checks in turn that the registry exists,
 * parses, names a runtime and that the runtime's folder is there, and leaves a user-facing reason
 * on the first failure. change first runs the runtime's own registry tool and then re-reads the
 * registry to confirm the result. When the tool did not run, failed, or left the list unchanged,
 * it edits "external_drivers" directly. The constructor fixes the folder's spelling once, so every
 * later comparison and message uses it.
 */
#include "app/driver_registration.h"

#include <utility>

#include "app/path_registry_edit.h"
#include "app/registry_tool.h"
#include "common/logger.h"
#include "common/own_process.h"
#include "common/text_encoding.h"
#include "openvr/client/path_registry.h"

namespace sorbel::app {

namespace fs = std::filesystem;

namespace {

// A folder counts as a driver folder only when this file sits directly in it; ownDriverFolder
// checks it, and so does change before adding.
constexpr const char* kManifest = "driver.vrdrivermanifest";

// The registry and the runtime it names, or why there is none to register with.
struct Runtime {
    // The registry read, plus the runtime's install folder that the registry tool is run from.
    fs::path registryFile;
    fs::path folder;
};

// Empty on any failed check, with `why` set; on success `why` is untouched. Of several listed
// runtimes only the first is used.
std::optional<Runtime> findRuntime(std::string& why) {
    Runtime runtime;
    runtime.registryFile = vrclient::pathRegistryFile();
    if (runtime.registryFile.empty()) {
        why = "No VR runtime found: no path registry (neither XDG_CONFIG_HOME nor HOME is set)";
        return std::nullopt;
    }
    // The error code keeps these checks from throwing; a path that cannot be examined counts as
    // absent.
    std::error_code ec;
    if (!fs::exists(runtime.registryFile, ec)) {
        why = "No VR runtime is installed: there is no path registry at " + common::pathToUtf8(runtime.registryFile) +
              " (install the runtime and start it once)";
        return std::nullopt;
    }
    std::string error;
    const auto registry = vrclient::readPathRegistry(runtime.registryFile, error);
    if (!registry) {
        why = "No VR runtime found: " + error;
        return std::nullopt;
    }
    if (registry->runtime.empty()) {
        why = "No VR runtime is installed: the path registry " + common::pathToUtf8(runtime.registryFile) + " names none";
        return std::nullopt;
    }
    runtime.folder = common::pathFromUtf8(registry->runtime.front());
    if (!fs::is_directory(runtime.folder, ec)) {
        why = "No VR runtime is installed: " + common::pathToUtf8(runtime.folder) + " (named by the path registry " +
              common::pathToUtf8(runtime.registryFile) + ") is not there";
        return std::nullopt;
    }
    return runtime;
}

// Reads the registry afresh on each call, so it sees what the tool just wrote; a registry that
// cannot be read counts as not listing the folder.
bool listed(const fs::path& registryFile, const fs::path& folder) {
    std::string ignored;
    const auto registry = vrclient::readPathRegistry(registryFile, ignored);
    return registry && listsDriverFolder(registry->externalDrivers, folder);
}

}  // namespace

DriverRegistration::DriverRegistration(fs::path driverFolder) : folder_(std::move(driverFolder)) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder_, ec);
    // If making the path absolute fails, the folder keeps the spelling it was given.
    if (!ec) folder_ = absolute.lexically_normal();
    // A trailing separator leaves an empty filename: "/opt/drv/" becomes "/opt/drv".
    if (!folder_.has_filename() && folder_.has_parent_path()) folder_ = folder_.parent_path();
}

std::optional<fs::path> DriverRegistration::ownDriverFolder(std::string& error) {
    std::error_code ec;
    const fs::path program = common::programPath(ec);
    if (ec || program.empty()) {
        error = "cannot find this program's own path";
        return std::nullopt;
    }
    // <folder>/apps/sorbel
    const fs::path folder = program.parent_path().parent_path();
    if (!fs::is_regular_file(folder / kManifest, ec)) {
        error = "this program is not inside a driver folder (no " + common::pathToUtf8(folder / kManifest) +
                "); name the folder to register";
        return std::nullopt;
    }
    return folder;
}

DriverRegistration::State DriverRegistration::state(std::string& detail) const {
    const auto runtime = findRuntime(detail);
    if (!runtime) return State::NoRuntime;
    // On success `detail` is overwritten with the registry's path instead of a reason.
    detail = common::pathToUtf8(runtime->registryFile);
    return listed(runtime->registryFile, folder_) ? State::Registered : State::NotRegistered;
}

bool DriverRegistration::change(bool add, std::string& message) const {
    std::error_code ec;
    // The manifest is required only for adding, so a folder that has lost it can still be removed.
    if (add && !fs::is_regular_file(folder_ / kManifest, ec)) {
        message = common::pathToUtf8(folder_) + " is not a driver folder (it has no " + kManifest + ")";
        return false;
    }
    const auto runtime = findRuntime(message);
    if (!runtime) return false;
    const std::string done = add ? "Registered the driver folder " + common::pathToUtf8(folder_) + " with the VR runtime at "
                                 : "Unregistered the driver folder " + common::pathToUtf8(folder_) + " from the VR runtime at ";
    // When the registry already says what was asked, nothing runs and the call succeeds.
    if (listed(runtime->registryFile, folder_) == add) {
        message = "The driver folder " + common::pathToUtf8(folder_) + (add ? " is already registered" : " is not registered") +
                  " (" + common::pathToUtf8(runtime->registryFile) + ")";
        return true;
    }
    std::string note;
    const auto ran = runRegistryTool(runtime->folder, add ? "adddriver" : "removedriver", folder_, note);
    if (!note.empty()) common::logWarn("{}", note);
    // Success through the tool needs three things: it ran, it reported success, and a fresh read
    // shows the change.
    if (ran && *ran && listed(runtime->registryFile, folder_) == add) {
        message = done + common::pathToUtf8(runtime->folder) + " (its vrpathreg)";
        return true;
    }
    // Only a tool that actually ran gets this warning; one that could not be started falls through
    // to the direct edit without it.
    if (ran) common::logWarn("The runtime's vrpathreg left {} unchanged; editing it directly", common::pathToUtf8(runtime->registryFile));
    std::string error;
    if (!editExternalDrivers(runtime->registryFile, folder_, add, error)) {
        message = std::string("Could not ") + (add ? "register" : "unregister") + " the driver folder: " + error;
        return false;
    }
    message = done + common::pathToUtf8(runtime->folder) + " (" + common::pathToUtf8(runtime->registryFile) + ")";
    return true;
}

}  // namespace sorbel::app
