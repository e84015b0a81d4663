/*
 * Forwards endpoint notices to the stored device-gone callback, filtering state changes by kind;
 * an empty callback turns both notices into no-ops.
 */
#include "audio/device_notification_client.h"

#include <utility>

namespace sorbel::audio {

DeviceNotificationClient::DeviceNotificationClient(DeviceLostCallback onDeviceGone)
    : onDeviceGone_(std::move(onDeviceGone)) {}

void DeviceNotificationClient::onDeviceStateChanged(const std::wstring& id, EndpointState state) {
    // Active and NotPresent pass without a call.
    if ((state == EndpointState::Disabled || state == EndpointState::Unplugged) && onDeviceGone_) onDeviceGone_(id);
}

void DeviceNotificationClient::onDeviceRemoved(const std::wstring& id) {
    if (onDeviceGone_) onDeviceGone_(id);
}

}  // namespace sorbel::audio
