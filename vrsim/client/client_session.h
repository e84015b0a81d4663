#pragma once
// The one session a process holds with vrsim, shared by vrclient's interfaces.

#include <mutex>
#include <string>
#include <string_view>

#include "openvr/client/client_core.h"
#include "openvr/client/runtime_connection.h"

namespace vr::vrsim_client {

struct Session {
    EVRApplicationType applicationType = VRApplication_Background;
    sorbel::vrclient::RuntimeConnection connection;
};

// The session lives from Init to Cleanup; the library may be unloaded after that.
extern std::mutex sessionMutex;
extern Session* session;

bool parseInt(std::string_view text, long long& value);
// Connects and says HELLO; the runtime's error when it refuses.
EVRInitError openSession(Session& s, EVRApplicationType type);
// A connection lost during a session is opened again when a runtime is back. Caller holds the lock.
Session* liveSession();
// One request on the live session. Caller holds the lock.
bool ask(std::string_view line, std::string& reply);

// The dashboard side of the client API.
IVROverlay& overlay();

}  // namespace vr::vrsim_client
