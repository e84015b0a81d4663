/*
 * Wraps one libpulse context and its threaded main loop. open builds the loop, and connect starts
 * it, connects, waits for the context to settle, subscribes to source events and records the names
 * of the sources that are not monitors. Each request takes the loop's lock, starts a libpulse
 * operation and hands it to finish, which sleeps in waitUntil until the operation ends or the
 * timeout passes; callbacks on the loop thread wake it through pa_threaded_mainloop_signal.
 * Subscription events on the loop thread keep the index-to-name map current and tell the
 * registered clients when a named source is removed.
 */
#include "audio/backends/pulse_connection.h"

#include <algorithm>
#include <utility>

#include "common/logger.h"

namespace sorbel::audio {

MixFormat toMixFormat(const pa_sample_spec& ss) {
    MixFormat f;
    f.sampleRate = ss.rate;
    f.channels = ss.channels;
    // The width comes from the sample size, not from how the samples are packed: S24LE gives 24
    // bits, S24_32LE, S32LE and FLOAT32LE give 32.
    f.bitsPerSample = static_cast<std::uint16_t>(pa_sample_size(&ss) * 8);
    switch (ss.format) {
    case PA_SAMPLE_FLOAT32LE: f.encoding = SampleEncoding::Float; break;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S24_32LE: f.encoding = SampleEncoding::SignedInteger; break;
    // Other formats, such as unsigned 8-bit or big-endian ones, still get their width but are
    // marked Other.
    default: f.encoding = SampleEncoding::Other; break;
    }
    return f;
}

namespace {

PulseSource toSource(const pa_source_info& info) {
    PulseSource s;
    s.index = info.index;
    s.name = info.name ? info.name : "";
    // libpulse may leave name or description null; both become empty strings.
    s.description = info.description ? info.description : "";
    s.sampleSpec = info.sample_spec;
    s.channelMap = info.channel_map;
    // A source counts as a monitor when it mirrors a sink, that is when monitor_of_sink holds a
    // valid index.
    s.monitor = info.monitor_of_sink != PA_INVALID_INDEX;
    return s;
}

struct SourceQuery {
    std::vector<PulseSource> sources;
    EndpointResult error = kEndpointOk;
};

// libpulse calls this with info set for each source, then with a nonzero eol and no info; a
// negative eol stores the context's error for the caller to check after finish.
void collectSource(pa_context* c, const pa_source_info* info, int eol, void* userdata) {
    auto* query = static_cast<SourceQuery*>(userdata);
    if (eol < 0) query->error = pa_context_errno(c);
    if (info) query->sources.push_back(toSource(*info));
}

}  // namespace

PulseConnection::PulseConnection(pa_threaded_mainloop* loop, std::chrono::milliseconds timeout)
    : loop_(loop), timeout_(timeout) {}

EndpointResult PulseConnection::open(const PulseOptions& options, std::shared_ptr<PulseConnection>& connection) {
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    if (!loop) return PA_ERR_INTERNAL;
    std::shared_ptr<PulseConnection> c(new PulseConnection(loop, options.timeout));
    const EndpointResult result = c->connect(options.server);
    // On a failed connect, `c` is dropped here and its destructor releases the context and the
    // loop; the caller's pointer is assigned only on success.
    if (result != kEndpointOk) return result;
    connection = std::move(c);
    return kEndpointOk;
}

EndpointResult PulseConnection::connect(const std::string& server) {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Sorbel");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "sorbel");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Sorbel", props);
    pa_proplist_free(props);
    // On this and each later early return, whatever was already created stays in the object for
    // the destructor to release.
    if (!context_) return PA_ERR_INTERNAL;
    pa_context_set_state_callback(context_, &PulseConnection::onContextState, this);
    pa_context_set_subscribe_callback(context_, &PulseConnection::onSubscriptionEvent, this);
    // running_ is set only once the loop thread has started, because the destructor locks and
    // stops the loop only when it is true.
    if (pa_threaded_mainloop_start(loop_) < 0) return PA_ERR_INTERNAL;
    running_ = true;

