// vrclient's IVROverlay: the dashboard over vrsim's client socket; overlays vrsim has no model
// for answer as a runtime does for one it does not know.

#include <cstring>

#include "vrsim/client/client_session.h"

namespace vr::vrsim_client {

namespace {

// Answers each IVROverlay call locally, except the dashboard visibility query and ShowDashboard,
// which go to vrsim over the shared session. No overlay handle is ever issued: creation calls fail
// with RequestFailed and write the invalid handle, so every call that takes a handle sees one it
// cannot know.
class Overlay final : public IVROverlay {
public:
    // The error returned by most per-overlay calls, as for a handle the runtime does not know.
    static constexpr EVROverlayError kUnknown = VROverlayError_UnknownOverlay;

    // A lookup finds nothing. When the out handle is given it becomes the invalid handle, so a
    // caller never reads a stale value.
    EVROverlayError FindOverlay(const char*, VROverlayHandle_t* handle) override { return noHandle(handle); }
    // Creation writes the invalid handle like a lookup does, but drops noHandle's UnknownOverlay
    // and reports RequestFailed instead.
    EVROverlayError CreateOverlay(const char*, const char*, VROverlayHandle_t* handle) override {
        noHandle(handle);
        return VROverlayError_RequestFailed;
    }
    // A subview also gets the invalid handle, and the call reports UnknownOverlay through
    // noHandle.
    EVROverlayError CreateSubviewOverlay(VROverlayHandle_t, const char*, const char*, VROverlayHandle_t* handle) override {
        return noHandle(handle);
    }
    EVROverlayError DestroyOverlay(VROverlayHandle_t) override { return kUnknown; }
    // Key and name queries give an empty string and a length of 0, and noText reports
    // UnknownOverlay through the optional error pointer.
    std::uint32_t GetOverlayKey(VROverlayHandle_t, char* value, std::uint32_t size, EVROverlayError* e) override {
        return noText(value, size, e);
    }
    std::uint32_t GetOverlayName(VROverlayHandle_t, char* value, std::uint32_t size, EVROverlayError* e) override {
        return noText(value, size, e);
    }
    EVROverlayError SetOverlayName(VROverlayHandle_t, const char*) override { return kUnknown; }
    EVROverlayError GetOverlayImageData(VROverlayHandle_t, void*, std::uint32_t, std::uint32_t*, std::uint32_t*) override {
        return kUnknown;
    }
    // Only the three codes this class produces have their own names; every other value maps to one
    // generic name.
    const char* GetOverlayErrorNameFromEnum(EVROverlayError error) override {
        switch (error) {
        case VROverlayError_None: return "VROverlayError_None";
        case VROverlayError_UnknownOverlay: return "VROverlayError_UnknownOverlay";
        case VROverlayError_RequestFailed: return "VROverlayError_RequestFailed";
        default: return "VROverlayError_Unknown";
        }
    }
    EVROverlayError SetOverlayRenderingPid(VROverlayHandle_t, std::uint32_t) override { return kUnknown; }
    // No rendering process is known for any overlay. The call has no error channel, so it just
    // returns 0.
    std::uint32_t GetOverlayRenderingPid(VROverlayHandle_t) override { return 0; }
    EVROverlayError SetOverlayFlag(VROverlayHandle_t, VROverlayFlags, bool) override { return kUnknown; }
    EVROverlayError GetOverlayFlag(VROverlayHandle_t, VROverlayFlags, bool*) override { return kUnknown; }
    EVROverlayError GetOverlayFlags(VROverlayHandle_t, std::uint32_t*) override { return kUnknown; }
    EVROverlayError SetOverlayColor(VROverlayHandle_t, float, float, float) override { return kUnknown; }
    EVROverlayError GetOverlayColor(VROverlayHandle_t, float*, float*, float*) override { return kUnknown; }
    EVROverlayError SetOverlayAlpha(VROverlayHandle_t, float) override { return kUnknown; }
    EVROverlayError GetOverlayAlpha(VROverlayHandle_t, float*) override { return kUnknown; }
    EVROverlayError SetOverlayTexelAspect(VROverlayHandle_t, float) override { return kUnknown; }
    EVROverlayError GetOverlayTexelAspect(VROverlayHandle_t, float*) override { return kUnknown; }
    EVROverlayError SetOverlaySortOrder(VROverlayHandle_t, std::uint32_t) override { return kUnknown; }
    EVROverlayError GetOverlaySortOrder(VROverlayHandle_t, std::uint32_t*) override { return kUnknown; }
    EVROverlayError SetOverlayWidthInMeters(VROverlayHandle_t, float) override { return kUnknown; }
    EVROverlayError GetOverlayWidthInMeters(VROverlayHandle_t, float*) override { return kUnknown; }
    EVROverlayError SetOverlayCurvature(VROverlayHandle_t, float) override { return kUnknown; }
    EVROverlayError GetOverlayCurvature(VROverlayHandle_t, float*) override { return kUnknown; }
    EVROverlayError SetOverlayPreCurvePitch(VROverlayHandle_t, float) override { return kUnknown; }
    EVROverlayError GetOverlayPreCurvePitch(VROverlayHandle_t, float*) override { return kUnknown; }
    EVROverlayError SetOverlayTextureColorSpace(VROverlayHandle_t, EColorSpace) override { return kUnknown; }
    EVROverlayError GetOverlayTextureColorSpace(VROverlayHandle_t, EColorSpace*) override { return kUnknown; }
    EVROverlayError SetOverlayTextureBounds(VROverlayHandle_t, const VRTextureBounds_t*) override { return kUnknown; }
    EVROverlayError GetOverlayTextureBounds(VROverlayHandle_t, VRTextureBounds_t*) override { return kUnknown; }
    EVROverlayError GetOverlayTransformType(VROverlayHandle_t, VROverlayTransformType*) override { return kUnknown; }
    EVROverlayError SetOverlayTransformAbsolute(VROverlayHandle_t, ETrackingUniverseOrigin, const HmdMatrix34_t*) override {
        return kUnknown;
    }
    EVROverlayError GetOverlayTransformAbsolute(VROverlayHandle_t, ETrackingUniverseOrigin*, HmdMatrix34_t*) override {
        return kUnknown;
    }
    EVROverlayError SetOverlayTransformTrackedDeviceRelative(VROverlayHandle_t, TrackedDeviceIndex_t,
                                                             const HmdMatrix34_t*) override {
        return kUnknown;
    }
    EVROverlayError GetOverlayTransformTrackedDeviceRelative(VROverlayHandle_t, TrackedDeviceIndex_t*,
                                                             HmdMatrix34_t*) override {
        return kUnknown;
    }
    EVROverlayError SetOverlayTransformTrackedDeviceComponent(VROverlayHandle_t, TrackedDeviceIndex_t,
                                                              const char*) override {
        return kUnknown;
    }
    EVROverlayError GetOverlayTransformTrackedDeviceComponent(VROverlayHandle_t, TrackedDeviceIndex_t*, char*,
                                                              std::uint32_t) override {
        return kUnknown;
    }
    EVROverlayError SetOverlayTransformCursor(VROverlayHandle_t, const HmdVector2_t*) override { return kUnknown; }
    EVROverlayError GetOverlayTransformCursor(VROverlayHandle_t, HmdVector2_t*) override { return kUnknown; }
    EVROverlayError SetOverlayTransformProjection(VROverlayHandle_t, ETrackingUniverseOrigin, const HmdMatrix34_t*,
                                                  const VROverlayProjection_t*, EVREye) override {
        return kUnknown;
    }
    EVROverlayError SetSubviewPosition(VROverlayHandle_t, float, float) override { return kUnknown; }
    EVROverlayError ShowOverlay(VROverlayHandle_t) override { return kUnknown; }
    EVROverlayError HideOverlay(VROverlayHandle_t) override { return kUnknown; }
    // No overlay is ever shown, so visibility is always false.
    bool IsOverlayVisible(VROverlayHandle_t) override { return false; }
    EVROverlayError GetTransformForOverlayCoordinates(VROverlayHandle_t, ETrackingUniverseOrigin, HmdVector2_t,
                                                      HmdMatrix34_t*) override {
        return kUnknown;
    }
    // There are no frames to wait for, so the call fails at once with RequestFailed instead of
    // blocking.
    EVROverlayError WaitFrameSync(std::uint32_t) override { return VROverlayError_RequestFailed; }
    // No overlay has events. The call returns false and leaves the caller's event buffer
    // untouched.
    bool PollNextOverlayEvent(VROverlayHandle_t, VREvent_t*, std::uint32_t) override { return false; }
    EVROverlayError GetOverlayInputMethod(VROverlayHandle_t, VROverlayInputMethod*) override { return kUnknown; }
    EVROverlayError SetOverlayInputMethod(VROverlayHandle_t, VROverlayInputMethod) override { return kUnknown; }
    EVROverlayError GetOverlayMouseScale(VROverlayHandle_t, HmdVector2_t*) override { return kUnknown; }
    EVROverlayError SetOverlayMouseScale(VROverlayHandle_t, const HmdVector2_t*) override { return kUnknown; }
    // No overlay can be hit, so the intersection test always fails and leaves the results
    // untouched.
    bool ComputeOverlayIntersection(VROverlayHandle_t, const VROverlayIntersectionParams_t*,
                                    VROverlayIntersectionResults_t*) override {
        return false;
    }
    bool IsHoverTargetOverlay(VROverlayHandle_t) override { return false; }
    EVROverlayError SetOverlayIntersectionMask(VROverlayHandle_t, VROverlayIntersectionMaskPrimitive_t*, std::uint32_t,
                                               std::uint32_t) override {
        return kUnknown;
    }
    EVROverlayError TriggerLaserMouseHapticVibration(VROverlayHandle_t, float, float, float) override { return kUnknown; }
    EVROverlayError SetOverlayCursor(VROverlayHandle_t, VROverlayHandle_t) override { return kUnknown; }
    EVROverlayError SetOverlayCursorPositionOverride(VROverlayHandle_t, const HmdVector2_t*) override { return kUnknown; }
    EVROverlayError ClearOverlayCursorPositionOverride(VROverlayHandle_t) override { return kUnknown; }
    EVROverlayError SetOverlayTexture(VROverlayHandle_t, const Texture_t*) override { return kUnknown; }
    EVROverlayError ClearOverlayTexture(VROverlayHandle_t) override { return kUnknown; }
    EVROverlayError SetOverlayRaw(VROverlayHandle_t, void*, std::uint32_t, std::uint32_t, std::uint32_t) override {
        return kUnknown;
    }
    EVROverlayError SetOverlayFromFile(VROverlayHandle_t, const char*) override { return kUnknown; }
    EVROverlayError GetOverlayTexture(VROverlayHandle_t, void**, void*, std::uint32_t*, std::uint32_t*, std::uint32_t*,
                                      ETextureType*, EColorSpace*, VRTextureBounds_t*) override {
        return kUnknown;
    }
    EVROverlayError ReleaseNativeOverlayHandle(VROverlayHandle_t, void*) override { return kUnknown; }
    EVROverlayError GetOverlayTextureSize(VROverlayHandle_t, std::uint32_t*, std::uint32_t*) override { return kUnknown; }
    // Each out handle is cleared only if its pointer is non-null, so either may be omitted. Both
    // are set before the request fails.
    EVROverlayError CreateDashboardOverlay(const char*, const char*, VROverlayHandle_t* main,
                                           VROverlayHandle_t* thumbnail) override {
        noHandle(main);
        noHandle(thumbnail);
        return VROverlayError_RequestFailed;
    }

