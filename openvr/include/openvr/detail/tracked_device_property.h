#pragma once
// Part of <openvr/openvr.h> and <openvr/openvr_driver.h>: the device properties both sides name,
// with the runtime's numbers.

#include <cstdint>

namespace vr {

enum ETrackedDeviceProperty : std::int32_t {
    Prop_Invalid = 0,
    Prop_TrackingSystemName_String = 1000,
    Prop_ModelNumber_String = 1001,
    Prop_SerialNumber_String = 1002,
    Prop_RenderModelName_String = 1003,
    Prop_WillDriftInYaw_Bool = 1004,
    Prop_ManufacturerName_String = 1005,
    Prop_DeviceIsWireless_Bool = 1010,
    Prop_DeviceIsCharging_Bool = 1011,
    Prop_DeviceBatteryPercentage_Float = 1012,
    Prop_InputProfilePath_String = 1037,
    Prop_NeverTracked_Bool = 1038,
    Prop_ControllerRoleHint_Int32 = 3007,
    Prop_ControllerType_String = 7000,
};

}  // namespace vr
