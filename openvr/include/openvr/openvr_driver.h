#pragma once
// Driver side of the VR runtime API: every interface our driver, our stand-in host and the
// test hosts touch, slot for slot as the runtime lays out its virtual tables. Our own
// declarations: names, numbers, layouts and version strings match the runtime's, the text is
// ours. No interface has a virtual destructor: the runtime's have none, and one would shift
// every slot. Not meant to share a translation unit with openvr.h.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <openvr/detail/driver_interfaces.h>
#include <openvr/detail/driver_types.h>

namespace vr {

// ---- The driver's record of its host ----------------------------------------------------
// One per driver library (the library keeps these symbols to itself). Filled by
// VR_INIT_SERVER_DRIVER_CONTEXT in Init, emptied by VR_CLEANUP_SERVER_DRIVER_CONTEXT.

namespace driver_context {

inline std::atomic<IVRDriverContext*> context{nullptr};
inline std::atomic<IVRServerDriverHost*> serverDriverHost{nullptr};
inline std::atomic<IVRSettings*> settings{nullptr};
inline std::atomic<IVRProperties*> properties{nullptr};
inline std::atomic<IVRDriverInput*> driverInput{nullptr};
inline std::atomic<IVRDriverLog*> driverLog{nullptr};
inline std::atomic<IVRDriverManager*> driverManager{nullptr};
inline std::atomic<IVRResources*> resources{nullptr};

// A missing interface is VRInitError_Init_InterfaceNotFound, whatever the host's own code says.
template <typename Interface>
Interface* fetch(IVRDriverContext* ctx, const char* version, EVRInitError* error) {
    EVRInitError own = VRInitError_None;
    auto* found = static_cast<Interface*>(ctx->GetGenericInterface(version, &own));
    if (found == nullptr) {
        *error = VRInitError_Init_InterfaceNotFound;
    }
    return found;
}

inline void clear() {
    serverDriverHost = nullptr;
    settings = nullptr;
    properties = nullptr;
    driverInput = nullptr;
    driverLog = nullptr;
    driverManager = nullptr;
    resources = nullptr;
    context = nullptr;
}

// Stores the context and fetches the host interfaces. Every one of them except the
// properties interface is required: a missing one answers VRInitError_Init_InterfaceNotFound.
inline EVRInitError init(IVRDriverContext* ctx) {
    if (ctx == nullptr) {
        return VRInitError_Init_InterfaceNotFound;
    }
    context = ctx;
    EVRInitError error = VRInitError_None;
    serverDriverHost = fetch<IVRServerDriverHost>(ctx, IVRServerDriverHost_Version, &error);
    settings = fetch<IVRSettings>(ctx, IVRSettings_Version, &error);
    EVRInitError optional = VRInitError_None;
    properties = fetch<IVRProperties>(ctx, IVRProperties_Version, &optional);
    driverLog = fetch<IVRDriverLog>(ctx, IVRDriverLog_Version, &error);
    driverManager = fetch<IVRDriverManager>(ctx, IVRDriverManager_Version, &error);
    resources = fetch<IVRResources>(ctx, IVRResources_Version, &error);
    // The input interface is looked up now as well, but a host without one only loses input.
    // Runtimes of older SDKs offer _003 only; the driver uses none of _004's added slots.
    EVRInitError inputError = VRInitError_None;
    IVRDriverInput* input = fetch<IVRDriverInput>(ctx, IVRDriverInput_Version, &inputError);
    if (input == nullptr) {
        input = fetch<IVRDriverInput>(ctx, IVRDriverInput_Version_003, &inputError);
    }
    driverInput = input;
    if (error != VRInitError_None) {
        clear();
    }
    return error;
}

}  // namespace driver_context

#define VR_INIT_SERVER_DRIVER_CONTEXT(pContext)                                  \
    {                                                                            \
        ::vr::EVRInitError eInitError = ::vr::driver_context::init(pContext);    \
        if (eInitError != ::vr::VRInitError_None)                                \
            return eInitError;                                                   \
    }

#define VR_CLEANUP_SERVER_DRIVER_CONTEXT() ::vr::driver_context::clear()

inline IVRServerDriverHost* VRServerDriverHost() { return driver_context::serverDriverHost; }
inline IVRSettings* VRSettings() { return driver_context::settings; }
inline IVRDriverInput* VRDriverInput() { return driver_context::driverInput; }
inline IVRDriverManager* VRDriverManager() { return driver_context::driverManager; }
inline IVRResources* VRResources() { return driver_context::resources; }

// The host's log; fetched from the context on first use when Init has not done it.
inline IVRDriverLog* VRDriverLog() {
    IVRDriverLog* log = driver_context::driverLog;
    if (log == nullptr) {
        if (IVRDriverContext* ctx = driver_context::context) {
            log = static_cast<IVRDriverLog*>(ctx->GetGenericInterface(IVRDriverLog_Version, nullptr));
            driver_context::driverLog = log;
        }
    }
    return log;
}

// Single-entry property writes on the host's properties interface.
class CVRPropertyHelpers {
public:
    PropertyContainerHandle_t TrackedDeviceToPropertyContainer(TrackedDeviceIndex_t device) {
        IVRProperties* properties = driver_context::properties;
        return properties != nullptr ? properties->TrackedDeviceToPropertyContainer(device)
                                     : k_ulInvalidPropertyContainer;
    }
    ETrackedPropertyError SetStringProperty(PropertyContainerHandle_t container, ETrackedDeviceProperty prop,
                                            const char* value) {
        return write(container, prop, const_cast<char*>(value),
                     static_cast<std::uint32_t>(std::strlen(value) + 1), k_unStringPropertyTag);
    }
    ETrackedPropertyError SetInt32Property(PropertyContainerHandle_t container, ETrackedDeviceProperty prop,
                                           std::int32_t value) {
        return write(container, prop, &value, sizeof(value), k_unInt32PropertyTag);
    }
    ETrackedPropertyError SetBoolProperty(PropertyContainerHandle_t container, ETrackedDeviceProperty prop,
                                          bool value) {
        return write(container, prop, &value, sizeof(value), k_unBoolPropertyTag);
    }
    ETrackedPropertyError SetFloatProperty(PropertyContainerHandle_t container, ETrackedDeviceProperty prop,
                                           float value) {
        return write(container, prop, &value, sizeof(value), k_unFloatPropertyTag);
    }

private:
    static ETrackedPropertyError write(PropertyContainerHandle_t container, ETrackedDeviceProperty prop,
                                       void* data, std::uint32_t size, PropertyTypeTag_t tag) {
        IVRProperties* properties = driver_context::properties;
        if (properties == nullptr) {
            return TrackedProp_InvalidOperation;
        }
        PropertyWrite_t entry{};
        entry.prop = prop;
        entry.writeType = PropertyWrite_Set;
        entry.eSetError = TrackedProp_Success;
        entry.pvBuffer = data;
        entry.unBufferSize = size;
        entry.unTag = tag;
        entry.eError = TrackedProp_Success;
        properties->WritePropertyBatch(container, &entry, 1);
        return entry.eError;
    }
};

inline CVRPropertyHelpers* VRProperties() {
    static CVRPropertyHelpers helpers;
    return &helpers;
}

}  // namespace vr
