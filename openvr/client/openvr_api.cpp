// The client calls of openvr.h over vrsim's client socket (protocol in ipc.h).
// One connection a process, shared by every VR_Init caller and counted, so one user's
// VR_Shutdown leaves the others connected. Events form one queue a process, as with the
// real runtime: whoever polls first takes an event.

#include <charconv>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "openvr/client/ipc.h"
#include "openvr/client/runtime_connection.h"
#include <openvr/openvr.h>

namespace vr {

namespace wire = sorbel::vrclient::wire;
static_assert(wire::kButtonPress == VREvent_ButtonPress && wire::kButtonUnpress == VREvent_ButtonUnpress &&
              wire::kDashboardActivated == VREvent_DashboardActivated &&
              wire::kDashboardDeactivated == VREvent_DashboardDeactivated && wire::kQuit == VREvent_Quit);

namespace {

using sorbel::vrclient::RuntimeConnection;

class SystemImpl;
class OverlayImpl;

struct ClientState {
    std::mutex mutex;
    int initCount = 0;
    EVRApplicationType applicationType = VRApplication_Background;
    RuntimeConnection connection;
};

// Never destroyed: callers may shut down from their own static destructors.
ClientState& state() {
    static ClientState* instance = new ClientState;
    return *instance;
}

bool parseInt(std::string_view text, long long& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Opens the connection and its session. Caller holds the state mutex.
EVRInitError openSession(ClientState& s, EVRApplicationType type) {
    switch (s.connection.open()) {
    case RuntimeConnection::OpenResult::Ok: break;
    case RuntimeConnection::OpenResult::NoServer:
        return type == VRApplication_Background ? VRInitError_Init_NoServerForBackgroundApp : VRInitError_IPC_ConnectFailed;
    case RuntimeConnection::OpenResult::Refused: return VRInitError_IPC_ConnectFailed;
    }
    std::string reply;
    const std::string hello = "HELLO " + std::to_string(sorbel::vrclient::kProtocolVersion) + " " +
                              std::to_string(static_cast<int>(type));
    if (!s.connection.request(hello, reply)) return VRInitError_IPC_ServerInitFailed;
    if (reply == "OK") return VRInitError_None;
    s.connection.close();
    long long code = 0;
    if (reply.rfind("ERR ", 0) == 0 && parseInt(std::string_view(reply).substr(4), code) && code != 0)
        return static_cast<EVRInitError>(code);
    return VRInitError_IPC_ServerInitFailed;
}

// A connection lost while callers still hold an init is opened again when a runtime is back.
bool ensureSession(ClientState& s) {
    if (s.initCount == 0) return false;
    if (s.connection.isOpen()) return true;
    return openSession(s, s.applicationType) == VRInitError_None;
}

bool askFlag(ClientState& s, std::string_view line) {
    std::string reply;
    if (!ensureSession(s) || !s.connection.request(line, reply)) return false;
    return reply == "OK 1";
}

class SystemImpl : public IVRSystem {
public:
    bool PollNextEvent(VREvent_t* pEvent, std::uint32_t uncbVREvent) override {
        if (!pEvent || uncbVREvent != sizeof(VREvent_t)) return false;
        auto& s = state();
        std::lock_guard lock(s.mutex);
        std::string reply;
        if (!ensureSession(s) || !s.connection.request("POLL", reply)) return false;
        if (reply == "NONE") return false;
        // "EVENT <type> <device> <age ms>"
        std::string_view rest(reply);
        long long fields[3] = {};
        if (rest.rfind("EVENT ", 0) != 0) return dropConnection(s);
        rest.remove_prefix(6);
        for (int i = 0; i < 3; ++i) {
            const auto space = rest.find(' ');
            const auto token = rest.substr(0, space);
            if (!parseInt(token, fields[i]) || fields[i] < 0 || fields[i] > 0xffffffffLL) return dropConnection(s);
            rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
            if (i < 2 && space == std::string_view::npos) return dropConnection(s);
        }
        std::memset(pEvent, 0, sizeof *pEvent);
        pEvent->eventType = static_cast<std::uint32_t>(fields[0]);
        pEvent->trackedDeviceIndex = static_cast<TrackedDeviceIndex_t>(fields[1]);
        pEvent->eventAgeSeconds = static_cast<float>(fields[2]) / 1000.0f;
        return true;
    }

private:
    static bool dropConnection(ClientState& s) {
        s.connection.close();
        return false;
    }
};

class OverlayImpl : public IVROverlay {
public:
    bool IsDashboardVisible() override {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        return askFlag(s, "DASHBOARD");
    }

    void ShowDashboard(const char* pchOverlayToShow) override {
        // The key travels inside one protocol line: cut it at any control character.
        std::string key;
        for (const char* c = pchOverlayToShow; c && *c && key.size() < 256; ++c) {
            if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) break;
            key.push_back(*c);
        }
        auto& s = state();
        std::lock_guard lock(s.mutex);
        std::string reply;
        if (ensureSession(s)) s.connection.request("SHOW " + key, reply);
    }
};

SystemImpl& systemInstance() {
    static SystemImpl* instance = new SystemImpl;
    return *instance;
}

OverlayImpl& overlayInstance() {
    static OverlayImpl* instance = new OverlayImpl;
    return *instance;
}

}  // namespace

bool VR_IsRuntimeInstalled() {
    const auto path = sorbel::vrclient::registrationPath();
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

bool VR_IsHmdPresent() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    std::string reply;
    if (ensureSession(s) && s.connection.request("HMD", reply)) return reply == "OK 1";
    // Without a session of our own, ask on a short-lived connection.
    RuntimeConnection probe;
    if (probe.open() != RuntimeConnection::OpenResult::Ok || !probe.request("HMD", reply)) return false;
    return reply == "OK 1";
}

IVRSystem* VR_Init(EVRInitError* peError, EVRApplicationType eApplicationType, const char* /*pStartupInfo*/) {
    EVRInitError error = VRInitError_None;
    IVRSystem* system = nullptr;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        if (s.initCount == 0 || !s.connection.isOpen()) {
            const auto type = s.initCount == 0 ? eApplicationType : s.applicationType;
            error = openSession(s, type);
            if (error == VRInitError_None && s.initCount == 0) s.applicationType = eApplicationType;
        }
        if (error == VRInitError_None) {
            ++s.initCount;
            system = &systemInstance();
        }
    }
    if (system && !VR_IsInterfaceVersionValid(IVRSystem_Version)) {
        VR_Shutdown();
        system = nullptr;
        error = VRInitError_Init_InterfaceNotFound;
    }
    if (peError) *peError = error;
    return system;
}

