// libopenvr_api.so (openvr_api.dll): the client library's C functions. It finds the runtime
// through the path registry, loads the runtime's own client library (bin/linux64/vrclient.so,
// bin\vrclient_x64.dll on Windows) and forwards to its IVRClientCore, so the same program runs on any runtime laid out that way.
// Init is counted: every successful VR_InitInternal2 needs one VR_ShutdownInternal, and the
// runtime's library is released with the last, so two users in one process do not cut each
// other off.

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "common/logger.h"
#include "openvr/client/client_core.h"
#include "openvr/client/path_registry.h"
#include "openvr/client/runtime_trust.h"
#include "openvr/client/shared_library.h"

namespace vr {

namespace {

namespace fs = std::filesystem;
using sorbel::vrclient::RuntimePaths;

// The runtime's opened client library and the IVRClientCore its factory returned; both are null
// when nothing is loaded, and loadCore fills them together or not at all.
struct Loaded {
    void* library = nullptr;
    IVRClientCore* core = nullptr;
};

// Process-wide session state guarded by mutex; initCount counts successful VR_InitInternal2 calls
// not yet matched by VR_ShutdownInternal, and token changes on each successful init and on the
// final shutdown.
struct ClientState {
    std::recursive_mutex mutex;
    Loaded loaded;
    int initCount = 0;
    std::uint32_t token = 0;
};

// Never destroyed: programs may shut down from their own static destructors.
ClientState& state() {
    static ClientState* instance = new ClientState;
    return *instance;
}

// A program retries the runtime every few seconds: each reason is logged once, until another
// one (or success) comes.
void reportOnce(const std::string& line) {
    static std::mutex mutex;
    static std::string* last = new std::string;  // never destroyed: used from static destructors
    std::lock_guard lock(mutex);
    // A line equal to the last reported one is not logged. reportOnce("") after a successful load
    // clears the memory, so the same failure is logged again if it returns; an empty line itself
    // is never logged.
    if (*last == line) return;
    *last = line;
    if (!line.empty()) sorbel::common::logWarn("VR runtime: {}", line);
}

// The runtime folder the registry (or VR_OVERRIDE) names, or the runtime's error for why none.
EVRInitError findRuntime(fs::path& runtime) {
    RuntimePaths paths;
    std::string problem;
    // Fails only when neither the variables nor a usable registry supply paths; the registry's
    // reason is logged once and the caller gets PathRegistryNotFound.
    if (!sorbel::vrclient::findRuntimePaths(paths, &problem)) {
        reportOnce(problem);
        return VRInitError_Init_PathRegistryNotFound;
    }
    runtime = paths.runtime;
    // A relative path would depend on the folder the program happens to run in.
    if (!runtime.empty() && !runtime.is_absolute()) {
        reportOnce("the runtime path \"" + paths.runtime + "\" is not absolute; refused");
        return VRInitError_Init_InstallationNotFound;
    }
    std::error_code ec;
    // An empty runtime entry or a path that is not an existing folder both count as no
    // installation; ec keeps the filesystem check from throwing.
    if (runtime.empty() || !fs::is_directory(runtime, ec)) return VRInitError_Init_InstallationNotFound;
    return VRInitError_None;
}

EVRInitError loadCore(Loaded& out) {
    fs::path runtime;
    if (const EVRInitError error = findRuntime(runtime); error != VRInitError_None) return error;
    std::error_code ec;
#ifdef _WIN32
    const fs::path bin = runtime / "bin";
    const fs::path file = bin / "vrclient_x64.dll";
#else
    const fs::path bin = runtime / "bin" / "linux64";
    const fs::path file = bin / "vrclient.so";
#endif
    // The runtime folder exists but lacks the platform's bin folder, which is reported as a
    // corrupt installation rather than a missing one.
    if (!fs::is_directory(bin, ec)) return VRInitError_Init_InstallationCorrupt;
    // The trust check runs only when the file exists; a missing file falls through to openLibrary,
    // whose failure also yields VRClientDLLNotFound. A rejected runtime is logged with its reason
    // and never opened.
    if (fs::exists(file, ec)) {
        if (std::string why = sorbel::vrclient::untrustedRuntimeReason(runtime, file); !why.empty()) {
            reportOnce("not loading " + file.string() + ": " + why);
            return VRInitError_Init_VRClientDLLNotFound;
        }
    }
    std::string why;
    void* library = sorbel::vrclient::openLibrary(file, why);
    if (!library) return VRInitError_Init_VRClientDLLNotFound;
    reportOnce("");
    // The factory is looked up by its exported name and cast to the factory signature; without it
    // the library is closed again, so a failed load holds nothing open.
    auto factory = reinterpret_cast<ClientCoreFactoryFn>(sorbel::vrclient::librarySymbol(library, kClientCoreFactoryName));
    if (!factory) {
        sorbel::vrclient::closeLibrary(library);
        return VRInitError_Init_FactoryNotFound;
    }
    int returnCode = 0;
    // The factory's return code is not consulted: only a null interface counts as failure, and
    // that also closes the library before returning.
    auto* core = static_cast<IVRClientCore*>(factory(IVRClientCore_Version, &returnCode));
    if (!core) {
        sorbel::vrclient::closeLibrary(library);
        return VRInitError_Init_InterfaceNotFound;
    }
    out = Loaded{library, core};
    return VRInitError_None;
}

// Closes the library and resets both pointers, so a null state().loaded.core is what later calls
// test for "not loaded".
void unloadCore(Loaded& loaded) {
    sorbel::vrclient::closeLibrary(loaded.library);
    loaded = Loaded{};
}

struct ErrorText {
    EVRInitError error;
    const char* symbol;
    const char* description;
};

// Searched by findError; values not listed here get the fallback text of VR_GetVRInitErrorAsSymbol
// and VR_GetVRInitErrorAsEnglishDescription.
constexpr ErrorText kErrors[] = {
    {VRInitError_None, "VRInitError_None", "No error (0)"},
    {VRInitError_Unknown, "VRInitError_Unknown", "Unknown error (1)"},
    {VRInitError_Init_InstallationNotFound, "VRInitError_Init_InstallationNotFound",
     "VR runtime installation not found (100)"},
    {VRInitError_Init_InstallationCorrupt, "VRInitError_Init_InstallationCorrupt",
     "VR runtime installation is corrupt: no bin/linux64 folder (101)"},
    {VRInitError_Init_VRClientDLLNotFound, "VRInitError_Init_VRClientDLLNotFound",
     "The runtime's client library could not be loaded (102)"},
    {VRInitError_Init_FileNotFound, "VRInitError_Init_FileNotFound", "A file the runtime needs was not found (103)"},
    {VRInitError_Init_FactoryNotFound, "VRInitError_Init_FactoryNotFound",
     "The runtime's client library has no factory (104)"},
    {VRInitError_Init_InterfaceNotFound, "VRInitError_Init_InterfaceNotFound",
     "Requested interface version not found (105)"},
    {VRInitError_Init_InvalidInterface, "VRInitError_Init_InvalidInterface", "Invalid interface (106)"},
    {VRInitError_Init_UserConfigDirectoryInvalid, "VRInitError_Init_UserConfigDirectoryInvalid",
     "The user's configuration folder is invalid (107)"},
    {VRInitError_Init_HmdNotFound, "VRInitError_Init_HmdNotFound", "No headset found (108)"},
    {VRInitError_Init_NotInitialized, "VRInitError_Init_NotInitialized", "The VR runtime is not initialised (109)"},
    {VRInitError_Init_PathRegistryNotFound, "VRInitError_Init_PathRegistryNotFound",
     "VR runtime not installed: no usable path registry found (110)"},
    {VRInitError_Init_NoServerForBackgroundApp, "VRInitError_Init_NoServerForBackgroundApp",
     "No VR runtime server running for a background application (121)"},
    {VRInitError_IPC_ServerInitFailed, "VRInitError_IPC_ServerInitFailed", "VR runtime server refused the connection (300)"},
    {VRInitError_IPC_ConnectFailed, "VRInitError_IPC_ConnectFailed", "Could not connect to the VR runtime server (301)"},
};

const ErrorText* findError(EVRInitError error) {
    for (const auto& entry : kErrors)
        if (entry.error == error) return &entry;
    return nullptr;
}

}  // namespace

// Only the first user loads the runtime library; if its Init fails the library is unloaded again
// and initCount stays 0, so the next call retries from scratch. Later users call Init on the
// loaded core. E.g. two successful inits return tokens 1 and 2 with initCount 2; a failed one
// returns 0 and changes neither counter.
std::uint32_t VR_InitInternal2(EVRInitError* peError, EVRApplicationType eApplicationType, const char* pStartupInfo) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    EVRInitError error = VRInitError_None;
    if (s.initCount == 0) {
        error = loadCore(s.loaded);
        if (error == VRInitError_None) {
            error = s.loaded.core->Init(eApplicationType, pStartupInfo);
            if (error != VRInitError_None) unloadCore(s.loaded);
        }
    } else {
        // A later user joins the session; the runtime's library reopens it when it was lost.
        error = s.loaded.core->Init(eApplicationType, pStartupInfo);
    }
    // peError is optional; when given it is written on success too, as VRInitError_None.
    if (peError) *peError = error;
    if (error != VRInitError_None) return 0;
    ++s.initCount;
    return ++s.token;
}

