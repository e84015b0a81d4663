// The C++ runtime linked into the plug-in asks glibc 2.36's arc4random for std::random_device's
// entropy; glibc 2.35 (Ubuntu 22.04, and the runtimes' containers on such hosts) has none, and
// the plug-in would not load there. This definition, local to the plug-in, takes its place.
#include <sys/random.h>

#include <cerrno>
#include <cstdint>

extern "C" std::uint32_t arc4random(void) {
    std::uint32_t value = 0;
    while (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
        if (errno != EINTR) break;
    }
    return value;
}
