/*
 * Provides in-memory implementations of the capture, driver client, VR input, dashboard manager
 * and config interfaces. FakeRig builds an ApplicationParts whose factories create these objects
 * and record raw pointers to them. The Application owns each object, so the rig's pointers are
 * valid only while it keeps them. A test sets the rig's fields before the factories run, then
 * drives time with the manual clock and pushes audio through the capture callback with blocks().
 * Afterwards it reads the counters and call logs off the fakes. Atomic counters can be read while
 * another thread calls a fake; the plain vectors and fields have no locking.
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/application.h"
#include "core/state_machine_impl.h"
#include "support/scripted_detector.h"

namespace sorbel::testing {

// Stand-ins for the controller's components. Each records what the controller asked of it;
// the test keeps a pointer while the Application owns the object.

class FakeCapture : public audio::IAudioCapture {
public:
    // The devices that enumerateDevices returns and that selectDevice can pick from.
    std::vector<audio::AudioDeviceInfo> list;
    std::vector<std::wstring> refuse;  // identifiers whose selection fails
    std::vector<std::wstring> selections;
    audio::AudioDeviceInfo current;
    audio::AudioCallback callback;
    int starts = 0;
    int stops = 0;
    bool capturing = false;
    // Runs inside stop, as a real capture joins its thread there.
    std::function<void()> duringStop;
    std::wstring configured;
    audio::DeviceResumedCallback resumed;

    std::vector<audio::AudioDeviceInfo> enumerateDevices() override { return list; }
    bool selectDeviceByName(const std::wstring&) override { return false; }
    // Every attempt is logged in selections, including refused and unknown ones. refuse wins over
    // list: an id in both fails, and current stays unchanged. Otherwise the first device in list
    // with that id becomes current.
    bool selectDevice(const std::wstring& id) override {
        selections.push_back(id);
        for (const auto& r : refuse)
            if (r == id) return false;
        for (const auto& d : list)
            if (d.id == id) {
                current = d;
                return true;
            }
        return false;
    }
    // Always succeeds, even before any device was selected.
    bool start() override {
        ++starts;
        capturing = true;
        return true;
    }
    // duringStop runs before the counter and flag change, so code inside it still sees stops and
    // capturing as they were before this stop.
    void stop() override {
        if (duringStop) duringStop();
        ++stops;
        capturing = false;
    }
    bool isCapturing() const override { return capturing; }
    bool getBufferedSamples(std::vector<float>&) override { return false; }
    audio::AudioDeviceInfo getCurrentDevice() const override { return current; }
    void setAudioCallback(audio::AudioCallback cb) override { callback = std::move(cb); }
    // Follows current, so it changes only through selectDevice or resume.
    int getSampleRate() const override { return static_cast<int>(current.sampleRate); }
    void setConfiguredDevice(const std::wstring& id) override { configured = id; }
    void setDeviceResumedCallback(audio::DeviceResumedCallback cb) override { resumed = std::move(cb); }
    // As the capture thread does when capture resumes after a loss.
    void resume(const audio::AudioDeviceInfo& device) {
        // current is set before the callback runs, so the callback sees the new device through
        // getCurrentDevice.
        current = device;
        if (resumed) resumed(device);
    }
    int getChannels() const override { return current.channels; }

    // Builds a device with the given rate (48000 unless given), 2 channels, and 16 and false for
    // the remaining two fields in declared order.
    static audio::AudioDeviceInfo device(const std::wstring& id, const std::wstring& name, std::uint32_t rate = 48000) {
        return {id, name, rate, 2, 16, false};
    }
};

class FakeDriverClient : public steamvr::IDriverClient {
public:
    std::atomic<bool> connected{false};
    std::atomic<bool> connectSucceeds{false};
    std::atomic<int> connects{0};
    std::vector<std::pair<std::string, int>> clicks;
    // While set, connect waits until released (an attempt under way).
    std::function<void()> duringConnect;
    // Runs inside every click, as a driver that is slow to answer holds it there.
    std::function<void()> duringClick;

    // Each attempt is counted first, then duringConnect runs, and only then does connectSucceeds
    // apply. A test holding an attempt inside duringConnect therefore sees connects already raised
    // while connected is unchanged. Once connected, later calls stay true until disconnect,
    // whatever connectSucceeds says.
    bool connect() override {
        ++connects;
        if (duringConnect) duringConnect();
        if (connectSucceeds) connected = true;
        return connected;
    }
    void disconnect() override { connected = false; }
    bool isConnected() const override { return connected; }
    // duringClick runs before the click is recorded, so a click held there is not yet in clicks.
    // Every click reports success.
    bool click(const std::string& button, int ms) override {
        if (duringClick) duringClick();
        clicks.emplace_back(button, ms);
        return true;
    }
    bool press(const std::string&) override { return true; }
    bool release(const std::string&) override { return true; }
    bool checkStatus() override { return connected; }
    // Reports 27015 while connected and 0 otherwise.
    int getPort() const override { return connected ? 27015 : 0; }
    std::string getLastError() const override { return {}; }
};

class FakeVRInput : public steamvr::IVRInput {
public:
    std::atomic<bool> initialized{false};
    std::atomic<bool> initializeSucceeds{false};
    std::atomic<int> initializes{0};
    std::atomic<int> polls{0};
    std::atomic<int> shutdowns{0};
    steamvr::DashboardState dashboard = steamvr::DashboardState::Closed;
    std::vector<std::string> calls;
    steamvr::VREventCallback callback;
    std::vector<steamvr::VREvent> pending;  // raised at the next poll
    // Runs inside every poll, as the runtime's round trip would take its time there.
    std::function<void()> duringPoll;

    // Counts every attempt. It succeeds only while initializeSucceeds is set, and stays
    // initialized afterwards until shutdown.
    bool initialize() override {
        ++initializes;
        if (initializeSucceeds) initialized = true;
        return initialized;
    }
    void shutdown() override {
        ++shutdowns;
        initialized = false;
    }
    bool isInitialized() const override { return initialized; }
    // Runtime availability simply follows initialization.
    bool isRuntimeAvailable() const override { return initialized; }
    steamvr::DashboardState getDashboardState() const override { return dashboard; }
    // The three dashboard actions only append their name to calls and succeed, so a test can check
    // which ran and in what order.
    bool openDashboard() override {
        calls.push_back("openDashboard");
        return true;
    }
    bool sendDashboardSelect() override {
        calls.push_back("sendDashboardSelect");
        return true;
    }
    bool activateDashboard() override {
        calls.push_back("activateDashboard");
        return true;
    }
    void pollEvents() override {
        ++polls;
        if (duringPoll) duringPoll();
        // pending is moved to a local before dispatch, so a callback that queues more events
        // leaves them for the next poll. clear is needed because a moved-from vector is valid but
        // not guaranteed empty. Events are dropped when no callback is set.
        auto events = std::move(pending);
        pending.clear();
        for (const auto& e : events)
            if (callback) callback(e);
    }
    void setEventCallback(steamvr::VREventCallback cb) override { callback = std::move(cb); }
    std::string getRuntimeName() const override { return "fake"; }
    std::string getLastError() const override { return {}; }
};

class FakeDashboardManager : public steamvr::IDashboardManager {
public:
    std::atomic<bool> connected{false};
    std::atomic<int> activations{0};
    std::atomic<int> updates{0};
    std::atomic<int> initializes{0};
    std::atomic<int> shutdowns{0};
    steamvr::DashboardState dashboard = steamvr::DashboardState::Unknown;
    steamvr::DashboardConfig config;
    steamvr::QuitCallback quit;
    std::shared_ptr<steamvr::IVRInput> input;

    // Keeps the config and the given input. It is connected only when that input exists and is
    // already initialized, and it always returns true.
    bool initialize(std::shared_ptr<steamvr::IVRInput> given, const steamvr::DashboardConfig& c) override {
        ++initializes;
        config = c;
        input = given;
        connected = input && input->isInitialized();
        return true;
    }
    void shutdown() override {
        ++shutdowns;
        connected = false;
    }
    // True after any initialize, even after a later shutdown.
    bool isInitialized() const override { return initializes > 0; }
    steamvr::ConnectionState getConnectionState() const override {
        return connected ? steamvr::ConnectionState::Connected : steamvr::ConnectionState::Disconnected;
    }
    bool isConnected() const override { return connected; }
    // Never changes state; it only reports the current connection.
    bool connect() override { return connected; }
    void disconnect() override { connected = false; }
    steamvr::DashboardState getDashboardState() const override { return dashboard; }
    bool toggleDashboard() override { return false; }
    bool openDashboard() override { return false; }
    bool closeDashboard() override { return false; }
    // Counts each activation and succeeds; the dashboard state itself never changes.
    bool activateDashboard() override {
        ++activations;
        return true;
    }
    bool createSettingsOverlay(const steamvr::OverlaySettings&) override { return false; }
    void destroySettingsOverlay() override {}
    bool hasSettingsOverlay() const override { return false; }
    bool isSettingsOverlayVisible() const override { return false; }
    bool showSettingsOverlay() override { return false; }
    bool hideSettingsOverlay() override { return false; }
    void setDashboardStateCallback(steamvr::DashboardStateCallback) override {}
    void setConnectionStateCallback(steamvr::ConnectionStateCallback) override {}
    void setQuitCallback(steamvr::QuitCallback cb) override { quit = std::move(cb); }
    void update() override { ++updates; }
    bool isQuitRequested() const override { return false; }
};

class FakeConfig : public core::IConfigManager {
public:
    core::AppConfig config;
    // Points outside any test directory; no member here creates or writes it.
    std::filesystem::path directory = "/nonexistent/sorbel-test";
    int loads = 0;
    std::atomic<int> saves{0};
    bool saveThrows = false;
    // Runs at every save, before it counts.
    std::function<void()> onSave;

    // File-based loading and saving fail without touching the disk.
    bool loadFromFile(const std::filesystem::path&) override { return false; }
    bool saveToFile(const std::filesystem::path&) override { return false; }
    // Counts the load and succeeds, leaving config as the test set it.
    bool load() override {
        ++loads;
        return true;
    }
    bool save() override {
        // onSave runs first, and the counter rises before any throw, so a failing save still
        // counts. With saveThrows set, it throws filesystem_error with permission_denied for
        // directory.
        if (onSave) onSave();
        ++saves;
        if (saveThrows)
            throw std::filesystem::filesystem_error("create_directories", directory,
                                                    std::make_error_code(std::errc::permission_denied));
        return true;
    }
    core::AppConfig& getConfig() override { return config; }
    const core::AppConfig& getConfig() const override { return config; }
    void resetToDefaults() override { config = {}; }
    std::filesystem::path getConfigDirectory() const override { return directory; }
    bool createConfigDirectory() override { return false; }
    std::filesystem::path getConfigPath() const override { return directory / "config.json"; }
    // Joined on every call, so it follows later changes to config.training.dataFile.
    std::filesystem::path getTrainingDataPath() const override { return directory / config.training.dataFile; }
};

// One Application over fakes, with handles on every part it was given.
struct FakeRig {
    common::ManualClock clock;
    FakeCapture* capture = nullptr;
    FakeConfig* config = nullptr;
    FakeDriverClient* driver = nullptr;
    FakeVRInput* vr = nullptr;                 // the controller's own input
    std::vector<FakeVRInput*> extraInputs;     // inputs made for the dashboard manager
    FakeDashboardManager* manager = nullptr;
    core::IStateMachine* stateMachine = nullptr;  // the core's own
    std::vector<ScriptedDetector*> detectors;  // every detector made, newest last
    // The rate and FFT size each makeDetector call received, index-aligned with detectors and
    // detectorModes.
    std::vector<std::pair<std::uint32_t, std::size_t>> detectorShapes;
    std::vector<detection::DetectionMode> detectorModes;
    // Counts wakeLoop calls made by the Application.
    std::atomic<int> wakes{0};

    // Set before build().
    std::vector<audio::AudioDeviceInfo> devices = {FakeCapture::device(L"mic-1", L"Desk Microphone")};
    // Runs after list has been filled from devices, so it can replace or extend the list.
    std::function<void(FakeCapture&)> setUpCapture;
    std::function<void(FakeConfig&)> setUpConfig;
    // Copied into each new detector's loadSucceeds.
    bool profileOnDisk = true;

    // Every factory captures this, so the rig must outlive the parts and the Application built
    // from them. Each factory records a raw pointer before handing ownership over. Factories other
    // than makeDetector and makeVRInput overwrite their pointer, so after a second call the rig
    // sees only the newest object.
    app::ApplicationParts parts() {
        app::ApplicationParts p;
        p.clock = clock.asClock();
        p.wakeLoop = [this] { ++wakes; };
        // The clock moves block by block: an action runs in place, before the next block.
        p.runAction = [](std::function<void()> action) { action(); };
        p.makeConfig = [this] {
            auto c = std::make_unique<FakeConfig>();
            // setUpConfig sees the fresh object before the rig's pointer is set.
            if (setUpConfig) setUpConfig(*c);
            config = c.get();
            return c;
        };
        p.makeCapture = [this] {
            auto c = std::make_unique<FakeCapture>();
            c->list = devices;
            if (setUpCapture) setUpCapture(*c);
            capture = c.get();
            return c;
        };
        // Every call makes a new ScriptedDetector. Its load result comes from profileOnDisk and
        // its mode from the caller, and it is appended to detectors and to the matching shape and
        // mode lists.
        p.makeDetector = [this](std::uint32_t rate, std::size_t fft, detection::DetectionMode mode) {
            auto d = std::make_unique<ScriptedDetector>();
            d->loadSucceeds = profileOnDisk;
            d->detectionMode = mode;
            detectors.push_back(d.get());
            detectorShapes.emplace_back(rate, fft);
            detectorModes.push_back(mode);
            return d;
        };
        p.makeDriverClient = [this] {
            auto d = std::make_unique<FakeDriverClient>();
            driver = d.get();
            return d;
        };
        // The first input made is the controller's own, and it starts unable to initialize. Every
        // later one goes to extraInputs with initializeSucceeds already set.
        p.makeVRInput = [this] {
            auto v = std::make_unique<FakeVRInput>();
            if (!vr) {
                vr = v.get();
            } else {
                v->initializeSucceeds = true;
                extraInputs.push_back(v.get());
            }
            return v;
        };
        p.makeDashboardManager = [this] {
            auto m = std::make_unique<FakeDashboardManager>();
            manager = m.get();
            return m;
        };
        // The real state machine from createStateMachine is used here; the rig keeps only a
        // non-owning pointer.
        p.makeStateMachine = [this](const core::StateMachineConfig& machineConfig) {
            auto m = core::createStateMachine(machineConfig);
            stateMachine = m.get();
            return m;
        };
        return p;
    }

    // The newest detector, or nullptr before any was made.
    ScriptedDetector* detector() { return detectors.empty() ? nullptr : detectors.back(); }

    // Delivers n blocks of 10 ms, as the capture thread would.
    void blocks(int n, bool detected, float confidence = 0.5f) {
        // 480 samples per block makes a 10 ms block at the default rate of 48000.
        std::vector<float> samples(480, 0.05f);
        // Each block moves the clock 10 ms, scripts the newest detector's next verdict, then calls
        // the capture callback. With n = 3, the clock moves 30 ms and the detector gets the same
        // verdict three times. The detector is looked up each block, so one rebuilt mid-run gets
        // the later verdicts. capture must exist with a callback set.
        for (int i = 0; i < n; ++i) {
            clock.advanceMs(10);
            if (auto* d = detector()) d->next = ScriptedDetector::verdict(detected, confidence);
            capture->callback(samples.data(), samples.size());
        }
    }
};

}  // namespace sorbel::testing