    // Asks vrsim with DASHBOARD under the session lock. Only the exact reply "OK 1" means visible,
    // so a lost session, an error reply or "OK 0" all read as hidden.
    bool IsDashboardVisible() override {
        std::lock_guard lock(sessionMutex);
        std::string reply;
        return ask("DASHBOARD", reply) && reply == "OK 1";
    }
    bool IsActiveDashboardOverlay(VROverlayHandle_t) override { return false; }
    EVROverlayError SetDashboardOverlaySceneProcess(VROverlayHandle_t, std::uint32_t) override { return kUnknown; }
    EVROverlayError GetDashboardOverlaySceneProcess(VROverlayHandle_t, std::uint32_t*) override { return kUnknown; }

    void ShowDashboard(const char* pchOverlayToShow) override {
        // The key travels inside one protocol line: cut it at any control character.
        std::string key;
        // The key is also capped at 256 characters. A null pointer gives an empty key, and the
        // line "SHOW " is still sent with nothing after it.
        for (const char* c = pchOverlayToShow; c && *c && key.size() < 256; ++c) {
            // Stopping at a control character keeps CR and LF out, since they would end the
            // protocol line early; DEL is cut too. Bytes at or above 0x80 pass through, so
            // multi-byte UTF-8 keys survive.
            if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) break;
            key.push_back(*c);
        }
        // The lock is taken only after the key is built, so the copy runs without holding the
        // session mutex.
        std::lock_guard lock(sessionMutex);
        std::string reply;
        // ShowDashboard returns nothing, so a failed or refused request goes unreported.
        ask("SHOW " + key, reply);
    }
    TrackedDeviceIndex_t GetPrimaryDashboardDevice() override { return k_unTrackedDeviceIndexInvalid; }
    // No keyboard is available, so the call fails with RequestFailed rather than UnknownOverlay.
    EVROverlayError ShowKeyboard(EGamepadTextInputMode, EGamepadTextInputLineMode, std::uint32_t, const char*,
                                 std::uint32_t, const char*, std::uint64_t) override {
        return VROverlayError_RequestFailed;
    }
    EVROverlayError ShowKeyboardForOverlay(VROverlayHandle_t, EGamepadTextInputMode, EGamepadTextInputLineMode,
                                           std::uint32_t, const char*, std::uint32_t, const char*,
                                           std::uint64_t) override {
        return kUnknown;
    }
    // No text is ever entered. If the buffer has room it becomes an empty string, and the length
    // is 0.
    std::uint32_t GetKeyboardText(char* text, std::uint32_t size) override {
        if (text && size > 0) text[0] = '\0';
        return 0;
    }
    void HideKeyboard() override {}
    void SetKeyboardTransformAbsolute(ETrackingUniverseOrigin, const HmdMatrix34_t*) override {}
    void SetKeyboardPositionForOverlay(VROverlayHandle_t, HmdRect2_t) override {}
    VRMessageOverlayResponse ShowMessageOverlay(const char*, const char*, const char*, const char*, const char*,
                                                const char*) override {
        // No message box is shown; the result is -1 cast to the response type.
        return static_cast<VRMessageOverlayResponse>(-1);
    }
    void CloseMessageOverlay() override {}

private:
    // Clears an out handle to the invalid value when the pointer is non-null, and returns
    // UnknownOverlay so lookups can return its result directly.
    static EVROverlayError noHandle(VROverlayHandle_t* handle) {
        if (handle) *handle = k_ulOverlayHandleInvalid;
        return kUnknown;
    }
    // Fills the out-string contract for an unknown overlay. The buffer gets an empty string only
    // if it has at least one byte, the error goes through the optional pointer, and the length is
    // 0.
    static std::uint32_t noText(char* value, std::uint32_t size, EVROverlayError* error) {
        if (value && size > 0) value[0] = '\0';
        if (error) *error = kUnknown;
        return 0;
    }
};

// The single stateless instance. Its lifetime is the library's, so references from overlay() stay
// usable while the library is loaded.
Overlay overlayInstance;

}  // namespace

// Gives out the single instance; interfaceFor returns it when a program asks for
// IVROverlay_Version.
IVROverlay& overlay() { return overlayInstance; }

}  // namespace vr::vrsim_client