    Lock lock(*this);
    // NOAUTOSPAWN keeps libpulse from starting a server of its own when none answers.
    if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return lastError();
    // READY, FAILED or TERMINATED each end the wait; onContextState wakes the waiter on every
    // state change.
    const bool settled = waitUntil([this] {
        const pa_context_state_t s = pa_context_get_state(context_);
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    if (!settled) {
        common::logDebug("PulseAudio server did not answer within {} ms", timeout_.count());
        return PA_ERR_TIMEOUT;
    }
    if (!ready()) {
        common::logDebug("PulseAudio connection failed: {}", pa_strerror(pa_context_errno(context_)));
        return lastError();
    }
    EndpointResult result = finish(pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr));
    if (result != kEndpointOk) return result;
    SourceQuery query;
    result = finish(pa_context_get_source_info_list(context_, collectSource, &query));
    if (result != kEndpointOk) return result;
    // Monitors stay out of the map, so their removal produces no notification.
    for (const auto& s : query.sources)
        if (!s.monitor) sourceNames_[s.index] = s.name;
    return kEndpointOk;
}

PulseConnection::~PulseConnection() {
    if (context_) {
        // The lock is taken only when the loop thread runs; otherwise no other thread can touch
        // the context.
        if (running_) pa_threaded_mainloop_lock(loop_);
        // Callbacks are cleared before disconnecting, so events raised during teardown no longer
        // reach this object.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        if (running_) pa_threaded_mainloop_unlock(loop_);
    }
    // Stopping comes after the unlock, because pa_threaded_mainloop_stop must not be called with
    // the loop's lock held.
    if (running_) pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void PulseConnection::onContextState(pa_context*, void* self) {
    // Wakes every thread waiting in waitUntil; each re-checks its own condition.
    pa_threaded_mainloop_signal(static_cast<PulseConnection*>(self)->loop_, 0);
}

bool PulseConnection::waitUntil(const std::function<bool()>& done) {
    // A condition that already holds returns at once, with no timer created.
    if (done()) return true;
    struct Deadline {
        pa_threaded_mainloop* loop;
        bool expired = false;
    } deadline{loop_};
    // The timeout becomes an absolute monotonic time in microseconds: with 3000 ms, now +
    // 3,000,000 µs.
    const pa_usec_t at = pa_rtclock_now() + static_cast<pa_usec_t>(timeout_.count()) * PA_USEC_PER_MSEC;
    pa_time_event* timer = pa_context_rttime_new(
        context_, at,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
            auto* d = static_cast<Deadline*>(userdata);
            d->expired = true;
            pa_threaded_mainloop_signal(d->loop, 0);
        },
        &deadline);
    while (!done() && !deadline.expired) pa_threaded_mainloop_wait(loop_);
    // The timer is freed before returning, so its callback never reaches the stack-held deadline
    // afterwards.
    if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    // The condition decides the result, so one that became true as the deadline fired still
    // counts.
    return done();
}

EndpointResult PulseConnection::finish(pa_operation* op) {
    // A null operation means libpulse refused the request; the context's error says why.
    if (!op) return lastError();
    pa_operation_set_state_callback(
        op, [](pa_operation*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        loop_);
    const bool ended = waitUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    EndpointResult result = kEndpointOk;
    if (!ended) {
        // Cancelling keeps the operation's callback, which may hold the caller's stack data, from
        // running later.
        pa_operation_cancel(op);
        result = PA_ERR_TIMEOUT;
    } else if (pa_operation_get_state(op) != PA_OPERATION_DONE) {
        result = lastError();
    }
    // The state callback is cleared before the unref, so it cannot fire after this call returns.
    pa_operation_set_state_callback(op, nullptr, nullptr);
    pa_operation_unref(op);
    return result;
}

EndpointResult PulseConnection::lastError() const {
    const int code = context_ ? pa_context_errno(context_) : PA_ERR_INTERNAL;
    return code != 0 ? code : PA_ERR_BADSTATE;
}

bool PulseConnection::ready() const { return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY; }

EndpointResult PulseConnection::listSources(std::vector<PulseSource>& sources) {
    Lock lock(*this);
    if (!ready()) return lastError();
    SourceQuery query;
    EndpointResult result = finish(pa_context_get_source_info_list(context_, collectSource, &query));
    // The list callback's error counts only when the operation itself finished.
    if (result == kEndpointOk) result = query.error;
    if (result != kEndpointOk) return result;
    // Each listing adds or renames entries; entries for sources missing from it stay.
    for (const auto& s : query.sources)
        if (!s.monitor) sourceNames_[s.index] = s.name;
    // The caller gets every source, monitors included.
    sources = std::move(query.sources);
    return kEndpointOk;
}

EndpointResult PulseConnection::findSource(const std::string& name, PulseSource& source) {
    Lock lock(*this);
    if (!ready()) return lastError();
    SourceQuery query;
    EndpointResult result =
        finish(pa_context_get_source_info_by_name(context_, name.c_str(), collectSource, &query));
    if (result == kEndpointOk) result = query.error;
    if (result != kEndpointOk) return result;
    // An empty answer without an error is reported as PA_ERR_NOENTITY.
    if (query.sources.empty()) return PA_ERR_NOENTITY;
    source = std::move(query.sources.front());
    return kEndpointOk;
}

EndpointResult PulseConnection::defaultSourceName(std::string& name) {
    Lock lock(*this);
    if (!ready()) return lastError();
    struct Query {
        std::string name;
    } query;
    const EndpointResult result = finish(pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* userdata) {
            // A server without a default source leaves the name empty, and the call still
            // succeeds.
            if (info && info->default_source_name) static_cast<Query*>(userdata)->name = info->default_source_name;
        },
        &query));
    if (result != kEndpointOk) return result;
    name = std::move(query.name);
    return kEndpointOk;
}

