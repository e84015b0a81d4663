#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "openvr/client/local_socket.h"

namespace sorbel::vrsim {

// vrsim's side of the client API: serves desktop programs over a local socket that only this
// user may use (protocol in openvr/client/ipc.h); programs reach it through vrclient.so.
class ClientApiServer {
public:
    // What clients may ask of the runtime. Called on the server's thread, never under its lock.
    class Runtime {
    public:
        virtual ~Runtime() = default;
        virtual bool hmdPresent() = 0;
        virtual bool dashboardVisible() = 0;
        virtual void showDashboard(const std::string& overlayKey) = 0;
        // The device at that index: its class (0 when there is none) and whether it is connected.
        virtual void device(std::uint32_t index, std::uint32_t& deviceClass, bool& connected) {
            deviceClass = 0;
            connected = false;
            (void)index;
        }
        // A property's type tag and bytes; else the runtime's property error.
        virtual std::int32_t property(std::uint32_t index, std::int32_t prop, std::uint32_t& tag, std::string& bytes) {
            (void)index, (void)prop, (void)tag, (void)bytes;
            return 5;  // TrackedProp_InvalidDevice
        }
    };
    using LogFunction = std::function<void(const std::string& line)>;

    static constexpr std::size_t kMaxSessions = 32;
    static constexpr std::size_t kMaxQueuedEvents = 256;

    ClientApiServer(Runtime& runtime, std::filesystem::path socketPath, LogFunction log = {});
    ~ClientApiServer();
    ClientApiServer(const ClientApiServer&) = delete;
    ClientApiServer& operator=(const ClientApiServer&) = delete;

    // Binds the socket and starts serving.
    bool start();
    void stop();
    bool isRunning() const { return thread_.joinable(); }
    const std::filesystem::path& socketPath() const { return socketPath_; }

    // Queues an event for every open session; any thread.
    void postEvent(std::uint32_t type, std::uint32_t deviceIndex = 0, std::uint32_t button = 0);
    // Queues the quit event; waitForQuitTaken then waits until every session has taken it or gone.
    void postQuit();
    // True when all did within the timeout.
    bool waitForQuitTaken(std::chrono::milliseconds timeout);
    std::size_t sessionCount() const;

private:
    struct Event {
        std::uint32_t type;
        std::uint32_t device;
        std::chrono::steady_clock::time_point posted;
        std::uint32_t button = 0;
    };
    struct Queue {
        bool open = false;  // HELLO done
        bool quitPending = false;
        std::deque<Event> events;
    };
    struct Connection {
        vrclient::local::Socket socket = vrclient::local::kNoSocket;
        std::string input;
        bool admitted = false;
    };

    void run();
    void acceptClient();
    // False when the connection is to be closed.
    bool serve(int id, Connection& connection);
    std::string answer(int id, const std::string& line, bool& close);
    void closeConnection(int id);
    void log(const std::string& line) const;

    Runtime& runtime_;
    std::filesystem::path socketPath_;
    LogFunction log_;
    vrclient::local::Listener listener_;
    std::unique_ptr<vrclient::local::Waker> waker_;
    std::thread thread_;
    int nextId_ = 1;
    std::map<int, Connection> connections_;  // server thread only

    mutable std::mutex mutex_;  // guards queues_
    std::condition_variable queuesChanged_;
    std::map<int, Queue> queues_;
};

}  // namespace sorbel::vrsim
