#include <openvr/openvr_driver.h>

#include <cstring>

#include "driver/device_provider.h"

namespace {

sorbel::driver::DeviceProvider g_provider;

}  // namespace

// The one export. On PE, marking it is what keeps the linker from exporting every symbol.
#ifdef _WIN32
#define SORBEL_DRIVER_EXPORT __declspec(dllexport)
#else
#define SORBEL_DRIVER_EXPORT __attribute__((visibility("default")))
#endif

extern "C" SORBEL_DRIVER_EXPORT void* HmdDriverFactory(const char* pInterfaceName, int* pReturnCode) {
    if (pInterfaceName != nullptr && std::strcmp(pInterfaceName, vr::IServerTrackedDeviceProvider_Version) == 0) {
        return &g_provider;
    }
    if (pReturnCode != nullptr) {
        *pReturnCode = vr::VRInitError_Init_InterfaceNotFound;
    }
    return nullptr;
}
