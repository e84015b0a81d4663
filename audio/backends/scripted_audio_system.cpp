/*
 * Stands in for an audio system, with a scripted device list, default id and per-step failures.
 * The enumerator, endpoints and streams it creates share one mutex. Each activated stream gets a
 * StreamState that the system tracks only weakly. pushPacket queues packets on the newest started
 * stream of a device and sets its event; getPacket shows the front packet, and releasePacket drops
 * it and wakes waitUntilDrained. removeDevice drops the device, invalidates its streams and then
 * tells the notification clients, which run under a separate mutex.
 */
#include "audio/backends/scripted_audio_system.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "audio/capture_event.h"

namespace sorbel::audio {

// One activated stream's state, owned by its Stream; the system's list holds it weakly.
struct ScriptedAudioSystem::StreamState {
    std::wstring deviceId;
    MixFormat format;
    std::shared_ptr<CaptureEvent> event;
    bool started = false;
    // Once set, the packet calls report kEndpointDeviceInvalidated ahead of any scripted failure,
    // so queued packets are no longer handed out.
    bool invalidated = false;
    struct Packet {
        std::vector<std::uint8_t> bytes;
        std::uint32_t frames = 0;
        bool silent = false;
    };
    std::deque<Packet> packets;
};

class ScriptedAudioSystem::Stream : public ICaptureStream {
public:
    Stream(std::shared_ptr<ScriptedAudioSystem> system, std::shared_ptr<StreamState> state)
        : system_(std::move(system)), state_(std::move(state)) {}
    // Marks the state stopped so pushPacket no longer picks it, and lowers the count that
    // liveStreams reports.
    ~Stream() override {
        std::lock_guard lock(system_->mutex_);
        --system_->liveStreams_;
        state_->started = false;
    }

