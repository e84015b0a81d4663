#include "vrsim/client_api_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "openvr/client/ipc.h"
#include "vrsim/client_api_service.h"
#include "vrsim/vrsim_log.h"

namespace sorbel::vrsim {

namespace fs = std::filesystem;
namespace ipc = sorbel::vrclient;

namespace {

bool sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // a client that does not read its replies is dropped
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// A socket file that still accepts connections belongs to a running server.
bool socketInUse(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    const bool used = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return used;
}

}  // namespace

ClientApiServer::ClientApiServer(Runtime& runtime, fs::path socketPath, LogFunction log)
    : runtime_(runtime), socketPath_(std::move(socketPath)), log_(std::move(log)) {}

ClientApiServer::~ClientApiServer() { stop(); }

void ClientApiServer::log(const std::string& line) const {
    if (log_) {
        log_(line);
    } else {
        logInfo("{}", line);
    }
}

bool ClientApiServer::start() {
    if (isRunning()) return true;
    sockaddr_un addr{};
    if (socketPath_.native().size() >= sizeof addr.sun_path) {
        log("client API: socket path too long: " + socketPath_.string());
        return false;
    }
    std::string error;
    if (!ipc::prepareSocketDirectory(socketPath_, error)) {
        log("client API: " + error);
        return false;
    }
    struct stat st {};
    if (::lstat(socketPath_.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            log("client API: " + socketPath_.string() + " exists and is not a socket");
            return false;
        }
        if (socketInUse(socketPath_)) {
            log("client API: another runtime serves " + socketPath_.string());
            return false;
        }
        ::unlink(socketPath_.c_str());  // left behind by a runtime that did not stop cleanly
    }

    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketPath_.c_str(), socketPath_.native().size());
    const mode_t previousMask = ::umask(0177);
    const bool bound = listenFd_ >= 0 && ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(previousMask);
    if (!bound || ::listen(listenFd_, 16) != 0) {
        log("client API: cannot listen on " + socketPath_.string() + ": " + std::strerror(errno));
        if (listenFd_ >= 0) ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    ::chmod(socketPath_.c_str(), 0600);
    if (::lstat(socketPath_.c_str(), &st) == 0) socketInode_ = st.st_ino;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
    log("client API: serving on " + socketPath_.string());
    return true;
}

void ClientApiServer::stop() {
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
    for (auto& [id, connection] : connections_) ::close(connection.fd);
    connections_.clear();
    {
        std::lock_guard lock(mutex_);
        queues_.clear();
    }
    queuesChanged_.notify_all();
    ::close(listenFd_);
    ::close(wakeFd_);
    listenFd_ = wakeFd_ = -1;
    // Remove the socket file unless another runtime has replaced it meanwhile.
    struct stat st {};
    if (::lstat(socketPath_.c_str(), &st) == 0 && st.st_ino == socketInode_) ::unlink(socketPath_.c_str());
    log("client API: stopped");
}

void ClientApiServer::run() {
    std::vector<pollfd> fds;
    std::vector<int> ids;
    for (;;) {
        fds.assign({{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}});
        ids.assign({0, 0});
        for (const auto& [id, connection] : connections_) {
            fds.push_back({connection.fd, POLLIN, 0});
            ids.push_back(id);
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            log(std::string("client API: poll failed: ") + std::strerror(errno));
            return;
        }
        if (fds[0].revents) return;
        if (fds[1].revents & POLLIN) acceptClient();
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            auto it = connections_.find(ids[i]);
            if (it != connections_.end() && !serve(it->first, it->second)) closeConnection(it->first);
        }
    }
}

void ClientApiServer::acceptClient() {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (!ipc::peerIsSameUser(fd)) {
        log("client API: refused a client of another user");
        ::close(fd);
        return;
    }
    if (connections_.size() >= kMaxSessions) {
        log("client API: refused a client: too many connections");
        ::close(fd);
        return;
    }
    const int id = nextId_++;
    connections_[id] = Connection{fd, {}};
    std::lock_guard lock(mutex_);
    queues_[id] = Queue{};
}

