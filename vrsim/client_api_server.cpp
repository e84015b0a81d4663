/*
 * Runs a local-socket server on one background thread that waits on a wake-up socket, the listener
 * and every client connection, accepts clients up to a cap, and answers newline-terminated text
 * commands through the Runtime interface. Events posted from any thread go into per-session queues
 * guarded by mutex_, and clients drain them one at a time with POLL. connections_ is touched only
 * by the server thread, while queues_ is shared with posting threads under the lock. A condition
 * variable lets a caller wait until every session has taken a quit event. ModelClientApi connects
 * a RuntimeModel to the server: start binds and then subscribes to model changes, and stop
 * unsubscribes, gives programs a grace period to take the quit, then shuts the server down.
 */
#include "vrsim/client_api_server.h"

#include <charconv>
#include <vector>

#include "openvr/client/ipc.h"
#include "vrsim/client_api_service.h"
#include "vrsim/device_registry.h"
#include "vrsim/vrsim_log.h"

namespace sorbel::vrsim {

namespace fs = std::filesystem;
namespace ipc = sorbel::vrclient;
namespace local = sorbel::vrclient::local;

ClientApiServer::ClientApiServer(Runtime& runtime, fs::path socketPath, LogFunction log)
    : runtime_(runtime), socketPath_(std::move(socketPath)), log_(std::move(log)) {}

ClientApiServer::~ClientApiServer() { stop(); }

// Falls back to the shared info log when no log function was given.
void ClientApiServer::log(const std::string& line) const {
    if (log_) {
        log_(line);
    } else {
        logInfo("{}", line);
    }
}

// A second call on a running server just returns true. The listener is made before the waker, and
// a failed waker closes the listener, so a failed start leaves nothing bound. The thread starts
// last because run reads both.
bool ClientApiServer::start() {
    if (isRunning()) return true;
    std::string error;
    if (!ipc::prepareSocketDirectory(socketPath_, error)) {
        log("client API: " + error);
        return false;
    }
    bool inUse = false;
    if (!local::listen(socketPath_, listener_, error, inUse)) {
        log(inUse ? "client API: another runtime serves " + socketPath_.string() : "client API: " + error);
        return false;
    }
    waker_ = std::make_unique<local::Waker>();
    if (!waker_->valid()) {
        log("client API: cannot make its wake-up signal");
        local::close(listener_);
        return false;
    }
    thread_ = std::thread([this] { run(); });
    log("client API: serving on " + socketPath_.string());
    return true;
}

// Does nothing when the thread never started, so the destructor may call it after a failed start.
// Only after the join does this thread touch connections_, which run owned until then. Clearing
// queues_ and notifying releases any waitForQuitTaken caller, since an empty map has no pending
// quit.
void ClientApiServer::stop() {
    if (!thread_.joinable()) return;
    waker_->wake();
    thread_.join();
    for (auto& [id, connection] : connections_) local::closeSocket(connection.socket);
    connections_.clear();
    {
        std::lock_guard lock(mutex_);
        queues_.clear();
    }
    queuesChanged_.notify_all();
    local::close(listener_);
    waker_.reset();
    log("client API: stopped");
}

// Each pass rebuilds the wait list: slot 0 is the waker, slot 1 the listener, then one slot per
// connection, with ids kept parallel so readable[i] maps back to a connection. Slots 0 and 1 carry
// id 0, which no connection has because nextId_ starts at 1. The wait has no timeout (-1), so only
// socket activity ends it.
void ClientApiServer::run() {
    std::vector<local::Socket> sockets;
    std::vector<int> ids;
    std::vector<bool> readable;
    for (;;) {
        sockets.assign({waker_->socket(), listener_.socket});
        ids.assign({0, 0});
        for (const auto& [id, connection] : connections_) {
            sockets.push_back(connection.socket);
            ids.push_back(id);
        }
        if (!local::waitReadable(sockets, readable, -1)) {
            log("client API: waiting for clients failed");
            return;
        }
        // The waker takes priority over everything else ready in the same pass, so stop does not
        // wait for pending client input to be served.
        if (readable[0]) return;
        if (readable[1]) acceptClient();
        for (std::size_t i = 2; i < sockets.size(); ++i) {
            if (!readable[i]) continue;
            auto it = connections_.find(ids[i]);
            if (it != connections_.end() && !serve(it->first, it->second)) closeConnection(it->first);
        }
    }
}

// Above kMaxSessions the client is accepted only to be closed at once. Each kept client gets a
// connection entry and, under the lock, a queue with the same id that stays closed until HELLO, so
// no events collect for it before then.
void ClientApiServer::acceptClient() {
    std::string refused;
    const local::Socket socket = local::accept(listener_, false, refused);
    if (socket == local::kNoSocket) {
        if (!refused.empty()) log("client API: refused " + refused);
        return;
    }
    if (connections_.size() >= kMaxSessions) {
        log("client API: refused a client: too many connections");
        local::closeSocket(socket);
        return;
    }
    const int id = nextId_++;
    connections_[id] = Connection{socket, {}, false};
    std::lock_guard lock(mutex_);
    queues_[id] = Queue{};
}

// Reads at most 1024 bytes per wake-up; kAgain keeps the connection, while zero or a negative
// count ends it. Until admitted, the buffered input is handed to local::admit, and only an
// Admitted result lets lines be processed. Each complete line then gets exactly one reply line.
bool ClientApiServer::serve(int id, Connection& connection) {
    char chunk[1024];
    const long n = local::receive(connection.socket, chunk, sizeof chunk);
    if (n == local::kAgain) return true;
    if (n <= 0) return false;
    connection.input.append(chunk, static_cast<std::size_t>(n));
    if (!connection.admitted) {
        switch (local::admit(listener_, connection.socket, connection.input)) {
        case local::Admission::Pending: return true;
        case local::Admission::Refused: log("client API: refused a client without the access token"); return false;
        case local::Admission::Admitted: connection.admitted = true; break;
        }
    }
    for (;;) {
        const auto end = connection.input.find('\n');
        // A trailing partial line is kept for the next read only while it fits in kMaxLineLength,
        // so a client sending no newline cannot grow the buffer without bound.
        if (end == std::string::npos) return connection.input.size() <= ipc::kMaxLineLength;
        const std::string line = connection.input.substr(0, end);
        connection.input.erase(0, end + 1);
        bool close = false;
        // a client that does not read its replies is dropped
        if (!local::sendAll(connection.socket, answer(id, line, close) + "\n", true) || close) return false;
    }
}

// The command is the text before the first space and the argument is everything after it. A line
// with no space gets an empty argument. HMD, HELLO and BYE work before a session is open; every
// other command needs HELLO first.
std::string ClientApiServer::answer(int id, const std::string& line, bool& close) {
    const auto space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string argument = space == std::string::npos ? std::string() : line.substr(space + 1);

    if (command == "HMD") return runtime_.hmdPresent() ? "OK 1" : "OK 0";
    // HELLO takes "<version> [<type>]". The version must equal kProtocolVersion exactly, else ERR
    // 300. A missing or unparsable type stays -1 and is accepted; only the scene application type
    // is refused.
    if (command == "HELLO") {
        int version = 0;
        const auto [end, ec] = std::from_chars(argument.data(), argument.data() + argument.size(), version);
        if (ec != std::errc() || version != ipc::kProtocolVersion) return "ERR 300";
        int applicationType = -1;
        if (end != argument.data() + argument.size() && *end == ' ')
            std::from_chars(end + 1, argument.data() + argument.size(), applicationType);
        if (applicationType == ipc::kSceneApplicationType) {
            log("client API: refused a scene application: vrsim has no compositor");
            return "ERR " + std::to_string(ipc::kSceneApplicationRefused);
        }
        std::lock_guard lock(mutex_);
        queues_[id].open = true;
        return "OK";
    }
    // BYE closes the queue and sets close, so serve drops the connection right after the OK is
    // sent.
    if (command == "BYE") {
        std::lock_guard lock(mutex_);
        queues_[id].open = false;
        close = true;
        return "OK";
    }
    {
        std::lock_guard lock(mutex_);
        if (!queues_[id].open) return "ERR no session";
    }
    // Hands out one event per call, oldest first. Taking a quit event clears quitPending and wakes
    // waitForQuitTaken, with the lock released before notifying. Age is measured from posting, so
    // an event posted 40 ms ago reports 40.
    if (command == "POLL") {
        std::unique_lock lock(mutex_);
        auto& queue = queues_[id];
        if (queue.events.empty()) return "NONE";
        const Event event = queue.events.front();
        queue.events.pop_front();
        if (event.type == ipc::wire::kQuit && queue.quitPending) {
            queue.quitPending = false;
            lock.unlock();
            queuesChanged_.notify_all();
        }
        const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - event.posted);
        return "EVENT " + std::to_string(event.type) + " " + std::to_string(event.device) + " " +
               std::to_string(age.count()) + " " + std::to_string(event.button);
    }
    // DEVICE wants one number and PROP two, separated by exactly one space; each must be a decimal
    // in 0..0xffffffff with nothing trailing. "PROP 0 1000" gives index 0 and property 1000, while
    // "PROP 0  1000", "DEVICE -1" or "DEVICE 1 x" get ERR bad arguments.
    if (command == "DEVICE" || command == "PROP") {
        // "<index>" or "<index> <property>"
        long long numbers[2] = {0, 0};
        const int wanted = command == "DEVICE" ? 1 : 2;
        const char* at = argument.data();
        const char* const stop = argument.data() + argument.size();
        for (int i = 0; i < wanted; ++i) {
            if (i > 0 && (at == stop || *at++ != ' ')) return "ERR bad arguments";
            const auto [next, ec] = std::from_chars(at, stop, numbers[i]);
            if (ec != std::errc() || numbers[i] < 0 || numbers[i] > 0xffffffffLL) return "ERR bad arguments";
            at = next;
        }
        if (at != stop) return "ERR bad arguments";
        const auto index = static_cast<std::uint32_t>(numbers[0]);
        if (command == "DEVICE") {
            std::uint32_t deviceClass = 0;
            bool connected = false;
            runtime_.device(index, deviceClass, connected);
            return "OK " + std::to_string(deviceClass) + (connected ? " 1" : " 0");
        }
        std::uint32_t tag = 0;
        std::string bytes;
        const std::int32_t error = runtime_.property(index, static_cast<std::int32_t>(numbers[1]), tag, bytes);
        if (error != 0) return "ERR " + std::to_string(error);
        // Property bytes follow "OK <tag> " as two lowercase hex digits per byte. The size check
        // counts that doubling: a 100-byte value needs 200 characters plus the prefix, and a reply
        // reaching kMaxLineLength gets error 8 instead.
        std::string reply = "OK " + std::to_string(tag) + " ";
        if (reply.size() + 2 * bytes.size() >= ipc::kMaxLineLength) return "ERR 8";  // StringExceedsMaximumLength
        static const char digits[] = "0123456789abcdef";
        for (unsigned char c : bytes) {
            reply += digits[c >> 4];
            reply += digits[c & 15];
        }
        return reply;
    }
    if (command == "DASHBOARD") return runtime_.dashboardVisible() ? "OK 1" : "OK 0";
    // The argument is passed through unchanged; the Runtime decides its meaning, and
    // ModelClientApi ignores it.
    if (command == "SHOW") {
        runtime_.showDashboard(argument);
        return "OK";
    }
    return "ERR unknown command";
}

