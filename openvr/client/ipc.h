#pragma once
// What vrsim's client library (vrclient.so) and its client API server share: where the socket
// lives, and the wire protocol's fixed values.
//
// Wire protocol (version 1): a local stream (openvr/client/local_socket.h: a Unix socket, on
// Windows a loopback port behind an access token); the client sends one text line ending in
// "\n" and the server answers with exactly one line. Lines are at most kMaxLineLength bytes.
//   HELLO <version> <application type>  -> "OK" | "ERR <init error code>"   opens a session (a
//                                          scene application is refused: vrsim has no compositor)
//   HMD                                 -> "OK 1" | "OK 0"                  allowed without a session
//   POLL                                -> "EVENT <type> <device> <age ms> <button>" | "NONE"
//                                          (button: the button id of a button event, else 0)
//   DASHBOARD                           -> "OK 1" | "OK 0"
//   SHOW <overlay key, may be empty>    -> "OK"
//   DEVICE <index>                      -> "OK <device class> <connected 0|1>" (class 0: no device)
//   PROP <index> <property>             -> "OK <type tag> <value bytes in hex>" | "ERR <property error>"
//   BYE                                 -> "OK", then the server closes
// Anything else, or a session command before HELLO, -> "ERR <text>".
// Each session has its own event queue, filled from the moment HELLO succeeded.

#include <filesystem>
#include <string>

namespace sorbel::vrclient {

inline constexpr int kProtocolVersion = 1;

// Event types as they travel in "EVENT" lines: the runtime's own values.
namespace wire {
inline constexpr unsigned kTrackedDeviceActivated = 100;
inline constexpr unsigned kTrackedDeviceDeactivated = 101;
inline constexpr unsigned kEnterStandbyMode = 106;
inline constexpr unsigned kLeaveStandbyMode = 107;
inline constexpr unsigned kButtonPress = 200;
inline constexpr unsigned kButtonUnpress = 201;
inline constexpr unsigned kDashboardActivated = 502;
inline constexpr unsigned kDashboardDeactivated = 503;
inline constexpr unsigned kQuit = 700;
}  // namespace wire
// The runtime's answer to a scene application: it needs a compositor, which vrsim does not have.
inline constexpr int kSceneApplicationRefused = 304;  // VRInitError_IPC_CompositorConnectFailed
inline constexpr int kSceneApplicationType = 1;       // VRApplication_Scene
inline constexpr std::size_t kMaxLineLength = 512;

// Full path of the client socket, overriding the default; lets tests run private runtimes side by side.
inline constexpr const char* kSocketPathVariable = "SORBEL_VRSIM_SOCKET";

// The socket vrsim serves when not told otherwise: $SORBEL_VRSIM_SOCKET, else
// $XDG_RUNTIME_DIR/vrsim-client.sock, else vrsim-<uid>/client.sock in the temp folder (a
// directory only this user may enter). On Windows, the endpoint file
// %LOCALAPPDATA%\vrsim\client.endpoint unless the variable is set.
std::filesystem::path defaultClientSocketPath();

// The socket a client connects to: $SORBEL_VRSIM_SOCKET, else the one the path registry's
// vrsim entry names (so a program that has only the registry reaches the vrsim that wrote it),
// else the default above.
std::filesystem::path clientSocketPath();

// For the server: makes sure the socket's directory exists; the temp-folder default is created
// private and refused when someone else owns it or may enter it.
bool prepareSocketDirectory(const std::filesystem::path& socketPath, std::string& error);

// For the client: false when the socket lies in the temp-folder default directory and that
// directory is not private to this user.
bool socketDirectoryTrusted(const std::filesystem::path& socketPath);

}  // namespace sorbel::vrclient
