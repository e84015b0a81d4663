/*
 * Hosts driver libraries on one runtime thread. start adds the built-in headset; the thread then
 * loads each driver folder, activates the devices they added and signals readiness before it
 * loops. The loop runs queued tasks first, then pending activations, then a frame about 90 times a
 * second, in which each running driver's RunFrame starts on its own lane and is awaited for at
 * most one frame period. Other threads reach the drivers through onRuntimeThread, which queues a
 * task and waits. shutdown stops the loop, lets the thread clean up drivers newest first, then
 * closes libraries, keeping the contexts of libraries that stay loaded until exit.
 */
#include "vrsim/runtime.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "openvr/client/shared_library.h"
#include "vrsim/driver_manifest.h"
#include "vrsim/frame_schedule.h"
#include "vrsim/vrsim_log.h"

namespace sorbel::vrsim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// 1'000'000'000 / 90 truncates to 11,111,111 ns, about 11.1 ms; it is also the wait slice for
// every driver call.
constexpr auto kFramePeriod = std::chrono::nanoseconds(1'000'000'000 / 90);

long long milliseconds(std::chrono::nanoseconds duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// Contexts of libraries that stayed loaded after their close (a library with unique symbols
// cannot be unloaded): their static destructors run at exit and may still log through the
// context. Built before main, this list is destroyed after those destructors ran.
std::vector<std::unique_ptr<DriverContext>> g_contextsKeptUntilExit;
// Guards g_contextsKeptUntilExit, which is shared by every Runtime.
std::mutex g_contextsKeptMutex;

// Indexed by the DriverState value, so state must be 0 to 3, in the order loading, running,
// failed, stopped.
const char* stateName(int state) {
    static const char* const names[] = {"loading", "running", "failed", "stopped"};
    return names[state];
}

// Runs one call into a driver; what it throws is reported as the call's failure.
template <typename Call>
bool guardedCall(const std::string& driver, const char* what, Call&& call, std::string* message = nullptr) {
    // Catching here keeps a throwing driver from unwinding into the runtime's own code; the
    // message, when asked for, is what fail later records.
    try {
        call();
        return true;
    } catch (const std::exception& e) {
        logError("driver {} threw from {}: {}", driver, what, e.what());
        if (message != nullptr) *message = std::string(what) + " threw: " + e.what();
    } catch (...) {
        logError("driver {} threw from {}", driver, what);
        if (message != nullptr) *message = std::string(what) + " threw";
    }
    return false;
}

// Writes one string property as a one-entry batch; the size counts the terminating zero, e.g.
// "vrsim" gives 6, and const_cast is needed only because PropertyWrite_t takes a non-const buffer.
void writeString(DeviceRegistry& registry, vr::PropertyContainerHandle_t container, vr::ETrackedDeviceProperty prop,
                 const std::string& value) {
    vr::PropertyWrite_t entry{};
    entry.prop = prop;
    entry.writeType = vr::PropertyWrite_Set;
    entry.pvBuffer = const_cast<char*>(value.c_str());
    entry.unBufferSize = static_cast<std::uint32_t>(value.size() + 1);
    entry.unTag = vr::k_unStringPropertyTag;
    registry.writeProperties(container, &entry, 1);
}

}  // namespace

Runtime::Runtime(RuntimeModel& model, DeviceRegistry& registry, SettingsStore& settings)
    : model_(model), registry_(registry), settings_(settings) {
    // Keeps the headset's connected flag in step with the model's removed and returned events; the
    // destructor removes the listener after shutdown.
    listener_ = model_.addListener([this](const RuntimeEvent& event) {
        if (event.type == RuntimeEventType::HeadsetRemoved || event.type == RuntimeEventType::HeadsetReturned) {
            registry_.setConnected(kHeadsetIndex, event.type == RuntimeEventType::HeadsetReturned);
        }
    });
}

Runtime::~Runtime() {
    shutdown();
    model_.removeListener(listener_);
}

void Runtime::start(const std::vector<std::string>& driverFolders) {
    // When addDevice gives no index, the headset gets no properties, and start still loads the
    // drivers.
    if (auto index = registry_.addDevice("VRSIM_HMD_001", vr::TrackedDeviceClass_HMD, "vrsim", nullptr)) {
        auto container = registry_.containerOf(*index);
        writeString(registry_, container, vr::Prop_TrackingSystemName_String, "vrsim");
        writeString(registry_, container, vr::Prop_ModelNumber_String, "vrsim headset");
        writeString(registry_, container, vr::Prop_SerialNumber_String, "VRSIM_HMD_001");
        writeString(registry_, container, vr::Prop_ManufacturerName_String, "Sorbel");
        registry_.setActive(*index, true);
        registry_.setConnected(*index, model_.isHeadsetPresent());
    }
    // start blocks until every driver has loaded and the devices added during Init were activated.
    std::promise<void> ready;
    auto done = ready.get_future();
    // std::thread copies driverFolders into its own storage, so threadMain's reference stays valid
    // after start returns.
    thread_ = std::thread(&Runtime::threadMain, this, driverFolders, std::move(ready));
    done.wait();
}

void Runtime::threadMain(const std::vector<std::string>& folders, std::promise<void> ready) {
    for (const auto& folder : folders) {
        loadDriver(folder);
    }
    activatePending();
    ready.set_value();

    // queueMutex_ is held only between steps; each task, activation and frame runs unlocked, so
    // other threads can queue work meanwhile.
    std::unique_lock lock(queueMutex_);
    FrameSchedule frames(std::chrono::steady_clock::now(), kFramePeriod);
    while (!stopping_) {
        // Each continue checks again from the top, so queued tasks always go before activations
        // and activations before a due frame.
        if (!tasks_.empty()) {
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
            continue;
        }
        if (!pendingActivation_.empty()) {
            lock.unlock();
            activatePending();
            lock.lock();
            continue;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= frames.due()) {
            lock.unlock();
            runFrame();
            lock.lock();
            frames.frameRan(now);
            continue;
        }
        // Sleeps until the next frame is due, waking early for stop, a task or a device to
        // activate.
        queueCv_.wait_until(lock, frames.due(),
                            [this] { return stopping_ || !tasks_.empty() || !pendingActivation_.empty(); });
    }
    // Tasks queued before stopping_ was set still run, so their callers' futures complete;
    // onRuntimeThread refuses new ones once stopping_ is set.
    stopped_ = true;
    while (!tasks_.empty()) {
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
    lock.unlock();
    // Cleanup runs on this thread, so shutdown's join returns only after it.
    cleanupDrivers();
}

// Records the failure under driversMutex_, so driversJson sees a whole entry, then detaches the
// driver from the registry by name.
void Runtime::fail(Driver& driver, std::int32_t error, const std::string& message) {
    {
        std::lock_guard lock(driversMutex_);
        driver.state = DriverState::Failed;
        driver.error = error;
        driver.message = message;
    }
    registry_.detachDriver(driver.name);
    // Before the manifest gave a name, the folder identifies the driver.
    logError("driver {} failed: {}", driver.name.empty() ? driver.folder : driver.name, message);
}

void Runtime::loadDriver(const std::string& folder) {
    // Listed before anything can fail, so every folder appears in driversJson, failed ones
    // included.
    auto owned = std::make_unique<Driver>();
    Driver& driver = *owned;
    std::error_code ec;
    // Absolute and normalized, e.g. ./drivers/../abc run from /opt becomes /opt/abc, so the
    // resource paths built from it are absolute.
    driver.folder = fs::absolute(folder, ec).lexically_normal().string();
    {
        std::lock_guard lock(driversMutex_);
        drivers_.push_back(std::move(owned));
    }
    logInfo("loading driver folder {}", driver.folder);

    const auto manifestName = readDriverName(driver.folder);
    if (!manifestName) {
        fail(driver, vr::VRInitError_Driver_NotLoaded, "no readable driver.vrdrivermanifest with a name");
        return;
    }
    const std::string name = *manifestName;
    driver.name = name;
    if (!isPlainDriverName(name)) {
        fail(driver, vr::VRInitError_Driver_NotLoaded, "driver name \"" + name + "\" is not a plain name");
        return;
    }
    {
        // The duplicate is renamed with " (duplicate)", so lookups by name in resolveResource and
        // the hooks keep meeting only the first driver of that name.
        std::lock_guard lock(driversMutex_);
        for (const auto& other : drivers_) {
            if (other.get() != &driver && other->name == name) {
                driver.name = name + " (duplicate)";
                driver.state = DriverState::Failed;
                driver.error = vr::VRInitError_Driver_NotLoaded;
                driver.message = "a driver named " + name + " is already loaded";
                logError("driver {} failed: {}", name, driver.message);
                return;
            }
        }
    }
    // The driver's own defaults, beneath the user's settings, before it can read any.
    const fs::path defaults = fs::path(driver.folder) / "resources" / "settings" / "default.vrsettings";
    // A defaults file that cannot be used only warns; the driver still loads.
    if (fs::is_regular_file(defaults, ec)) {
        std::string why;
        if (settings_.addDefaultsFile(defaults.string(), why)) {
            logInfo("driver {} default settings from {}", name, defaults.string());
        } else {
            logWarn("driver {} default settings not used: {}", name, why);
        }
    }
    driver.library = driverLibraryPath(driver.folder, name).string();
    std::string why;
    driver.handle = vrclient::openLibrary(driver.library, why);
    if (driver.handle == nullptr) {
        fail(driver, vr::VRInitError_Driver_NotLoaded, "cannot load library: " + why);
        return;
    }
    auto factory =
        reinterpret_cast<vr::HmdDriverFactoryFn>(vrclient::librarySymbol(driver.handle, vr::HmdDriverFactoryName));
    if (factory == nullptr) {
        fail(driver, vr::VRInitError_Driver_NotLoaded, "library has no HmdDriverFactory");
        return;
    }
    int code = 0;
    void* provider = nullptr;
    std::string message;
    // A factory that throws counts as Driver_Failed.
    if (!guardedCall(name, "HmdDriverFactory",
                     [&] { provider = factory(vr::IServerTrackedDeviceProvider_Version, &code); }, &message)) {
        fail(driver, vr::VRInitError_Driver_Failed, message);
        return;
    }
    // A null provider keeps the factory's own code; without one it is reported as the interface
    // not found.
    if (provider == nullptr) {
        fail(driver, code != 0 ? code : vr::VRInitError_Init_InterfaceNotFound,
             "no " + std::string(vr::IServerTrackedDeviceProvider_Version) + " (error " + std::to_string(code) + ")");
        return;
    }
    driver.provider = static_cast<vr::IServerTrackedDeviceProvider*>(provider);
    driver.lane = std::make_unique<DriverLane>(name);

    DriverContext::Hooks hooks;
    // It only queues the index under queueMutex_ and wakes the loop; Activate is called later, by
    // activatePending on the runtime thread.
    hooks.deviceAdded = [this](std::uint32_t index) {
        {
            std::lock_guard lock(queueMutex_);
            pendingActivation_.push_back(index);
        }
        queueCv_.notify_all();
    };
    hooks.resolveResource = [this](const std::string& resource) { return resolveResource(resource); };
    hooks.driverCount = [this] {
        std::lock_guard lock(driversMutex_);
        return static_cast<std::uint32_t>(drivers_.size());
    };
    // Driver ids index drivers_, failed entries included; an id past the end gives an empty name.
    hooks.driverName = [this](vr::DriverId_t id) {
        std::lock_guard lock(driversMutex_);
        return id < drivers_.size() ? drivers_[id]->name : std::string();
    };
    // drivers_.size() after this driver was added, e.g. 1 for the first folder.
    vr::DriverHandle_t handle;
    {
        std::lock_guard lock(driversMutex_);
        handle = drivers_.size();
    }
    driver.context = std::make_unique<DriverContext>(name, handle, registry_, settings_, std::move(hooks));

    vr::EVRInitError result = vr::VRInitError_None;
    bool initReturned = false;
    // Init runs on the driver's lane; callDriver waits as long as Init takes, and initReturned
    // stays false if Init threw or the lane was busy.
    callDriver(driver, "Init", [&] {
        initReturned = guardedCall(name, "Init", [&] { result = driver.provider->Init(driver.context.get()); }, &message);
    });
    if (!initReturned) {
        fail(driver, vr::VRInitError_Driver_Failed, message);
        return;
    }
    if (result != vr::VRInitError_None) {
        fail(driver, result, "Init returned error " + std::to_string(result));
        return;
    }
    {
        // initialized marks that Cleanup is owed; cleanupDrivers checks it, not state, so a driver
        // that later failed still gets Cleanup.
        std::lock_guard lock(driversMutex_);
        driver.state = DriverState::Running;
        driver.initialized = true;
    }
    logInfo("driver {} running", name);
}

// Takes the whole pending list at once, then for each index finds the running driver owning a
// device with that index and calls Activate on its lane. An index whose owner is not running, or
// whose lane is busy, is dropped and not retried.
void Runtime::activatePending() {
    std::vector<std::uint32_t> pending;
    {
        std::lock_guard lock(queueMutex_);
        pending.swap(pendingActivation_);
    }
    for (std::uint32_t index : pending) {
        for (const auto& driver : drivers_) {
            if (driver->state != DriverState::Running) continue;
            for (const auto& device : registry_.devicesOf(driver->name)) {
                if (device.index != index) continue;
                vr::EVRInitError result = vr::VRInitError_None;
                bool returned = false;
                if (!callDriver(*driver, "Activate", [&] {
                        returned = guardedCall(driver->name, "Activate", [&] { result = device.driver->Activate(index); });
                    })) {
                    continue;
                }
                // Only VRInitError_None marks the device active; a throw is logged with code 0.
                if (returned && result == vr::VRInitError_None) {
                    registry_.setActive(index, true);
                    logInfo("device {} of driver {} activated", index, driver->name);
                } else {
                    logError("device {} of driver {} failed to activate ({})", index, driver->name,
                                     static_cast<int>(result));
                }
            }
        }
    }
}

// Opens a registry frame, starts RunFrame on every running driver's lane at once, waits at most
// one frame period in all, then handles failures and closes the frame. A driver still busy from an
// earlier frame is skipped, not waited for.
void Runtime::runFrame() {
    std::uint64_t frame = ++frame_;
    registry_.beginFrame(frame, monotonicNowNs());
    // Handles failures of RunFrame calls that finished after the previous frame's wait had ended.
    takeFrameFailures();
    std::vector<Driver*> called;
    for (const auto& driver : drivers_) {
        if (driver->state != DriverState::Running) continue;
        // The call may outlive the runtime (a driver blocked at quit): it owns what it touches.
        vr::IServerTrackedDeviceProvider* provider = driver->provider;
        std::string name = driver->name;
        auto failures = frameFailures_;
        if (!driver->lane->start("RunFrame", [provider, name, failures] {
                std::string message;
                if (!guardedCall(name, "RunFrame", [&] { provider->RunFrame(); }, &message)) {
                    std::lock_guard lock(failures->mutex);
                    failures->failed.emplace_back(name, message);
                }
            })) {
            reportOverrun(*driver);  // still in an earlier call: this frame goes on without it
            continue;
        }
        called.push_back(driver.get());
    }
    // One deadline for all: with three drivers each wait ends at the same point, about 11.1 ms
    // after the last start, not 11.1 ms apiece.
    const auto deadline = DriverLane::Clock::now() + kFramePeriod;
    for (Driver* driver : called) {
        // A driver past the deadline keeps running on its lane; later frames skip it while it is
        // busy.
        if (!driver->lane->wait(deadline)) reportOverrun(*driver);
    }
    takeFrameFailures();
    registry_.endFrame(frame);
}

// Starts call on the driver's lane and waits without limit, letting reportOverrun warn every frame
// period. Returns false without calling when the lane is still in an earlier call, after logging
// what that call is.
bool Runtime::callDriver(Driver& driver, const char* what, const std::function<void()>& call) {
    if (!driver.lane->start(what, call)) {
        std::string running;
        std::chrono::nanoseconds elapsed{};
        if (driver.lane->current(running, elapsed)) {
            logWarn("driver {} is still in {} after {} ms: {} not called", driver.name, running,
                    milliseconds(elapsed), what);
        }
        return false;
    }
    while (!driver.lane->wait(DriverLane::Clock::now() + kFramePeriod)) {
        reportOverrun(driver);
    }
    return true;
}

void Runtime::reportOverrun(Driver& driver) {
    std::string what;
    std::chrono::nanoseconds elapsed{};
    if (driver.lane->overdue(kFramePeriod, what, elapsed)) {
        logWarn("driver {} has been in {} for {} ms, longer than a frame; the other drivers go on", driver.name,
                what, milliseconds(elapsed));
    }
}

// Swapped out under the failure lock and handled unlocked, since fail takes driversMutex_ and
// detaches from the registry; a driver no longer Running is skipped, so each driver fails once.
void Runtime::takeFrameFailures() {
    std::vector<std::pair<std::string, std::string>> failed;
    {
        std::lock_guard lock(frameFailures_->mutex);
        failed.swap(frameFailures_->failed);
    }
    for (const auto& [name, message] : failed) {
        for (const auto& driver : drivers_) {
            if (driver->name == name && driver->state == DriverState::Running) {
                fail(*driver, vr::VRInitError_Driver_Failed, message);
            }
        }
    }
}

// Newest driver first, each initialized one gets Deactivate for each of its devices and then
// Cleanup, all on its lane; one still stuck in a call gets neither and is only detached.
void Runtime::cleanupDrivers() {
    for (auto it = drivers_.rbegin(); it != drivers_.rend(); ++it) {
        Driver& driver = **it;
        if (!driver.initialized) continue;
        std::string running;
        std::chrono::nanoseconds elapsed{};
        if (driver.lane->current(running, elapsed)) {
            logWarn("driver {} is still in {} after {} ms: left behind without Cleanup", driver.name, running,
                    milliseconds(elapsed));
            registry_.detachDriver(driver.name);
            continue;
        }
        logInfo("cleaning up driver {}", driver.name);
        for (const auto& device : registry_.devicesOf(driver.name)) {
            callDriver(driver, "Deactivate", [&] { guardedCall(driver.name, "Deactivate", [&] { device.driver->Deactivate(); }); });
            registry_.setActive(device.index, false);
        }
        callDriver(driver, "Cleanup", [&] { guardedCall(driver.name, "Cleanup", [&] { driver.provider->Cleanup(); }); });
        driver.context->close();
        registry_.detachDriver(driver.name);
        {
            std::lock_guard lock(driversMutex_);
            driver.initialized = false;
            // A failed driver stays Failed, so driversJson still shows why.
            if (driver.state == DriverState::Running) {
                driver.state = DriverState::Stopped;
            }
        }
        logInfo("driver {} cleaned up", driver.name);
    }
}

void Runtime::shutdown() {
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
    }
    queueCv_.notify_all();
    // Joining waits for the loop to drain its tasks and clean up the drivers.
    if (thread_.joinable()) {
        thread_.join();
    }
    // Unloading runs the drivers' static destructors, which may still log through their
    // context: a context goes only once its library is gone.
    for (auto& driver : drivers_) {
        if (driver->handle == nullptr) continue;
        std::string running;
        std::chrono::nanoseconds elapsed{};
        if (driver->lane && driver->lane->current(running, elapsed)) {
            // Its code is still running: the library and its context stay until exit.
            driver->lane.reset();
            std::lock_guard lock(g_contextsKeptMutex);
            g_contextsKeptUntilExit.push_back(std::move(driver->context));
            continue;
        }
        driver->lane.reset();
        vrclient::closeLibrary(driver->handle);
        driver->handle = nullptr;
        driver->provider = nullptr;
        // Checked after closing: a library still loaded runs its static destructors only at exit,
        // so its context is kept.
        if (vrclient::libraryStillLoaded(driver->library)) {
            logInfo("driver {} stays loaded until exit", driver->name);
            std::lock_guard lock(g_contextsKeptMutex);
            g_contextsKeptUntilExit.push_back(std::move(driver->context));
        }
    }
    for (auto& driver : drivers_) {
        driver->context.reset();
    }
}

// Runs task on the runtime thread and waits for it; on that thread it runs at once instead of
// waiting on itself. Returns false without running once stopping began; an exception from task
// comes back through done.get().
bool Runtime::onRuntimeThread(const std::function<void()>& task) {
    if (std::this_thread::get_id() == thread_.get_id()) {
        task();
        return true;
    }
    std::packaged_task<void()> packaged(task);
    auto done = packaged.get_future();
    {
        std::lock_guard lock(queueMutex_);
        if (stopped_ || stopping_) {
            return false;
        }
        tasks_.push_back(std::move(packaged));
    }
    queueCv_.notify_all();
    done.get();
    return true;
}

// A running driver answering true to ShouldBlockStandbyMode stops the request before any driver is
// told; otherwise every running driver and each of its devices gets EnterStandby and the model is
// marked standby. A busy lane or a throw counts as not blocking.
bool Runtime::enterStandby(std::string& error) {
    bool ok = false;
    bool ran = onRuntimeThread([&] {
        for (const auto& driver : drivers_) {
            bool block = false;
            bool answered = false;
            if (driver->state == DriverState::Running &&
                callDriver(*driver, "ShouldBlockStandbyMode", [&] {
                    answered = guardedCall(driver->name, "ShouldBlockStandbyMode",
                                           [&] { block = driver->provider->ShouldBlockStandbyMode(); });
                }) &&
                answered && block) {
                error = "standby blocked by driver " + driver->name;
                return;
            }
        }
        for (const auto& driver : drivers_) {
            if (driver->state != DriverState::Running) continue;
            callDriver(*driver, "EnterStandby", [&] {
                guardedCall(driver->name, "EnterStandby", [&] { driver->provider->EnterStandby(); });
                for (const auto& device : registry_.devicesOf(driver->name)) {
                    guardedCall(driver->name, "device EnterStandby", [&] { device.driver->EnterStandby(); });
                }
            });
        }
        model_.setStandby(true);
        ok = true;
    });
    // ok stays false both when blocked and when shutting down; only the second sets the message
    // here.
    if (!ran) error = "runtime is shutting down";
    return ok;
}

// Nothing can refuse here: false comes only when the runtime is shutting down.
bool Runtime::leaveStandby(std::string& error) {
    bool ran = onRuntimeThread([&] {
        for (const auto& driver : drivers_) {
            if (driver->state != DriverState::Running) continue;
            callDriver(*driver, "LeaveStandby",
                       [&] { guardedCall(driver->name, "LeaveStandby", [&] { driver->provider->LeaveStandby(); }); });
        }
        model_.setStandby(false);
    });
    if (!ran) error = "runtime is shutting down";
    return ran;
}

// Failed entries add the init error and message; driversMutex_ keeps each entry consistent with
// fail and loadDriver.
json Runtime::driversJson() const {
    std::lock_guard lock(driversMutex_);
    json out = json::array();
    for (const auto& driver : drivers_) {
        json entry{{"name", driver->name},
                   {"folder", driver->folder},
                   {"state", stateName(static_cast<int>(driver->state))}};
        if (driver->state == DriverState::Failed) {
            entry["error"] = driver->error;
            entry["message"] = driver->message;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

std::uint64_t Runtime::frameCount() const {
    return frame_.load();
}

// Maps "{name}/path" to a file in that driver's resources folder, e.g. "{abc}/icons/a.png" gives
// <folder>/resources/icons/a.png. Shorter than 3 characters, no leading '{', no '}', no driver of
// that name, or a path leaving the folder gives an empty string.
std::string Runtime::resolveResource(const std::string& resource) const {
    if (resource.size() < 3 || resource[0] != '{') {
        return {};
    }
    auto close = resource.find('}');
    if (close == std::string::npos) {
        return {};
    }
    std::string name = resource.substr(1, close - 1);
    // Leading slashes are dropped next, since joining an absolute rest onto base would replace
    // base.
    std::string rest = resource.substr(close + 1);
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    std::lock_guard lock(driversMutex_);
    for (const auto& driver : drivers_) {
        if (driver->name == name) {
            fs::path base = fs::path(driver->folder) / "resources";
            fs::path full = (base / rest).lexically_normal();
            // Stay inside the driver's resources.
            auto [b, f] = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
            // E.g. "{abc}/../../x" normalizes above resources, base's elements then mismatch, and
            // the result is empty.
            if (b != base.end()) return {};
            return full.string();
        }
    }
    return {};
}

}  // namespace sorbel::vrsim
