#include <openvr/openvr_driver.h>

#include <cstring>

#include "driver/device_provider.h"

namespace {

sorbel::driver::DeviceProvider g_provider;

}  // namespace

extern "C" __attribute__((visibility("default"))) void* HmdDriverFactory(const char* pInterfaceName,
                                                                        int* pReturnCode) {
    if (pInterfaceName != nullptr && std::strcmp(pInterfaceName, vr::IServerTrackedDeviceProvider_Version) == 0) {
        return &g_provider;
    }
    if (pReturnCode != nullptr) {
        *pReturnCode = vr::VRInitError_Init_InterfaceNotFound;
    }
    return nullptr;
}