void VR_ShutdownInternal() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Calls with no session open are ignored. Only the call that brings initCount to 0 cleans up,
    // closes the library and advances the token: after inits returning 1 and 2, the first shutdown
    // changes nothing visible and the second moves the token to 3.
    if (s.initCount == 0) return;
    if (--s.initCount > 0) return;
    s.loaded.core->Cleanup();
    unloadCore(s.loaded);
    ++s.token;
}

bool VR_IsHmdPresent() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // With a session open the loaded core answers; otherwise the runtime is loaded just for this
    // question and unloaded again, and any load failure reads as no headset.
    if (s.loaded.core) return s.loaded.core->BIsHmdPresent();
    Loaded probe;
    if (loadCore(probe) != VRInitError_None) return false;
    const bool present = probe.core->BIsHmdPresent();
    unloadCore(probe);
    return present;
}

// The same checks as init's first step: variables or a registry naming an absolute, existing
// runtime folder.
bool VR_IsRuntimeInstalled() {
    fs::path runtime;
    return findRuntime(runtime) == VRInitError_None;
}

bool VR_GetRuntimePath(char* pchPathBuffer, std::uint32_t unBufferSize, std::uint32_t* punRequiredBufferSize) {
    RuntimePaths paths;
    // Reports the runtime path as findRuntimePaths gives it, without findRuntime's absolute-path
    // and folder checks; on failure the required size is 0 and any non-empty buffer gets an empty
    // string.
    if (!sorbel::vrclient::findRuntimePaths(paths) || paths.runtime.empty()) {
        if (punRequiredBufferSize) *punRequiredBufferSize = 0;
        if (pchPathBuffer && unBufferSize > 0) pchPathBuffer[0] = '\0';
        return false;
    }
    // Counts the terminating NUL: for "/opt/rt" (7 characters) required is 8, and a buffer of
    // exactly 8 suffices because memcpy copies c_str()'s terminator too.
    const auto required = static_cast<std::uint32_t>(paths.runtime.size() + 1);
    if (punRequiredBufferSize) *punRequiredBufferSize = required;
    // A null or short buffer still learns the required size, so a caller can ask with a null
    // buffer first and call again.
    if (!pchPathBuffer || unBufferSize < required) {
        if (pchPathBuffer && unBufferSize > 0) pchPathBuffer[0] = '\0';
        return false;
    }
    std::memcpy(pchPathBuffer, paths.runtime.c_str(), required);
    return true;
}