EndpointResult PulseConnection::addNotificationClient(std::shared_ptr<IEndpointNotificationClient> client) {
    Lock lock(*this);
    // The loop's lock guards clients_ because onSubscription reads it on the loop thread.
    clients_.push_back(std::move(client));
    return kEndpointOk;
}

void PulseConnection::removeNotificationClient(const std::shared_ptr<IEndpointNotificationClient>& client) {
    Lock lock(*this);
    // Every copy of the client goes, so one added twice is removed at once.
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

void PulseConnection::onSubscriptionEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t index,
                                          void* self) {
    static_cast<PulseConnection*>(self)->onSubscription(type, index);
}

void PulseConnection::onSubscription(pa_subscription_event_type_t type, std::uint32_t index) {
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE) return;
    // CHANGE events match neither branch below and are ignored.
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (kind == PA_SUBSCRIPTION_EVENT_NEW) {
        // Learn the name now; by the time it is removed the server no longer knows it.
        pa_operation* op = pa_context_get_source_info_by_index(
            context_, index,
            [](pa_context*, const pa_source_info* info, int, void* userdata) {
                // Monitors and nameless sources are skipped, as in the initial listing.
                if (info && info->monitor_of_sink == PA_INVALID_INDEX && info->name)
                    static_cast<PulseConnection*>(userdata)->sourceNames_[info->index] = info->name;
            },
            this);
        // Nothing waits for the reply here; the reference is dropped, and the callback fills the
        // map when the reply arrives.
        if (op) pa_operation_unref(op);
    } else if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        auto it = sourceNames_.find(index);
        // An index that was never learned, such as a monitor's, produces no notification.
        if (it == sourceNames_.end()) return;
        const std::wstring id = common::toWide(it->second);
        // The entry is erased before the clients are called; they run on the loop thread with its
        // lock held.
        sourceNames_.erase(it);
        for (const auto& client : clients_) client->onDeviceRemoved(id);
    }
}

}  // namespace sorbel::audio