    EndpointResult getMixFormat(MixFormat& format) override {
        std::lock_guard lock(system_->mutex_);
        if (auto code = system_->failure(Step::MixFormat, state_->deviceId)) return code;
        format = state_->format;
        return kEndpointOk;
    }
    EndpointResult initialize(const MixFormat& format, std::chrono::milliseconds bufferDuration) override {
        std::lock_guard lock(system_->mutex_);
        if (auto code = system_->failure(Step::Initialize, state_->deviceId)) return code;
        // The requested format and duration are only recorded for initializedStreams; getMixFormat
        // keeps reporting the device's format.
        system_->initialized_.push_back({format, bufferDuration});
        return kEndpointOk;
    }
    EndpointResult setEventHandle(std::shared_ptr<CaptureEvent> event) override {
        std::lock_guard lock(system_->mutex_);
        if (auto code = system_->failure(Step::SetEvent, state_->deviceId)) return code;
        state_->event = std::move(event);
        return kEndpointOk;
    }
    EndpointResult openCaptureClient() override {
        std::lock_guard lock(system_->mutex_);
        // Does nothing but report a scripted failure, if any.
        return system_->failure(Step::CaptureClient, state_->deviceId);
    }
    EndpointResult start() override {
        std::lock_guard lock(system_->mutex_);
        if (auto code = system_->failure(Step::Start, state_->deviceId)) return code;
        state_->started = true;
        return kEndpointOk;
    }
    EndpointResult stop() override {
        // Stopping never fails and has no scripted step.
        std::lock_guard lock(system_->mutex_);
        state_->started = false;
        return kEndpointOk;
    }
    EndpointResult getNextPacketSize(std::uint32_t& frames) override {
        std::lock_guard lock(system_->mutex_);
        if (state_->invalidated) return kEndpointDeviceInvalidated;
        if (auto code = system_->failure(Step::NextPacketSize, state_->deviceId)) return code;
        // An empty queue reports zero frames rather than an error.
        frames = state_->packets.empty() ? 0 : state_->packets.front().frames;
        return kEndpointOk;
    }
    EndpointResult getPacket(CapturePacket& packet) override {
        std::lock_guard lock(system_->mutex_);
        if (state_->invalidated) return kEndpointDeviceInvalidated;
        if (auto code = system_->failure(Step::GetPacket, state_->deviceId)) return code;
        // Asking for a packet when none is queued reports an invalidated device.
        if (state_->packets.empty()) return kEndpointDeviceInvalidated;
        const auto& front = state_->packets.front();
        // data points into the front packet's own storage and stays valid until releasePacket pops
        // it; a packet without bytes gets null.
        packet.data = front.bytes.empty() ? nullptr : front.bytes.data();
        packet.frames = front.frames;
        packet.silent = front.silent;
        return kEndpointOk;
    }
    // The frame count is ignored: the whole front packet is dropped.
    EndpointResult releasePacket(std::uint32_t) override {
        {
            std::lock_guard lock(system_->mutex_);
            if (!state_->packets.empty()) state_->packets.pop_front();
        }
        // Waiters are woken after the mutex is released, so they can take it at once.
        system_->drained_.notify_all();
        return kEndpointOk;
    }

private:
    std::shared_ptr<ScriptedAudioSystem> system_;
    std::shared_ptr<StreamState> state_;
};

class ScriptedAudioSystem::Endpoint : public IEndpoint {
public:
    Endpoint(std::shared_ptr<ScriptedAudioSystem> system, Device device)
        : system_(std::move(system)), device_(std::move(device)) {}
    const std::wstring& id() const override { return device_.id; }
    EndpointDescription describe() override {
        std::lock_guard lock(system_->mutex_);
        EndpointDescription d{device_.id, device_.name, device_.format};
        // A scripted Activate failure for this device blanks the format, as listEndpoints does.
        if (system_->failure(Step::Activate, device_.id)) d.format = {};
        return d;
    }
    EndpointResult activate(std::unique_ptr<ICaptureStream>& stream) override {
        std::lock_guard lock(system_->mutex_);
        if (auto code = system_->failure(Step::Activate, device_.id)) return code;
        auto state = std::make_shared<StreamState>();
        state->deviceId = device_.id;
        state->format = device_.format;
        // The endpoint keeps its own copy of the device, so it can still activate after
        // removeDevice; such a stream starts invalidated.
        const bool gone = std::none_of(system_->devices_.begin(), system_->devices_.end(),
                                       [&](const Device& d) { return d.id == device_.id; });
        state->invalidated = gone;
        // Only a weak reference is kept here; the state ends with its stream.
        system_->streams_.push_back(state);
        ++system_->liveStreams_;
        stream = std::make_unique<Stream>(system_, std::move(state));
        return kEndpointOk;
    }

private:
    std::shared_ptr<ScriptedAudioSystem> system_;
    Device device_;
};

class ScriptedAudioSystem::Enumerator : public IEndpointEnumerator {
public:
    explicit Enumerator(std::shared_ptr<ScriptedAudioSystem> system) : system_(std::move(system)) {}
    EndpointResult listEndpoints(std::vector<EndpointDescription>& endpoints) override {
        std::lock_guard lock(system_->mutex_);
        // List and DefaultId are checked with an empty device id, so only failures scripted for
        // every device apply: failStep(Step::List, code, L"mic") never fires.
        if (auto code = system_->failure(Step::List, {})) return code;
        endpoints.clear();
        for (const auto& d : system_->devices_) {
            EndpointDescription e{d.id, d.name, d.format};
            // Devices whose Activate step is scripted to fail are still listed, with an empty
            // format.
            if (system_->failure(Step::Activate, d.id)) e.format = {};
            endpoints.push_back(std::move(e));
        }
        return kEndpointOk;
    }
    EndpointResult getDefaultEndpointId(std::wstring& id) override {
        std::lock_guard lock(system_->mutex_);
        if (auto code = system_->failure(Step::DefaultId, {})) return code;
        id = system_->defaultId_;
        return kEndpointOk;
    }
    EndpointResult openEndpoint(const std::wstring& id, std::shared_ptr<IEndpoint>& endpoint) override {
        std::lock_guard lock(system_->mutex_);
        if (auto code = system_->failure(Step::Open, id)) return code;
        for (const auto& d : system_->devices_) {
            if (d.id == id) {
                endpoint = std::make_shared<Endpoint>(system_, d);
                return kEndpointOk;
            }
        }
        // An id missing from the device list, including a removed one, gets kNotFound.
        return kNotFound;
    }
    EndpointResult registerNotificationClient(std::shared_ptr<IEndpointNotificationClient> client) override {
        // Clients are guarded by noticeMutex_, not mutex_, so a client may call the enumerator's
        // other methods from inside a notification.
        std::lock_guard lock(system_->noticeMutex_);
        system_->clients_.push_back(std::move(client));
        return kEndpointOk;
    }
    EndpointResult unregisterNotificationClient(const std::shared_ptr<IEndpointNotificationClient>& client) override {
        std::lock_guard lock(system_->noticeMutex_);
        auto& c = system_->clients_;
        c.erase(std::remove(c.begin(), c.end(), client), c.end());
        return kEndpointOk;
    }

