#pragma once

#include <cerrno>
#include <cstdlib>
#include <optional>

// The loopback HTTP API between the desktop program and the driver, included by both sides so
// neither can drift from the other.
namespace sorbel::protocol {

inline constexpr const char* kHost = "127.0.0.1";
// The driver serves on the first free port of this range; the desktop program probes it in order.
inline constexpr int kFirstPort = 27015;
inline constexpr int kLastPort = 27025;
inline constexpr int kPortCount = kLastPort - kFirstPort + 1;

// Set by tests only: both sides then use kPortCount ports from this base instead, so a test
// never meets a driver of another program on the usual range.
inline constexpr const char* kPortBaseVariable = "SORBEL_DRIVER_PORT_BASE";

// The first port of the range: kFirstPort when the variable is unset or empty, none when it
// holds no usable base.
inline std::optional<int> firstPortFromEnvironment() {
    const char* text = std::getenv(kPortBaseVariable);
    if (text == nullptr || *text == '\0') return kFirstPort;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 1 || value > 65535 - (kPortCount - 1)) return std::nullopt;
    return static_cast<int>(value);
}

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