void VR_Shutdown() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.initCount == 0) return;
    if (--s.initCount > 0) return;
    std::string reply;
    if (s.connection.isOpen()) s.connection.request("BYE", reply);
    s.connection.close();
}

bool VR_IsInterfaceVersionValid(const char* pchInterfaceVersion) {
    if (!pchInterfaceVersion) return false;
    const std::string_view version(pchInterfaceVersion);
    return version == IVRSystem_Version || version == IVROverlay_Version;
}

void* VR_GetGenericInterface(const char* pchInterfaceVersion, EVRInitError* peError) {
    EVRInitError error = VRInitError_None;
    void* result = nullptr;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        if (s.initCount == 0) error = VRInitError_IPC_ConnectFailed;
    }
    if (error == VRInitError_None) {
        const std::string_view version(pchInterfaceVersion ? pchInterfaceVersion : "");
        if (version == IVRSystem_Version) {
            result = static_cast<IVRSystem*>(&systemInstance());
        } else if (version == IVROverlay_Version) {
            result = static_cast<IVROverlay*>(&overlayInstance());
        } else {
            error = VRInitError_Init_InterfaceNotFound;
        }
    }
    if (peError) *peError = error;
    return result;
}

const char* VR_GetVRInitErrorAsEnglishDescription(EVRInitError error) {
    switch (error) {
    case VRInitError_None: return "No error (0)";
    case VRInitError_Unknown: return "Unknown error (1)";
    case VRInitError_Init_InstallationNotFound: return "VR runtime installation not found (100)";
    case VRInitError_Init_InterfaceNotFound: return "Requested interface version not found (105)";
    case VRInitError_Init_HmdNotFound: return "No headset found (108)";
    case VRInitError_Init_NoServerForBackgroundApp: return "No VR runtime server running for a background application (121)";
    case VRInitError_IPC_ServerInitFailed: return "VR runtime server refused the connection (300)";
    case VRInitError_IPC_ConnectFailed: return "Could not connect to the VR runtime server (301)";
    }
    return "Unknown VR init error";
}

}  // namespace vr