// Closing also removes the session's queue, so a client that vanishes with a quit still pending no
// longer holds up waitForQuitTaken; hence the notify.
void ClientApiServer::closeConnection(int id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    local::closeSocket(it->second.socket);
    connections_.erase(it);
    {
        std::lock_guard lock(mutex_);
        queues_.erase(id);
    }
    queuesChanged_.notify_all();
}

// Only open sessions receive the event, all stamped with the same posting time. A full queue of
// kMaxQueuedEvents (256) drops its oldest event to make room, so a client that never polls loses
// old events instead of growing memory.
void ClientApiServer::postEvent(std::uint32_t type, std::uint32_t deviceIndex, std::uint32_t button) {
    const Event event{type, deviceIndex, std::chrono::steady_clock::now(), button};
    std::lock_guard lock(mutex_);
    for (auto& [id, queue] : queues_) {
        if (!queue.open) continue;
        if (queue.events.size() >= kMaxQueuedEvents) queue.events.pop_front();
        queue.events.push_back(event);
    }
}

// Works like postEvent but also marks each open queue quitPending. The mark is cleared when POLL
// hands out a quit event or when the queue is removed.
void ClientApiServer::postQuit() {
    const Event event{ipc::wire::kQuit, 0, std::chrono::steady_clock::now()};
    std::lock_guard lock(mutex_);
    for (auto& [id, queue] : queues_) {
        if (!queue.open) continue;
        if (queue.events.size() >= kMaxQueuedEvents) queue.events.pop_front();
        queue.events.push_back(event);
        queue.quitPending = true;
    }
}

