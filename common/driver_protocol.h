#pragma once

// The loopback HTTP API between the desktop program and the driver, included by both sides so
// neither can drift from the other.
namespace sorbel::protocol {

inline constexpr const char* kHost = "127.0.0.1";
// The driver serves on the first free port of this range; the desktop program probes it in order.
inline constexpr int kFirstPort = 27015;
inline constexpr int kLastPort = 27025;

inline constexpr const char* kHealthPath = "/health";
inline constexpr const char* kStatusPath = "/status";
inline constexpr const char* kPortPath = "/port";
inline constexpr const char* kClickPath = "/click";
inline constexpr const char* kPressPath = "/press";
inline constexpr const char* kReleasePath = "/release";

// Buttons of the virtual controller, as the "button" parameter names them.
inline constexpr const char* kSystemButton = "system";
inline constexpr const char* kAButton = "a";
// Selects in an open dashboard.
inline constexpr const char* kSelectButton = "trigger";

inline constexpr int kDefaultClickMs = 100;

}  // namespace sorbel::protocol
