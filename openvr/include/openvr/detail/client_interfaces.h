/*
 * Declares the system and overlay interfaces as classes of pure virtual methods. The order of
 * declaration is the order of their virtual table slots, and each class is paired with a version
 * string. Where VR_STRUCT_RETURN_SPELLED_OUT is set, each IVRSystem method that returns a matrix
 * or mesh by value becomes a virtual ...Into slot taking the caller's buffer first. Each such slot
 * also gets a non-virtual inline method of the plain name that calls it. Inline methods take no
 * slot, so the two builds have the same number of slots in the same order.
 */
#pragma once
// Part of <openvr/openvr.h>, which is the header to include: the system and overlay
// interfaces, slot for slot, with their version strings.

#include <cstdint>

#include <openvr/detail/client_types.h>
#include <openvr/detail/struct_return.h>

// The graphics API's instance, only ever passed by pointer.
struct VkInstance_T;

namespace vr {

// The slots that return a struct are declared for the runtime's compiler on Windows
// (openvr/detail/struct_return.h): there a caller's GetProjectionMatrix and the like call the
// "...Into" slot with its own buffer, and an implementation overrides the "...Into" slot.
class IVRSystem {
public:
    // Both sizes come back through pointers and nothing is returned, so this slot has one form in
    // both builds.
    virtual void GetRecommendedRenderTargetSize(std::uint32_t* pnWidth, std::uint32_t* pnHeight) = 0;
#if VR_STRUCT_RETURN_SPELLED_OUT
    // The result buffer is the first argument after this, and the same pointer comes back; an
    // implementation fills *pResult.
    virtual HmdMatrix44_t* GetProjectionMatrixInto(HmdMatrix44_t* pResult, EVREye eEye, float fNearZ,
                                                   float fFarZ) = 0;
    // Non-virtual, so it adds no slot: it lets the virtual fill a local matrix and returns a copy,
    // and callers write the same call in both builds.
    HmdMatrix44_t GetProjectionMatrix(EVREye eEye, float fNearZ, float fFarZ) {
        HmdMatrix44_t result;
        // The returned pointer is ignored, because result's own address was passed in.
        GetProjectionMatrixInto(&result, eEye, fNearZ, fFarZ);
        return result;
    }
#else
    // Only one of the two forms exists in a build, so the next slot is GetProjectionRaw either
    // way.
    virtual HmdMatrix44_t GetProjectionMatrix(EVREye eEye, float fNearZ, float fFarZ) = 0;
#endif
    // Four floats come back through four pointers, so this slot has no ...Into twin.
    virtual void GetProjectionRaw(EVREye eEye, float* pfLeft, float* pfRight, float* pfTop, float* pfBottom) = 0;
    // The answer comes back as a bool plus a struct written through a pointer; only by-value
    // struct returns are split in two.
    virtual bool ComputeDistortion(EVREye eEye, float fU, float fV, DistortionCoordinates_t* pDistortionCoordinates) = 0;
#if VR_STRUCT_RETURN_SPELLED_OUT
    // Same pattern as the projection slot, with the buffer first and the eye after it.
    virtual HmdMatrix34_t* GetEyeToHeadTransformInto(HmdMatrix34_t* pResult, EVREye eEye) = 0;
    // Fills a local 3x4 matrix through the slot and returns the copy.
    HmdMatrix34_t GetEyeToHeadTransform(EVREye eEye) {
        HmdMatrix34_t result;
        GetEyeToHeadTransformInto(&result, eEye);
        return result;
    }
#else
    // The by-value form, taking the same single slot position as the ...Into form.
    virtual HmdMatrix34_t GetEyeToHeadTransform(EVREye eEye) = 0;
#endif
    // Two outputs through pointers and a bool result, so it needs no split.
    virtual bool GetTimeSinceLastVsync(float* pfSecondsSinceLastVsync, std::uint64_t* pulFrameCounter) = 0;
    virtual std::int32_t GetD3D9AdapterIndex() = 0;
    virtual void GetDXGIOutputInfo(std::int32_t* pnAdapterIndex) = 0;
    // VkInstance_T is only declared, so this header compiles without the graphics API's headers;
    // callers pass their instance pointer as it is.
    virtual void GetOutputDevice(std::uint64_t* pnDevice, ETextureType textureType, VkInstance_T* pInstance) = 0;
    virtual bool IsDisplayOnDesktop() = 0;
    virtual bool SetDisplayVisibility(bool bIsVisibleOnDesktop) = 0;
    // Poses go into a caller-owned array whose length is passed with it, so the implementation is
    // told how many elements it may write.
    virtual void GetDeviceToAbsoluteTrackingPose(ETrackingUniverseOrigin eOrigin, float fPredictedSecondsToPhotonsFromNow,
                                                 TrackedDevicePose_t* pTrackedDevicePoseArray,
                                                 std::uint32_t unTrackedDevicePoseArrayCount) = 0;
#if VR_STRUCT_RETURN_SPELLED_OUT
    // The buffer is the only argument besides this.
    virtual HmdMatrix34_t* GetSeatedZeroPoseToStandingAbsoluteTrackingPoseInto(HmdMatrix34_t* pResult) = 0;
    // Wraps the slot above exactly as the projection wrapper does.
    HmdMatrix34_t GetSeatedZeroPoseToStandingAbsoluteTrackingPose() {
        HmdMatrix34_t result;
        GetSeatedZeroPoseToStandingAbsoluteTrackingPoseInto(&result);
        return result;
    }
#else
    // The plain by-value form, in the same slot position.
    virtual HmdMatrix34_t GetSeatedZeroPoseToStandingAbsoluteTrackingPose() = 0;
#endif
#if VR_STRUCT_RETURN_SPELLED_OUT
    // A separate slot from the seated one just before it, split the same way.
    virtual HmdMatrix34_t* GetRawZeroPoseToStandingAbsoluteTrackingPoseInto(HmdMatrix34_t* pResult) = 0;
    HmdMatrix34_t GetRawZeroPoseToStandingAbsoluteTrackingPose() {
        HmdMatrix34_t result;
        GetRawZeroPoseToStandingAbsoluteTrackingPoseInto(&result);
        return result;
    }
#else
    // By-value form of the slot just before it.
    virtual HmdMatrix34_t GetRawZeroPoseToStandingAbsoluteTrackingPose() = 0;
#endif
    // Fills a caller array bounded by unTrackedDeviceIndexArrayCount and returns a count; the last
    // argument is a device index, not a size.
    virtual std::uint32_t GetSortedTrackedDeviceIndicesOfClass(ETrackedDeviceClass eTrackedDeviceClass,
                                                               TrackedDeviceIndex_t* punTrackedDeviceIndexArray,
                                                               std::uint32_t unTrackedDeviceIndexArrayCount,
                                                               TrackedDeviceIndex_t unRelativeToTrackedDeviceIndex) = 0;
    // From here on, most slots take a device index first.
    virtual EDeviceActivityLevel GetTrackedDeviceActivityLevel(TrackedDeviceIndex_t unDeviceId) = 0;
    virtual void ApplyTransform(TrackedDevicePose_t* pOutputPose, const TrackedDevicePose_t* pTrackedDevicePose,
                                const HmdMatrix34_t* pTransform) = 0;
    virtual TrackedDeviceIndex_t GetTrackedDeviceIndexForControllerRole(ETrackedControllerRole unDeviceType) = 0;
    virtual ETrackedControllerRole GetControllerRoleForTrackedDeviceIndex(TrackedDeviceIndex_t unDeviceIndex) = 0;
    virtual ETrackedDeviceClass GetTrackedDeviceClass(TrackedDeviceIndex_t unDeviceIndex) = 0;
    virtual bool IsTrackedDeviceConnected(TrackedDeviceIndex_t unDeviceIndex) = 0;
    // The scalar property getters share one shape: device index, property id and an error
    // out-pointer, differing only in return type. Each is its own slot, in this order.
    virtual bool GetBoolTrackedDeviceProperty(TrackedDeviceIndex_t unDeviceIndex, ETrackedDeviceProperty prop,
                                              ETrackedPropertyError* pError) = 0;
    virtual float GetFloatTrackedDeviceProperty(TrackedDeviceIndex_t unDeviceIndex, ETrackedDeviceProperty prop,
                                                ETrackedPropertyError* pError) = 0;
    virtual std::int32_t GetInt32TrackedDeviceProperty(TrackedDeviceIndex_t unDeviceIndex, ETrackedDeviceProperty prop,
                                                       ETrackedPropertyError* pError) = 0;
    virtual std::uint64_t GetUint64TrackedDeviceProperty(TrackedDeviceIndex_t unDeviceIndex, ETrackedDeviceProperty prop,
                                                         ETrackedPropertyError* pError) = 0;
#if VR_STRUCT_RETURN_SPELLED_OUT
    // Even with three more arguments, the result buffer still comes first.
    virtual HmdMatrix34_t* GetMatrix34TrackedDevicePropertyInto(HmdMatrix34_t* pResult, TrackedDeviceIndex_t unDeviceIndex,
                                                                ETrackedDeviceProperty prop, ETrackedPropertyError* pError) = 0;
    HmdMatrix34_t GetMatrix34TrackedDeviceProperty(TrackedDeviceIndex_t unDeviceIndex, ETrackedDeviceProperty prop,
                                                   ETrackedPropertyError* pError) {
        HmdMatrix34_t result;
        // pError passes straight through, so errors reach the caller the same way in both builds.
        GetMatrix34TrackedDevicePropertyInto(&result, unDeviceIndex, prop, pError);
        return result;
    }
#else
    // By-value form, keeping the same three arguments.
    virtual HmdMatrix34_t GetMatrix34TrackedDeviceProperty(TrackedDeviceIndex_t unDeviceIndex, ETrackedDeviceProperty prop,
                                                           ETrackedPropertyError* pError) = 0;
#endif
    // Copies into a caller buffer of unBufferSize bytes and returns a count; propType tags what
    // the array holds.
    virtual std::uint32_t GetArrayTrackedDeviceProperty(TrackedDeviceIndex_t unDeviceIndex, ETrackedDeviceProperty prop,
                                                        PropertyTypeTag_t propType, void* pBuffer,
                                                        std::uint32_t unBufferSize, ETrackedPropertyError* pError) = 0;
    // Same buffer-and-size form as the array getter, for text.
    virtual std::uint32_t GetStringTrackedDeviceProperty(TrackedDeviceIndex_t unDeviceIndex, ETrackedDeviceProperty prop,
                                                         char* pchValue, std::uint32_t unBufferSize,
                                                         ETrackedPropertyError* pError) = 0;
    // Returns a pointer instead of filling a buffer, so no size argument is needed.
    virtual const char* GetPropErrorNameFromEnum(ETrackedPropertyError error) = 0;
    // Takes the next queued event; false when the queue is empty. uncbVREvent is sizeof(VREvent_t).
    virtual bool PollNextEvent(VREvent_t* pEvent, std::uint32_t uncbVREvent) = 0;
    // Like PollNextEvent with one more out-pointer; it is a separate slot that follows it.
    virtual bool PollNextEventWithPose(ETrackingUniverseOrigin eOrigin, VREvent_t* pEvent, std::uint32_t uncbVREvent,
                                       TrackedDevicePose_t* pTrackedDevicePose) = 0;
    // Adds an overlay handle out-pointer to the pose variant, again as its own slot.
    virtual bool PollNextEventWithPoseAndOverlays(ETrackingUniverseOrigin eOrigin, VREvent_t* pEvent,
                                                  std::uint32_t uncbVREvent, TrackedDevicePose_t* pTrackedDevicePose,
                                                  VROverlayHandle_t* pOverlayHandle) = 0;
    // Turns an event type into a name pointer, like the other ...FromEnum slots.
    virtual const char* GetEventTypeNameFromEnum(EVREventType eType) = 0;
#if VR_STRUCT_RETURN_SPELLED_OUT
    // A mesh struct is split like the matrices, with the eye and mesh type after the buffer.
    virtual HiddenAreaMesh_t* GetHiddenAreaMeshInto(HiddenAreaMesh_t* pResult, EVREye eEye,
                                                    EHiddenAreaMeshType type) = 0;
    // Returns the mesh filled through the slot, by copy.
    HiddenAreaMesh_t GetHiddenAreaMesh(EVREye eEye, EHiddenAreaMeshType type) {
        HiddenAreaMesh_t result;
        GetHiddenAreaMeshInto(&result, eEye, type);
        return result;
    }
#else
    // By-value form in the same single slot.
    virtual HiddenAreaMesh_t GetHiddenAreaMesh(EVREye eEye, EHiddenAreaMeshType type) = 0;
#endif
    // The state struct's size travels with its pointer, as uncbVREvent does with an event.
    virtual bool GetControllerState(TrackedDeviceIndex_t unControllerDeviceIndex, VRControllerState_t* pControllerState,
                                    std::uint32_t unControllerStateSize) = 0;
    // Adds an origin and a pose out-pointer to GetControllerState, in a slot of its own.
    virtual bool GetControllerStateWithPose(ETrackingUniverseOrigin eOrigin, TrackedDeviceIndex_t unControllerDeviceIndex,
                                            VRControllerState_t* pControllerState, std::uint32_t unControllerStateSize,
                                            TrackedDevicePose_t* pTrackedDevicePose) = 0;
    // The duration is an unsigned short, so the type of the third argument is part of the slot's
    // signature.
    virtual void TriggerHapticPulse(TrackedDeviceIndex_t unControllerDeviceIndex, std::uint32_t unAxisId,
                                    unsigned short usDurationMicroSec) = 0;
    // Name lookups for button ids and axis types, each a separate slot.
    virtual const char* GetButtonIdNameFromEnum(EVRButtonId eButtonId) = 0;
    virtual const char* GetControllerAxisTypeNameFromEnum(EVRControllerAxisType eAxisType) = 0;
    // These four flag queries take no arguments and return bool.
    virtual bool IsInputAvailable() = 0;
    virtual bool IsSteamVRDrawingControllers() = 0;
    virtual bool ShouldApplicationPause() = 0;
    virtual bool ShouldApplicationReduceRenderingWork() = 0;
    // Takes a device index and returns a firmware error enum.
    virtual EVRFirmwareError PerformFirmwareUpdate(TrackedDeviceIndex_t unDeviceIndex) = 0;
    virtual void AcknowledgeQuit_Exiting() = 0;
    // Fills a caller buffer of unBufferSize chars and returns a count.
    virtual std::uint32_t GetAppContainerFilePaths(char* pchBuffer, std::uint32_t unBufferSize) = 0;
    // The last slot; a slot added later goes after this one, so earlier slot positions stay as
    // they are.
    virtual const char* GetRuntimeVersion() = 0;
};
// Names this exact slot list, so the string and the declarations above it belong together.
static const char* const IVRSystem_Version = "IVRSystem_023";

// Overlay control by handle. No slot here is split under VR_STRUCT_RETURN_SPELLED_OUT, so every
// method below is one plain virtual slot.
class IVROverlay {
public:
    // The handle comes back through a pointer while the error enum is the return value, a pattern
    // many slots here follow.
    virtual EVROverlayError FindOverlay(const char* pchOverlayKey, VROverlayHandle_t* pOverlayHandle) = 0;
    virtual EVROverlayError CreateOverlay(const char* pchOverlayKey, const char* pchOverlayName,
                                          VROverlayHandle_t* pOverlayHandle) = 0;
    // A subview is made under an existing parent handle, which is passed first.
    virtual EVROverlayError CreateSubviewOverlay(VROverlayHandle_t parentOverlayHandle, const char* pchSubviewOverlayKey,
                                                 const char* pchSubviewOverlayName, VROverlayHandle_t* pOverlayHandle) = 0;
    virtual EVROverlayError DestroyOverlay(VROverlayHandle_t ulOverlayHandle) = 0;
    // Fills a caller buffer of unBufferSize chars and returns a count, with the error coming
    // through pError instead of the return value.
    virtual std::uint32_t GetOverlayKey(VROverlayHandle_t ulOverlayHandle, char* pchValue, std::uint32_t unBufferSize,
                                        EVROverlayError* pError) = 0;
    virtual std::uint32_t GetOverlayName(VROverlayHandle_t ulOverlayHandle, char* pchValue, std::uint32_t unBufferSize,
                                         EVROverlayError* pError) = 0;
    virtual EVROverlayError SetOverlayName(VROverlayHandle_t ulOverlayHandle, const char* pchName) = 0;
    // Writes pixels into pvBuffer of unBufferSize bytes and reports width and height through
    // pointers.
    virtual EVROverlayError GetOverlayImageData(VROverlayHandle_t ulOverlayHandle, void* pvBuffer,
                                                std::uint32_t unBufferSize, std::uint32_t* punWidth,
                                                std::uint32_t* punHeight) = 0;
    virtual const char* GetOverlayErrorNameFromEnum(EVROverlayError error) = 0;
    // Sets the process id tied to an overlay; the next slot reads it back.
    virtual EVROverlayError SetOverlayRenderingPid(VROverlayHandle_t ulOverlayHandle, std::uint32_t unPID) = 0;
    virtual std::uint32_t GetOverlayRenderingPid(VROverlayHandle_t ulOverlayHandle) = 0;
    // One flag is set or read per call, while GetOverlayFlags returns all of them as a uint32_t
    // bitmask.
    virtual EVROverlayError SetOverlayFlag(VROverlayHandle_t ulOverlayHandle, VROverlayFlags eOverlayFlag, bool bEnabled) = 0;
    virtual EVROverlayError GetOverlayFlag(VROverlayHandle_t ulOverlayHandle, VROverlayFlags eOverlayFlag, bool* pbEnabled) = 0;
    virtual EVROverlayError GetOverlayFlags(VROverlayHandle_t ulOverlayHandle, std::uint32_t* pFlags) = 0;
    // Most of the following appearance properties come as Set and Get pairs in adjacent slots; the
    // Get takes pointers for each value.
    virtual EVROverlayError SetOverlayColor(VROverlayHandle_t ulOverlayHandle, float fRed, float fGreen, float fBlue) = 0;
    virtual EVROverlayError GetOverlayColor(VROverlayHandle_t ulOverlayHandle, float* pfRed, float* pfGreen, float* pfBlue) = 0;
    virtual EVROverlayError SetOverlayAlpha(VROverlayHandle_t ulOverlayHandle, float fAlpha) = 0;
    virtual EVROverlayError GetOverlayAlpha(VROverlayHandle_t ulOverlayHandle, float* pfAlpha) = 0;
    virtual EVROverlayError SetOverlayTexelAspect(VROverlayHandle_t ulOverlayHandle, float fTexelAspect) = 0;
    virtual EVROverlayError GetOverlayTexelAspect(VROverlayHandle_t ulOverlayHandle, float* pfTexelAspect) = 0;
    // The sort order is an unsigned integer; the width, curvature and pitch that follow are
    // floats.
    virtual EVROverlayError SetOverlaySortOrder(VROverlayHandle_t ulOverlayHandle, std::uint32_t unSortOrder) = 0;
    virtual EVROverlayError GetOverlaySortOrder(VROverlayHandle_t ulOverlayHandle, std::uint32_t* punSortOrder) = 0;
    virtual EVROverlayError SetOverlayWidthInMeters(VROverlayHandle_t ulOverlayHandle, float fWidthInMeters) = 0;
    virtual EVROverlayError GetOverlayWidthInMeters(VROverlayHandle_t ulOverlayHandle, float* pfWidthInMeters) = 0;
    virtual EVROverlayError SetOverlayCurvature(VROverlayHandle_t ulOverlayHandle, float fCurvature) = 0;
    virtual EVROverlayError GetOverlayCurvature(VROverlayHandle_t ulOverlayHandle, float* pfCurvature) = 0;
    virtual EVROverlayError SetOverlayPreCurvePitch(VROverlayHandle_t ulOverlayHandle, float fRadians) = 0;
    virtual EVROverlayError GetOverlayPreCurvePitch(VROverlayHandle_t ulOverlayHandle, float* pfRadians) = 0;
    // Color space and texture bounds are each set and read through their own slot pair.
    virtual EVROverlayError SetOverlayTextureColorSpace(VROverlayHandle_t ulOverlayHandle, EColorSpace eTextureColorSpace) = 0;
    virtual EVROverlayError GetOverlayTextureColorSpace(VROverlayHandle_t ulOverlayHandle,
                                                        EColorSpace* peTextureColorSpace) = 0;
    virtual EVROverlayError SetOverlayTextureBounds(VROverlayHandle_t ulOverlayHandle,
                                                    const VRTextureBounds_t* pOverlayTextureBounds) = 0;
    virtual EVROverlayError GetOverlayTextureBounds(VROverlayHandle_t ulOverlayHandle,
                                                    VRTextureBounds_t* pOverlayTextureBounds) = 0;
    // There is no matching setter; the transform type comes from whichever SetOverlayTransform...
    // slot was called.
    virtual EVROverlayError GetOverlayTransformType(VROverlayHandle_t ulOverlayHandle,
                                                    VROverlayTransformType* peTransformType) = 0;
    // The transform matrix is passed by pointer together with the tracking origin it is relative
    // to.
    virtual EVROverlayError SetOverlayTransformAbsolute(VROverlayHandle_t ulOverlayHandle,
                                                        ETrackingUniverseOrigin eTrackingOrigin,
                                                        const HmdMatrix34_t* pmatTrackingOriginToOverlayTransform) = 0;
    virtual EVROverlayError GetOverlayTransformAbsolute(VROverlayHandle_t ulOverlayHandle,
                                                        ETrackingUniverseOrigin* peTrackingOrigin,
                                                        HmdMatrix34_t* pmatTrackingOriginToOverlayTransform) = 0;
    // Device-relative form: a device index replaces the origin.
    virtual EVROverlayError SetOverlayTransformTrackedDeviceRelative(VROverlayHandle_t ulOverlayHandle,
                                                                     TrackedDeviceIndex_t unTrackedDevice,
                                                                     const HmdMatrix34_t* pmatTrackedDeviceToOverlayTransform) = 0;
    virtual EVROverlayError GetOverlayTransformTrackedDeviceRelative(VROverlayHandle_t ulOverlayHandle,
                                                                     TrackedDeviceIndex_t* punTrackedDevice,
                                                                     HmdMatrix34_t* pmatTrackedDeviceToOverlayTransform) = 0;
    // Names a component of a device as text; the getter copies the name into a buffer of
    // unComponentNameSize.
    virtual EVROverlayError SetOverlayTransformTrackedDeviceComponent(VROverlayHandle_t ulOverlayHandle,
                                                                      TrackedDeviceIndex_t unDeviceIndex,
                                                                      const char* pchComponentName) = 0;
    virtual EVROverlayError GetOverlayTransformTrackedDeviceComponent(VROverlayHandle_t ulOverlayHandle,
                                                                      TrackedDeviceIndex_t* punDeviceIndex,
                                                                      char* pchComponentName,
                                                                      std::uint32_t unComponentNameSize) = 0;
    // Takes only a hotspot vector by pointer.
    virtual EVROverlayError SetOverlayTransformCursor(VROverlayHandle_t ulCursorOverlayHandle,
                                                      const HmdVector2_t* pvHotspot) = 0;
    virtual EVROverlayError GetOverlayTransformCursor(VROverlayHandle_t ulOverlayHandle, HmdVector2_t* pvHotspot) = 0;
    // Takes an origin, a transform, a projection and an eye; this slot has no getter.
    virtual EVROverlayError SetOverlayTransformProjection(VROverlayHandle_t ulOverlayHandle,
                                                          ETrackingUniverseOrigin eTrackingOrigin,
                                                          const HmdMatrix34_t* pmatTrackingOriginToOverlayTransform,
                                                          const VROverlayProjection_t* pProjection, EVREye eEye) = 0;
    // Positions a subview with two floats.
    virtual EVROverlayError SetSubviewPosition(VROverlayHandle_t ulOverlayHandle, float fX, float fY) = 0;
    // Show, hide and visibility query, each a separate slot.
    virtual EVROverlayError ShowOverlay(VROverlayHandle_t ulOverlayHandle) = 0;
    virtual EVROverlayError HideOverlay(VROverlayHandle_t ulOverlayHandle) = 0;
    virtual bool IsOverlayVisible(VROverlayHandle_t ulOverlayHandle) = 0;
    // The 2D coordinates are passed by value; only return values are affected by the struct-return
    // switch, so this slot has a single form.
    virtual EVROverlayError GetTransformForOverlayCoordinates(VROverlayHandle_t ulOverlayHandle,
                                                              ETrackingUniverseOrigin eTrackingOrigin,
                                                              HmdVector2_t coordinatesInOverlay,
                                                              HmdMatrix34_t* pmatTransform) = 0;
    // The wait is bounded by nTimeoutMs milliseconds.
    virtual EVROverlayError WaitFrameSync(std::uint32_t nTimeoutMs) = 0;
    // Per-overlay form of event polling, with the same size argument as the system's polls.
    virtual bool PollNextOverlayEvent(VROverlayHandle_t ulOverlayHandle, VREvent_t* pEvent, std::uint32_t uncbVREvent) = 0;
    // Input method and mouse scale are read and set in adjacent slots.
    virtual EVROverlayError GetOverlayInputMethod(VROverlayHandle_t ulOverlayHandle, VROverlayInputMethod* peInputMethod) = 0;
    virtual EVROverlayError SetOverlayInputMethod(VROverlayHandle_t ulOverlayHandle, VROverlayInputMethod eInputMethod) = 0;
    virtual EVROverlayError GetOverlayMouseScale(VROverlayHandle_t ulOverlayHandle, HmdVector2_t* pvecMouseScale) = 0;
    virtual EVROverlayError SetOverlayMouseScale(VROverlayHandle_t ulOverlayHandle, const HmdVector2_t* pvecMouseScale) = 0;
    // Params are read through a const pointer and results come back through a separate pointer;
    // the bool reports the outcome.
    virtual bool ComputeOverlayIntersection(VROverlayHandle_t ulOverlayHandle, const VROverlayIntersectionParams_t* pParams,
                                            VROverlayIntersectionResults_t* pResults) = 0;
    virtual bool IsHoverTargetOverlay(VROverlayHandle_t ulOverlayHandle) = 0;
    // The mask is passed as a pointer with a count and the size of one primitive.
    virtual EVROverlayError SetOverlayIntersectionMask(VROverlayHandle_t ulOverlayHandle,
                                                       VROverlayIntersectionMaskPrimitive_t* pMaskPrimitives,
                                                       std::uint32_t unNumMaskPrimitives, std::uint32_t unPrimitiveSize) = 0;
    // Takes duration, frequency and amplitude as floats.
    virtual EVROverlayError TriggerLaserMouseHapticVibration(VROverlayHandle_t ulOverlayHandle, float fDurationSeconds,
                                                             float fFrequency, float fAmplitude) = 0;
    // Cursor slots take a second handle or a position pointer; clearing takes only the overlay
    // handle.
    virtual EVROverlayError SetOverlayCursor(VROverlayHandle_t ulOverlayHandle, VROverlayHandle_t ulCursorHandle) = 0;
    virtual EVROverlayError SetOverlayCursorPositionOverride(VROverlayHandle_t ulOverlayHandle,
                                                             const HmdVector2_t* pvCursor) = 0;
    virtual EVROverlayError ClearOverlayCursorPositionOverride(VROverlayHandle_t ulOverlayHandle) = 0;
    // Texture content can come from a texture struct, raw pixels or a file path; each source has
    // its own slot.
    virtual EVROverlayError SetOverlayTexture(VROverlayHandle_t ulOverlayHandle, const Texture_t* pTexture) = 0;
    virtual EVROverlayError ClearOverlayTexture(VROverlayHandle_t ulOverlayHandle) = 0;
    // The raw buffer's layout is given by width, height and bytes per pixel.
    virtual EVROverlayError SetOverlayRaw(VROverlayHandle_t ulOverlayHandle, void* pvBuffer, std::uint32_t unWidth,
                                          std::uint32_t unHeight, std::uint32_t unBytesPerPixel) = 0;
    virtual EVROverlayError SetOverlayFromFile(VROverlayHandle_t ulOverlayHandle, const char* pchFilePath) = 0;
    // Reports the texture through nine out-pointers in one call.
    virtual EVROverlayError GetOverlayTexture(VROverlayHandle_t ulOverlayHandle, void** pNativeTextureHandle,
                                              void* pNativeTextureRef, std::uint32_t* pWidth, std::uint32_t* pHeight,
                                              std::uint32_t* pNativeFormat, ETextureType* pAPIType,
                                              EColorSpace* pColorSpace, VRTextureBounds_t* pTextureBounds) = 0;
    // Takes back the native handle that GetOverlayTexture handed out.
    virtual EVROverlayError ReleaseNativeOverlayHandle(VROverlayHandle_t ulOverlayHandle, void* pNativeTextureHandle) = 0;
    // Size only, through two pointers.
    virtual EVROverlayError GetOverlayTextureSize(VROverlayHandle_t ulOverlayHandle, std::uint32_t* pWidth,
                                                  std::uint32_t* pHeight) = 0;
    // One call yields two handles, a main one and a thumbnail one.
    virtual EVROverlayError CreateDashboardOverlay(const char* pchOverlayKey, const char* pchOverlayFriendlyName,
                                                   VROverlayHandle_t* pMainHandle, VROverlayHandle_t* pThumbnailHandle) = 0;
    // Dashboard state and the process tied to a dashboard overlay, read and set by id.
    virtual bool IsDashboardVisible() = 0;
    virtual bool IsActiveDashboardOverlay(VROverlayHandle_t ulOverlayHandle) = 0;
    virtual EVROverlayError SetDashboardOverlaySceneProcess(VROverlayHandle_t ulOverlayHandle, std::uint32_t unProcessId) = 0;
    virtual EVROverlayError GetDashboardOverlaySceneProcess(VROverlayHandle_t ulOverlayHandle,
                                                            std::uint32_t* punProcessId) = 0;
    // Takes the key of an overlay to show and returns nothing.
    virtual void ShowDashboard(const char* pchOverlayToShow) = 0;
    // Returns a device index.
    virtual TrackedDeviceIndex_t GetPrimaryDashboardDevice() = 0;
    // Opens the keyboard with modes, flags, a description, a length limit, existing text and a
    // 64-bit user value.
    virtual EVROverlayError ShowKeyboard(EGamepadTextInputMode eInputMode, EGamepadTextInputLineMode eLineInputMode,
                                         std::uint32_t unFlags, const char* pchDescription, std::uint32_t unCharMax,
                                         const char* pchExistingText, std::uint64_t uUserValue) = 0;
    // Same arguments as ShowKeyboard, preceded by the overlay handle it belongs to.
    virtual EVROverlayError ShowKeyboardForOverlay(VROverlayHandle_t ulOverlayHandle, EGamepadTextInputMode eInputMode,
                                                   EGamepadTextInputLineMode eLineInputMode, std::uint32_t unFlags,
                                                   const char* pchDescription, std::uint32_t unCharMax,
                                                   const char* pchExistingText, std::uint64_t uUserValue) = 0;
    // Copies the text into a caller buffer of cchText chars and returns a count.
    virtual std::uint32_t GetKeyboardText(char* pchText, std::uint32_t cchText) = 0;
    virtual void HideKeyboard() = 0;
    // Keyboard placement returns nothing; errors cannot be reported through these slots.
    virtual void SetKeyboardTransformAbsolute(ETrackingUniverseOrigin eTrackingOrigin,
                                              const HmdMatrix34_t* pmatTrackingOriginToKeyboardTransform) = 0;
    // The rectangle to avoid is passed by value.
    virtual void SetKeyboardPositionForOverlay(VROverlayHandle_t ulOverlayHandle, HmdRect2_t avoidRect) = 0;
    // Text, caption and up to four button labels, all as C strings.
    virtual VRMessageOverlayResponse ShowMessageOverlay(const char* pchText, const char* pchCaption,
                                                        const char* pchButton0Text, const char* pchButton1Text,
                                                        const char* pchButton2Text, const char* pchButton3Text) = 0;
    // The last overlay slot; a new slot goes after it.
    virtual void CloseMessageOverlay() = 0;
};
// Names the overlay slot list above, just as IVRSystem_Version does for the system list.
static const char* const IVROverlay_Version = "IVROverlay_028";

}  // namespace vr