// Returns true at once when nothing is pending; otherwise it rechecks on each notify from POLL,
// closeConnection or stop. Sessions not open at posting time never had the flag set and count as
// done.
bool ClientApiServer::waitForQuitTaken(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return queuesChanged_.wait_for(lock, timeout, [this] {
        for (const auto& [id, queue] : queues_)
            if (queue.quitPending) return false;
        return true;
    });
}

// Counts only sessions that finished HELLO and have not sent BYE; connected clients that never
// opened a session are left out.
std::size_t ClientApiServer::sessionCount() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [id, queue] : queues_) count += queue.open ? 1 : 0;
    return count;
}

namespace {

// Serves the runtime model to client programs: answers from the model, and passes the model's
// changes on as client events.
class ModelClientApi : public ClientApiService, private ClientApiServer::Runtime {
public:
    // Upper bound on how long stop waits for programs to poll the quit event.
    static constexpr std::chrono::milliseconds kQuitGrace{1000};

    ModelClientApi(RuntimeModel& model, fs::path socketPath, const DeviceRegistry* devices)
        : model_(model), devices_(devices), server_(*this, std::move(socketPath)) {}
    ~ModelClientApi() override { stop(); }

    // The model listener is added only once the server runs, so model changes are never forwarded
    // to a server that failed to start.
    bool start() override {
        if (!server_.start()) return false;
        listener_ = model_.addListener([this](const RuntimeEvent& event) { forward(event); });
        return true;
    }

