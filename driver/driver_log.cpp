/*
 * Formats lines for the host's driver log and makes client text fit to go into one. Callers pass
 * request strings through escapeForLog before handing them to driverLog as %s arguments.
 */
#include "driver/driver_log.h"

#include <openvr/openvr_driver.h>

#include <cstdarg>
#include <cstdio>

namespace sorbel::driver {

void driverLog(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);

    if (vr::IVRDriverLog* log = vr::VRDriverLog()) {
        log->Log(buffer);
    } else {
        std::fprintf(stderr, "[Sorbel Driver] %s", buffer);
    }
}

std::string escapeForLog(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Other control bytes and DEL become a two-digit hex escape: byte 0x1b gives
                // "\x1b", and hex holds exactly those four characters plus the terminator. Bytes
                // from 0x80 up pass unchanged, so UTF-8 text stays readable.
                if (byte < 0x20 || byte == 0x7f) {
                    char hex[5];
                    std::snprintf(hex, sizeof(hex), "\\x%02x", byte);
                    out += hex;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

}  // namespace sorbel::driver