const char* VR_GetVRInitErrorAsSymbol(EVRInitError error) {
    const auto* entry = findError(error);
    return entry ? entry->symbol : "VRInitError_Unknown";
}

const char* VR_GetVRInitErrorAsEnglishDescription(EVRInitError error) {
    const auto* entry = findError(error);
    return entry ? entry->description : "Unknown VR init error";
}

void* VR_GetGenericInterface(const char* pchInterfaceVersion, EVRInitError* peError) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Interfaces come only from the loaded core; before the first successful init or after the
    // last shutdown this reports NotInitialized.
    if (!s.loaded.core) {
        if (peError) *peError = VRInitError_Init_NotInitialized;
        return nullptr;
    }
    EVRInitError error = VRInitError_None;
    void* result = s.loaded.core->GetGenericInterface(pchInterfaceVersion, &error);
    if (peError) *peError = error;
    return result;
}

bool VR_IsInterfaceVersionValid(const char* pchInterfaceVersion) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // False, not an error, when nothing is loaded or the name is null; the core's answer counts
    // only when it is VRInitError_None.
    return s.loaded.core && pchInterfaceVersion &&
           s.loaded.core->IsInterfaceVersionValid(pchInterfaceVersion) == VRInitError_None;
}

// Lets callers notice that a session they held was shut down or replaced, since the value differs
// after every successful init and every final shutdown.
std::uint32_t VR_GetInitToken() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.token;
}

}  // namespace vr
