#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/endpoint.h"

namespace sorbel::audio {

struct PulseOptions {
    // Empty: libpulse's own choice ($PULSE_SERVER, the user's runtime socket, ...).
    std::string server;
    // Bounds the connection and every request, so a dead or stuck server never hangs the caller.
    std::chrono::milliseconds timeout{3000};
};

struct PulseSource {
    std::uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::string description;
    pa_sample_spec sampleSpec{};
    pa_channel_map channelMap{};
    bool monitor = false;
};

MixFormat toMixFormat(const pa_sample_spec& ss);

// A libpulse context on its own threaded main loop. Every call from outside the loop takes
// the loop's lock; the loop's callbacks run with it held.
class PulseConnection {
public:
    static EndpointResult open(const PulseOptions& options, std::shared_ptr<PulseConnection>& connection);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    class Lock {
    public:
        explicit Lock(const PulseConnection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    pa_context* context() const { return context_; }
    pa_threaded_mainloop* loop() const { return loop_; }

    // Lock held. Waits until done() holds or the timeout passes; false on timeout.
    bool waitUntil(const std::function<bool()>& done);
    // Lock held. Runs op to its end (or cancels it at the timeout) and drops it.
    EndpointResult finish(pa_operation* op);
    // Lock held. The context's error, or "bad state" where libpulse left none.
    EndpointResult lastError() const;
    bool ready() const;

    EndpointResult listSources(std::vector<PulseSource>& sources);
    EndpointResult findSource(const std::string& name, PulseSource& source);
    EndpointResult defaultSourceName(std::string& name);

    EndpointResult addNotificationClient(std::shared_ptr<IEndpointNotificationClient> client);
    void removeNotificationClient(const std::shared_ptr<IEndpointNotificationClient>& client);

private:
    PulseConnection(pa_threaded_mainloop* loop, std::chrono::milliseconds timeout);
    EndpointResult connect(const std::string& server);
    void onSubscription(pa_subscription_event_type_t type, std::uint32_t index);

    static void onContextState(pa_context* c, void* self);
    static void onSubscriptionEvent(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index,
                                    void* self);

    pa_threaded_mainloop* loop_;
    pa_context* context_ = nullptr;
    bool running_ = false;
    std::chrono::milliseconds timeout_;
    // Names of capture sources by index: removal events carry only the index.
    std::map<std::uint32_t, std::string> sourceNames_;
    std::vector<std::shared_ptr<IEndpointNotificationClient>> clients_;
};

}  // namespace sorbel::audio
