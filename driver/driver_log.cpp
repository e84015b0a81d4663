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

}  // namespace sorbel::driver
