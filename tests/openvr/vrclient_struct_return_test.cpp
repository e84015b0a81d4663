// vrsim's client library serves programs built with the runtime's compiler: every IVRSystem slot
// that returns a struct, called exactly as that compiler calls it (on Windows: the object in
// RCX, the buffer in RDX), fills the caller's buffer and leaves the interface object intact.
#include <gtest/gtest.h>

#include <openvr/openvr.h>

#include <cstring>
#include <functional>
#include <string>

#include "openvr/client/client_core.h"
#include "openvr/client/shared_library.h"
#include "support/struct_return_call.h"

namespace {

using sorbel::testing::callStructSlot;

vr::HmdMatrix34_t identity34() {
    vr::HmdMatrix34_t m{};
    m.m[0][0] = m.m[1][1] = m.m[2][2] = 1.0f;
    return m;
}

template <typename T>
bool sameBytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

TEST(VrclientStructReturn, EverySlotReturningAStructFillsTheCallersBufferAsTheRuntimesCompilerPassesIt) {
    std::string error;
    void* library = sorbel::vrclient::openLibrary(SORBEL_VRCLIENT_LIBRARY, error);
    ASSERT_NE(library, nullptr) << error;
    auto factory = reinterpret_cast<vr::ClientCoreFactoryFn>(
        sorbel::vrclient::librarySymbol(library, vr::kClientCoreFactoryName));
    ASSERT_NE(factory, nullptr);
    int code = -1;
    auto* core = static_cast<vr::IVRClientCore*>(factory(vr::IVRClientCore_Version, &code));
    ASSERT_NE(core, nullptr);
    // The interface object exists before any session: these answers need no server.
    void* system = core->GetGenericInterface(vr::IVRSystem_Version, nullptr);
    ASSERT_NE(system, nullptr);
    void* const table = *static_cast<void**>(system);

    vr::HmdMatrix44_t identity44{};
    identity44.m[0][0] = identity44.m[1][1] = identity44.m[2][2] = identity44.m[3][3] = 1.0f;
    vr::ETrackedPropertyError propertyError = vr::TrackedProp_Success;

    struct Case {
        const char* method;
        int slot;
        std::function<bool()> filled;  // called, and the buffer holds the expected answer
    };
    const Case cases[] = {
        {"GetProjectionMatrix", 1,
         [&] {
             auto r = callStructSlot<vr::HmdMatrix44_t>(system, 1, vr::Eye_Left, 0.1f, 100.0f);
             return r.returnedBuffer && sameBytes(r.value, identity44);
         }},
        {"GetEyeToHeadTransform", 4,
         [&] {
             auto r = callStructSlot<vr::HmdMatrix34_t>(system, 4, vr::Eye_Right);
             return r.returnedBuffer && sameBytes(r.value, identity34());
         }},
        {"GetSeatedZeroPoseToStandingAbsoluteTrackingPose", 12,
         [&] {
             auto r = callStructSlot<vr::HmdMatrix34_t>(system, 12);
             return r.returnedBuffer && sameBytes(r.value, identity34());
         }},
        {"GetRawZeroPoseToStandingAbsoluteTrackingPose", 13,
         [&] {
             auto r = callStructSlot<vr::HmdMatrix34_t>(system, 13);
             return r.returnedBuffer && sameBytes(r.value, identity34());
         }},
        {"GetMatrix34TrackedDeviceProperty", 25,
         [&] {
             auto r = callStructSlot<vr::HmdMatrix34_t>(system, 25, vr::TrackedDeviceIndex_t{0},
                                                        vr::Prop_Invalid, &propertyError);
             // No session: no value, but a matrix in the buffer and the error where it belongs.
             return r.returnedBuffer && sameBytes(r.value, identity34()) &&
                    propertyError != vr::TrackedProp_Success;
         }},
        {"GetHiddenAreaMesh", 33,
         [&] {
             auto r = callStructSlot<vr::HiddenAreaMesh_t>(system, 33, vr::Eye_Left, vr::k_eHiddenAreaMesh_Standard);
             return r.returnedBuffer && r.value.pVertexData == nullptr && r.value.unTriangleCount == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " slot " + std::to_string(c.slot));
        EXPECT_TRUE(c.filled());
        EXPECT_EQ(*static_cast<void**>(system), table) << "the answer was written over the interface object";
    }
    // Still the same working object.
    EXPECT_STREQ(static_cast<vr::IVRSystem*>(system)->GetRuntimeVersion(), "vrsim");
    sorbel::vrclient::closeLibrary(library);
}

}  // namespace
