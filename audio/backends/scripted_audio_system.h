#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/endpoint.h"

namespace sorbel::audio {

// An endpoint back end whose devices, packets, failures and notices a test controls. Streams
// opened through it deliver exactly the packets pushed to their device, in order.
class ScriptedAudioSystem : public std::enable_shared_from_this<ScriptedAudioSystem> {
public:
    enum class Step {
        Create, List, DefaultId, Open, Activate, MixFormat, Initialize, SetEvent, CaptureClient, Start,
        NextPacketSize, GetPacket
    };
    struct Device {
        std::wstring id;
        std::wstring name;
        MixFormat format;
    };
    struct StreamRecord {
        MixFormat format;
        std::chrono::milliseconds bufferDuration{0};
    };

    static std::shared_ptr<ScriptedAudioSystem> create();

    EndpointEnumeratorFactory factory();

    void addDevice(Device device);
    // Empty: no default device.
    void setDefault(std::wstring id);
    // Every later call of that step fails with code, for one device or (empty id) all; 0 clears.
    void failStep(Step step, EndpointResult code, std::wstring deviceId = {});

    // Queues a packet on the device's started stream and signals its event; false without one.
    bool pushPacket(const std::wstring& deviceId, std::vector<std::uint8_t> bytes, std::uint32_t frames,
                    bool silent = false);
    // Waits until the device's stream has released every pushed packet.
    bool waitUntilDrained(const std::wstring& deviceId, std::chrono::milliseconds timeout);
    // The device's streams fail from now on as a dead device's do, and their events fire.
    void invalidate(const std::wstring& deviceId);
    // Takes the device out of the list, invalidates its streams and sends the removal notice.
    void removeDevice(const std::wstring& deviceId);
    void notifyRemoved(const std::wstring& deviceId);
    void notifyStateChanged(const std::wstring& deviceId, EndpointState state);

    // Streams created and not yet destroyed.
    int liveStreams() const;
    std::vector<StreamRecord> initializedStreams() const;

    struct StreamState;

private:
    class Enumerator;
    class Endpoint;
    class Stream;
    friend class Enumerator;
    friend class Endpoint;
    friend class Stream;

    ScriptedAudioSystem() = default;
    EndpointResult failure(Step step, const std::wstring& deviceId) const;
    std::shared_ptr<StreamState> startedStream(const std::wstring& deviceId) const;

    mutable std::mutex mutex_;
    std::condition_variable drained_;
    std::vector<Device> devices_;
    std::wstring defaultId_;
    std::map<Step, std::pair<EndpointResult, std::wstring>> failures_;
    std::vector<std::weak_ptr<StreamState>> streams_;
    std::vector<StreamRecord> initialized_;
    int liveStreams_ = 0;

    // Held while a notice is delivered, so unregistering waits for it.
    std::mutex noticeMutex_;
    std::vector<std::shared_ptr<IEndpointNotificationClient>> clients_;
};

}  // namespace sorbel::audio