bool ClientApiServer::serve(int id, Connection& connection) {
    char chunk[1024];
    const ssize_t n = ::recv(connection.fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    connection.input.append(chunk, static_cast<std::size_t>(n));
    for (;;) {
        const auto end = connection.input.find('\n');
        if (end == std::string::npos) return connection.input.size() <= ipc::kMaxLineLength;
        const std::string line = connection.input.substr(0, end);
        connection.input.erase(0, end + 1);
        bool close = false;
        if (!sendAll(connection.fd, answer(id, line, close) + "\n") || close) return false;
    }
}

std::string ClientApiServer::answer(int id, const std::string& line, bool& close) {
    const auto space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string argument = space == std::string::npos ? std::string() : line.substr(space + 1);

    if (command == "HMD") return runtime_.hmdPresent() ? "OK 1" : "OK 0";
    if (command == "HELLO") {
        int version = 0;
        const auto [end, ec] = std::from_chars(argument.data(), argument.data() + argument.size(), version);
        if (ec != std::errc() || version != ipc::kProtocolVersion) return "ERR 300";
        std::lock_guard lock(mutex_);
        queues_[id].open = true;
        return "OK";
    }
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
        return "EVENT " + std::to_string(event.type) + " " + std::to_string(event.device) + " " + std::to_string(age.count());
    }
    if (command == "DASHBOARD") return runtime_.dashboardVisible() ? "OK 1" : "OK 0";
    if (command == "SHOW") {
        runtime_.showDashboard(argument);
        return "OK";
    }
    return "ERR unknown command";
}

void ClientApiServer::closeConnection(int id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    ::close(it->second.fd);
    connections_.erase(it);
    {
        std::lock_guard lock(mutex_);
        queues_.erase(id);
    }
    queuesChanged_.notify_all();
}

void ClientApiServer::postEvent(std::uint32_t type, std::uint32_t deviceIndex) {
    const Event event{type, deviceIndex, std::chrono::steady_clock::now()};
    std::lock_guard lock(mutex_);
    for (auto& [id, queue] : queues_) {
        if (!queue.open) continue;
        if (queue.events.size() >= kMaxQueuedEvents) queue.events.pop_front();
        queue.events.push_back(event);
    }
}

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

bool ClientApiServer::waitForQuitTaken(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return queuesChanged_.wait_for(lock, timeout, [this] {
        for (const auto& [id, queue] : queues_)
            if (queue.quitPending) return false;
        return true;
    });
}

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
    static constexpr std::chrono::milliseconds kQuitGrace{1000};

    ModelClientApi(RuntimeModel& model, fs::path socketPath) : model_(model), server_(*this, std::move(socketPath)) {}
    ~ModelClientApi() override { stop(); }

    bool start() override {
        if (!server_.start()) return false;
        listener_ = model_.addListener([this](const RuntimeEvent& event) { forward(event); });
        return true;
    }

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

    void forward(const RuntimeEvent& event) {
        switch (event.type) {
        case RuntimeEventType::ButtonPressed: server_.postEvent(ipc::wire::kButtonPress, event.deviceIndex); break;
        case RuntimeEventType::ButtonReleased: server_.postEvent(ipc::wire::kButtonUnpress, event.deviceIndex); break;
        case RuntimeEventType::DashboardActivated: server_.postEvent(ipc::wire::kDashboardActivated); break;
        case RuntimeEventType::DashboardDeactivated: server_.postEvent(ipc::wire::kDashboardDeactivated); break;
        case RuntimeEventType::Quit: server_.postQuit(); break;
        default: break;  // headset and standby changes are read, not announced
        }
    }

    RuntimeModel& model_;
    ClientApiServer server_;
    RuntimeModel::ListenerId listener_ = 0;
};

}  // namespace

std::unique_ptr<ClientApiService> createClientApiService(RuntimeModel& model, const ClientApiOptions& options) {
    return std::make_unique<ModelClientApi>(
        model, options.socketPath.empty() ? ipc::clientSocketPath() : fs::path(options.socketPath));
}

}  // namespace sorbel::vrsim