    static constexpr EndpointResult kNotFound = -2147023728;  // "element not found"

private:
    std::shared_ptr<ScriptedAudioSystem> system_;
};

std::shared_ptr<ScriptedAudioSystem> ScriptedAudioSystem::create() {
    // The constructor is private; the object must be owned by a shared_ptr because factory relies
    // on shared_from_this.
    return std::shared_ptr<ScriptedAudioSystem>(new ScriptedAudioSystem());
}

EndpointEnumeratorFactory ScriptedAudioSystem::factory() {
    // The factory keeps the system alive for as long as it and its enumerators exist; the Create
    // step is checked on every call.
    return [self = shared_from_this()](std::unique_ptr<IEndpointEnumerator>& enumerator) -> EndpointResult {
        {
            std::lock_guard lock(self->mutex_);
            if (auto code = self->failure(Step::Create, {})) return code;
        }
        enumerator = std::make_unique<Enumerator>(self);
        return kEndpointOk;
    };
}

void ScriptedAudioSystem::addDevice(Device device) {
    std::lock_guard lock(mutex_);
    devices_.push_back(std::move(device));
}

void ScriptedAudioSystem::setDefault(std::wstring id) {
    std::lock_guard lock(mutex_);
    defaultId_ = std::move(id);
}

void ScriptedAudioSystem::failStep(Step step, EndpointResult code, std::wstring deviceId) {
    std::lock_guard lock(mutex_);
    // An ok code clears the step's failure; any other code replaces the earlier one. An empty
    // device id makes the failure apply to every device.
    if (code == kEndpointOk)
        failures_.erase(step);
    else
        failures_[step] = {code, std::move(deviceId)};
}

// Caller holds mutex_. For example, after failStep(Step::Start, code, L"mic"), start on "mic"
// returns code and start on "line" returns kEndpointOk.
EndpointResult ScriptedAudioSystem::failure(Step step, const std::wstring& deviceId) const {
    auto it = failures_.find(step);
    if (it == failures_.end()) return kEndpointOk;
    const auto& [code, only] = it->second;
    return only.empty() || only == deviceId ? code : kEndpointOk;
}

std::shared_ptr<ScriptedAudioSystem::StreamState> ScriptedAudioSystem::startedStream(
    const std::wstring& deviceId) const {
    // Newest first, so when two streams of one device are started, the later one gets the packets;
    // expired and stopped states are skipped.
    for (auto it = streams_.rbegin(); it != streams_.rend(); ++it) {
        auto state = it->lock();
        if (state && state->started && state->deviceId == deviceId) return state;
    }
    return nullptr;
}

bool ScriptedAudioSystem::pushPacket(const std::wstring& deviceId, std::vector<std::uint8_t> bytes,
                                     std::uint32_t frames, bool silent) {
    std::shared_ptr<CaptureEvent> event;
    {
        std::lock_guard lock(mutex_);
        auto state = startedStream(deviceId);
        // Without a started stream the packet is dropped and false is returned.
        if (!state) return false;
        state->packets.push_back({std::move(bytes), frames, silent});
        event = state->event;
    }
    // The event is set only after the mutex is released.
    if (event) event->set();
    return true;
}

bool ScriptedAudioSystem::waitUntilDrained(const std::wstring& deviceId, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Holds once every live stream of the device has an empty queue, including when there is none;
    // each releasePacket makes it check again, and a timeout gives false.
    return drained_.wait_for(lock, timeout, [&] {
        for (const auto& weak : streams_) {
            auto state = weak.lock();
            if (state && state->deviceId == deviceId && !state->packets.empty()) return false;
        }
        return true;
    });
}

void ScriptedAudioSystem::invalidate(const std::wstring& deviceId) {
    std::vector<std::shared_ptr<CaptureEvent>> events;
    {
        std::lock_guard lock(mutex_);
        for (const auto& weak : streams_) {
            auto state = weak.lock();
            if (!state || state->deviceId != deviceId) continue;
            // Every live stream of the device is marked, started or not.
            state->invalidated = true;
            if (state->event) events.push_back(state->event);
        }
    }
    // Events are set outside the mutex, after all marks are in place.
    for (auto& e : events) e->set();
}

void ScriptedAudioSystem::removeDevice(const std::wstring& deviceId) {
    {
        std::lock_guard lock(mutex_);
        // The device leaves the list first, so a stream activated from here on starts invalidated;
        // live streams are marked next, and only then are clients told.
        std::erase_if(devices_, [&](const Device& d) { return d.id == deviceId; });
    }
    invalidate(deviceId);
    notifyRemoved(deviceId);
}

void ScriptedAudioSystem::notifyRemoved(const std::wstring& deviceId) {
    std::lock_guard lock(noticeMutex_);
    for (auto& client : clients_) client->onDeviceRemoved(deviceId);
}

void ScriptedAudioSystem::notifyStateChanged(const std::wstring& deviceId, EndpointState state) {
    std::lock_guard lock(noticeMutex_);
    for (auto& client : clients_) client->onDeviceStateChanged(deviceId, state);
}

// Counts Stream objects not yet destroyed, started or not.
int ScriptedAudioSystem::liveStreams() const {
    std::lock_guard lock(mutex_);
    return liveStreams_;
}

std::vector<ScriptedAudioSystem::StreamRecord> ScriptedAudioSystem::initializedStreams() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can read it while streams keep initializing.
    return initialized_;
}

}  // namespace sorbel::audio