    // Unsubscribes first so no new events are queued during the wait, and waits only when the
    // model has requested a quit.
    void stop() override {
        if (!server_.isRunning()) return;
        model_.removeListener(listener_);
        // Programs poll at their own pace: give them a moment to see the quit before the socket goes.
        if (model_.quitRequested() && !server_.waitForQuitTaken(kQuitGrace))
            logWarn("client API: not every program took the quit event");
        server_.stop();
    }

private:
    bool hmdPresent() override { return model_.isHeadsetPresent(); }
    bool dashboardVisible() override { return model_.isDashboardVisible(); }
    void showDashboard(const std::string&) override { model_.showDashboard(); }
    // With no device registry, every index reports class 0 and not connected.
    void device(std::uint32_t index, std::uint32_t& deviceClass, bool& connected) override {
        deviceClass = 0;
        connected = false;
        if (devices_ != nullptr) devices_->deviceState(index, deviceClass, connected);
    }
    std::int32_t property(std::uint32_t index, std::int32_t prop, std::uint32_t& tag, std::string& bytes) override {
        if (devices_ == nullptr) return vr::TrackedProp_InvalidDevice;
        return devices_->readProperty(index, static_cast<vr::ETrackedDeviceProperty>(prop), tag, bytes);
    }

    // Maps model changes to wire event types. Button events carry their device and button,
    // dashboard events use device 0, and Quit goes through postQuit so stop can wait for it to be
    // taken.
    void forward(const RuntimeEvent& event) {
        switch (event.type) {
        case RuntimeEventType::ButtonPressed:
            server_.postEvent(ipc::wire::kButtonPress, event.deviceIndex, event.button);
            break;
        case RuntimeEventType::ButtonReleased:
            server_.postEvent(ipc::wire::kButtonUnpress, event.deviceIndex, event.button);
            break;
        case RuntimeEventType::DashboardActivated: server_.postEvent(ipc::wire::kDashboardActivated); break;
        case RuntimeEventType::DashboardDeactivated: server_.postEvent(ipc::wire::kDashboardDeactivated); break;
        // The headset is the runtime's device 0.
        case RuntimeEventType::HeadsetRemoved: server_.postEvent(ipc::wire::kTrackedDeviceDeactivated, 0); break;
        case RuntimeEventType::HeadsetReturned: server_.postEvent(ipc::wire::kTrackedDeviceActivated, 0); break;
        case RuntimeEventType::StandbyEntered: server_.postEvent(ipc::wire::kEnterStandbyMode, 0); break;
        case RuntimeEventType::StandbyLeft: server_.postEvent(ipc::wire::kLeaveStandbyMode, 0); break;
        case RuntimeEventType::Quit: server_.postQuit(); break;
        }
    }

    RuntimeModel& model_;
    const DeviceRegistry* devices_;
    ClientApiServer server_;
    RuntimeModel::ListenerId listener_ = 0;
};

}  // namespace

// An empty socketPath option selects the default client socket path.
std::unique_ptr<ClientApiService> createClientApiService(RuntimeModel& model, const ClientApiOptions& options,
                                                         const DeviceRegistry* devices) {
    return std::make_unique<ModelClientApi>(
        model, options.socketPath.empty() ? ipc::defaultClientSocketPath() : fs::path(options.socketPath), devices);
}

}  // namespace sorbel::vrsim
