#pragma once
// The interface a runtime's client library (bin/linux64/vrclient.so) hands out through its
// VRClientCoreFactory export; libopenvr_api.so forwards its C functions to it. Slot order is
// fixed: a client library of the real runtime is called through the same table.

#include <openvr/openvr.h>

namespace vr {

class IVRClientCore {
public:
    virtual EVRInitError Init(EVRApplicationType eApplicationType, const char* pStartupInfo) = 0;
    virtual void Cleanup() = 0;
    virtual EVRInitError IsInterfaceVersionValid(const char* pchInterfaceVersion) = 0;
    virtual void* GetGenericInterface(const char* pchNameAndVersion, EVRInitError* peError) = 0;
    virtual bool BIsHmdPresent() = 0;
    virtual const char* GetEnglishStringForHmdError(EVRInitError eError) = 0;
    virtual const char* GetIDForVRInitError(EVRInitError eError) = 0;
};

inline constexpr const char* IVRClientCore_Version = "IVRClientCore_003";
inline constexpr const char* kClientCoreFactoryName = "VRClientCoreFactory";
typedef void* (*ClientCoreFactoryFn)(const char* pInterfaceName, int* pReturnCode);

}  // namespace vr
