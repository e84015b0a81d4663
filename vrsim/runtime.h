#pragma once

#include <openvr/openvr_driver.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vrsim/device_registry.h"
#include "vrsim/driver_context.h"
#include "vrsim/driver_lane.h"
#include "vrsim/runtime_model.h"
#include "vrsim/settings_store.h"

namespace sorbel::vrsim {

// The runtime's server side: loads driver folders, drives them from one runtime thread (Init,
// device activation, RunFrame at 90 Hz, standby, Cleanup) and keeps a driver that fails, throws
// or blocks from taking the runtime down. Each driver's calls run on a lane of its own: a
// RunFrame still running after a frame is reported and the other drivers go on without it; at
// quit a driver still in a call is left behind, not waited for.
class Runtime {
public:
    static constexpr std::uint32_t kHeadsetIndex = 0;

    Runtime(RuntimeModel& model, DeviceRegistry& registry, SettingsStore& settings);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Starts the runtime thread and returns once every driver folder was loaded and
    // initialised (or failed) and the devices of the running ones were activated.
    void start(const std::vector<std::string>& driverFolders);
    // Deactivates the devices, cleans the running drivers up on the runtime thread, ends the
    // thread and unloads the libraries. Safe to call twice.
    void shutdown();

    bool enterStandby(std::string& error);
    bool leaveStandby(std::string& error);
    nlohmann::json driversJson() const;
    std::uint64_t frameCount() const;

private:
    enum class DriverState { Loading, Running, Failed, Stopped };
    struct Driver {
        std::string name;
        std::string folder;
        std::string library;
        void* handle = nullptr;
        vr::IServerTrackedDeviceProvider* provider = nullptr;
        std::unique_ptr<DriverContext> context;
        std::unique_ptr<DriverLane> lane;
        DriverState state = DriverState::Loading;
        bool initialized = false;  // Init succeeded: Cleanup is owed
        std::int32_t error = 0;
        std::string message;
    };

    void threadMain(const std::vector<std::string>& folders, std::promise<void> ready);
    void loadDriver(const std::string& folder);
    void fail(Driver& driver, std::int32_t error, const std::string& message);
    void activatePending();
    void runFrame();
    // Runs a call on the driver's lane and waits until it returns; false when the driver is
    // still in an earlier call (nothing is called then).
    bool callDriver(Driver& driver, const char* what, const std::function<void()>& call);
    // Reports, once per call, a driver call that has run longer than a frame.
    void reportOverrun(Driver& driver);
    // Fails the drivers whose RunFrame threw since the last look.
    void takeFrameFailures();
    void cleanupDrivers();
    // Runs a call on the runtime thread and waits for it.
    bool onRuntimeThread(const std::function<void()>& task);
    std::string resolveResource(const std::string& resource) const;

    RuntimeModel& model_;
    DeviceRegistry& registry_;
    SettingsStore& settings_;
    RuntimeModel::ListenerId listener_ = 0;

    mutable std::mutex driversMutex_;  // the list and each entry's state, error, message
    std::vector<std::unique_ptr<Driver>> drivers_;

    std::mutex queueMutex_;
    std::condition_variable queueCv_;
    std::deque<std::packaged_task<void()>> tasks_;
    std::vector<std::uint32_t> pendingActivation_;
    bool stopping_ = false;
    bool stopped_ = false;

    struct FrameFailures {
        std::mutex mutex;
        std::vector<std::pair<std::string, std::string>> failed;  // driver name, message
    };
    // Shared with RunFrame calls that may outlive the runtime.
    std::shared_ptr<FrameFailures> frameFailures_ = std::make_shared<FrameFailures>();

    std::atomic<std::uint64_t> frame_{0};
    std::thread thread_;
};

}  // namespace sorbel::vrsim
