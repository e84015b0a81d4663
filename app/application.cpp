#include "app/application.h"

#include <exception>
#include <thread>

#include "common/logger.h"

namespace sorbel::app {

namespace {

bool finished(const std::future<void>& task) {
    return !task.valid() || task.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

Application::Application(ApplicationParts parts)
    : parts_(std::move(parts)),
      clock_(parts_.clock ? parts_.clock : common::steadyClock()),
      pipeline_(clock_, [this] { triggerAction(); }) {}

Application::~Application() {
    // Background attempts use the components: they end before anything is destroyed.
    waitForConnectionTasks();
}

std::unique_ptr<detection::INoiseDetector> Application::makeDetector(std::uint32_t sampleRate, std::size_t fftSize) {
    if (!parts_.makeDetector) return nullptr;
    const detection::DetectionMode mode = detectionMode();
    auto made = parts_.makeDetector(sampleRate, fftSize, mode);
    // Only the robust judgement reads the sensitivity; a standard detector keeps the thresholds
    // its profile was trained with.
    if (made && config && mode == detection::DetectionMode::Robust)
        made->setSensitivity(config->getConfig().detection.sensitivity);
    return made;
}

detection::DetectionMode Application::detectionMode() const {
    return config ? config->getConfig().detection.mode : detection::DetectionMode::Standard;
}

bool Application::initialize() {
    if (parts_.makeConfig) config = parts_.makeConfig();
    if (config) {
        config->load();
        detectionTime = config->getConfig().detection.minDurationMs;
        pipeline_.setDetectionTime(detectionTime);
    }

    if (parts_.makeCapture) capture = parts_.makeCapture();
    if (!capture) {
        common::logError("No audio capture available");
        return false;
    }
    devices = capture->enumerateDevices();
    chooseDevice();

    const core::AppConfig defaults;
    const core::AppConfig& settings = config ? config->getConfig() : defaults;
    const audio::AudioDeviceInfo current = capture->getCurrentDevice();
    if (current.sampleRate != 0) {
        detector = makeDetector(current.sampleRate, static_cast<std::size_t>(settings.detection.fftSize));
        if (detector) {
            detector->setMinDuration(settings.detection.minDurationMs);
            if (config) detector->loadTrainingData(config->getTrainingDataPath());
        }
    }

    if (parts_.makeDriverClient) driverClient = parts_.makeDriverClient(kDriverHost, kFirstDriverPort, kLastDriverPort);
    if (parts_.makeVRInput) {
        vrInput = parts_.makeVRInput();
        if (vrInput) vrInput->setEventCallback([this](const steamvr::VREvent event) { onVrEvent(event); });
    }
    if (parts_.makeDashboardManager) {
        dashboardManager = parts_.makeDashboardManager();
        // Both inputs share the runtime's one event queue: a quit taken by the manager's input
        // must end the program too.
        if (dashboardManager) dashboardManager->setQuitCallback([this] { requestExit(); });
    }

    const core::StateMachineConfig machineConfig{settings.detection.minDurationMs, settings.detection.cooldownMs,
                                                 settings.detection.sensitivity};
    stateMachine = parts_.makeStateMachine ? parts_.makeStateMachine(machineConfig) : core::createStateMachine(machineConfig);
    if (stateMachine) stateMachine->setTriggerCallback([this] { triggerAction(); });

    profileLoaded = detector && detector->hasTrainingData();
    // The handler is installed whenever there is a capture, so a detector built later by a
    // device change gets its blocks.
    capture->setAudioCallback([this](const float* samples, std::size_t count) { onAudioBlock(samples, count); });
    if (detector) {
        capture->start();
        common::logInfo("Detection started in {} mode", detection::detectionModeName(detectionMode()));
    }

    {
        std::lock_guard lock(lock_);
        pipeline_.restartClock();
    }
    common::logInfo("Application initialized");
    return true;
}

void Application::chooseDevice() {
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].name.find(L"Beyond") == std::wstring::npos) continue;
        if (capture->selectDevice(devices[i].id)) {
            selectedDevice = static_cast<int>(i);
            return;
        }
    }
    const std::wstring configured = config ? config->getConfig().audio.deviceId : std::wstring();
    if (!configured.empty()) {
        const bool selected = capture->selectDevice(configured);
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (devices[i].id == configured) {
                selectedDevice = static_cast<int>(i);
                break;
            }
        }
        if (selected) return;
    }
    if (!devices.empty()) {
        capture->selectDevice(devices.front().id);
        selectedDevice = 0;
    }
}

void Application::onAudioBlock(const float* samples, std::size_t count) {
    std::lock_guard lock(lock_);
    const bool isTraining = training.load();
    const core::PipelineStep step = pipeline_.process(samples, count, isTraining, detector.get(), stateMachine.get());
    if (step.mode == core::PipelineStep::Mode::Training) ++trainingBlocks;
    publish(step);
    profileLoaded = detector && detector->hasTrainingData();
}

void Application::publish(const core::PipelineStep& step) {
    inputLevel = step.inputLevel;
    inputLevelDb = step.inputLevelDb;
    switch (step.mode) {
    case core::PipelineStep::Mode::Training: return;
    case core::PipelineStep::Mode::NoProfile:
        confidence = 0.0f;
        spectralFlatness = 0.0f;
        energy = 0.0f;
        energyDb = -60.0f;
        noiseDetected = false;
        detectionActive = false;
        triggered = false;
        detectionElapsed = 0;
        return;
    case core::PipelineStep::Mode::Detection:
        confidence = step.result.confidence;
        spectralFlatness = step.result.spectralFlatness;
        energy = step.result.energy;
        energyDb = step.energyDb;
        noiseDetected = step.result.detected;
        detectionActive = step.detectionActive;
        triggered = step.triggered;
        detectionElapsed = step.detectionElapsedMs;
        return;
    }
}

void Application::triggerAction() {
    if (dashboardManager && dashboardManager->isConnected()) {
        common::logInfo("Trigger: activating the dashboard");
        dashboardManager->activateDashboard();
        return;
    }
    if (driverClient) {
        // A connection attempt in progress means the driver is not connected yet: fall back
        // rather than hold the capture thread for the whole probe.
        std::unique_lock driverLock(driverMutex_, std::try_to_lock);
        if (driverLock.owns_lock() && driverClient->isConnected()) {
            steamvr::DashboardState state = steamvr::DashboardState::Closed;
            bool fromInput = false;
            if (vrInput) {
                std::lock_guard vrLock(vrMutex_);
                if (vrInput->isInitialized()) {
                    state = vrInput->getDashboardState();
                    fromInput = true;
                }
            }
            if (!fromInput && dashboardManager) state = dashboardManager->getDashboardState();
            switch (state) {
            case steamvr::DashboardState::Closed:
            case steamvr::DashboardState::Unknown:
                common::logInfo("Trigger: clicking \"{}\" to open the dashboard", protocol::kSystemButton);
                driverClient->click(protocol::kSystemButton, kClickMs);
                break;
            case steamvr::DashboardState::Open:
                common::logInfo("Trigger: clicking \"{}\" to select in the dashboard", protocol::kSelectButton);
                driverClient->click(protocol::kSelectButton, kClickMs);
                break;
            }
            return;
        }
    }
    if (vrInput) {
        std::unique_lock vrLock(vrMutex_, std::try_to_lock);
        if (!vrLock.owns_lock() || !vrInput->isInitialized()) return;
        switch (vrInput->getDashboardState()) {
        case steamvr::DashboardState::Closed:
        case steamvr::DashboardState::Unknown:
            common::logInfo("Trigger: opening the dashboard");
            vrInput->openDashboard();
            break;
        case steamvr::DashboardState::Open:
            common::logInfo("Trigger: selecting in the dashboard");
            vrInput->sendDashboardSelect();
            break;
        }
    }
}

void Application::onVrEvent(const steamvr::VREvent& event) {
    if (event.type != steamvr::VREventType::Quit) return;
    common::logInfo("VR runtime asked the program to quit");
    requestExit();
}

void Application::requestExit() {
    running = false;
    if (parts_.wakeLoop) parts_.wakeLoop();
}

void Application::connectVr() {
    {
        std::lock_guard vrLock(vrMutex_);
        if (!vrInput) return;
        vrInput->initialize();
        if (!vrInput->isInitialized()) return;
    }
    if (!dashboardManager || dashboardManager->isConnected()) return;
    std::shared_ptr<steamvr::IVRInput> shared = parts_.makeVRInput ? parts_.makeVRInput() : nullptr;
    if (!shared) return;
    shared->initialize();
    dashboardManager->initialize(shared, steamvr::DashboardConfig{5000, true, false});
}

void Application::connectInBackground() {
    if (driverClient) {
        std::lock_guard driverLock(driverMutex_);
        driverClient->connect();
    }
    if (vrInput) connectVr();
}

void Application::startBackgroundConnection() {
    std::lock_guard lock(taskMutex_);
    if (!finished(startupTask_)) return;
    startupTask_ = std::async(std::launch::async, [this] { connectInBackground(); });
}

void Application::upkeep(bool hidden) {
    {
        std::unique_lock vrLock(vrMutex_, std::try_to_lock);
        if (vrLock.owns_lock() && vrInput && vrInput->isInitialized()) vrInput->pollEvents();
    }
    if (dashboardManager && dashboardManager->isConnected()) dashboardManager->update();

    if (++loopCounter_ < (hidden ? kCheckEveryHidden : kCheckEveryVisible)) return;
    loopCounter_ = 0;
    std::lock_guard lock(taskMutex_);
    if (shutDown_ || !finished(startupTask_)) return;
    if (driverClient && finished(driverTask_)) {
        // Busy means an attempt or a command is under way: nothing to start.
        std::unique_lock driverLock(driverMutex_, std::try_to_lock);
        if (driverLock.owns_lock() && !driverClient->isConnected()) {
            driverTask_ = std::async(std::launch::async, [this] {
                std::lock_guard inner(driverMutex_);
                driverClient->connect();
            });
        }
    }
    if (vrInput && finished(vrTask_)) {
        std::unique_lock vrLock(vrMutex_, std::try_to_lock);
        if (vrLock.owns_lock() && !vrInput->isInitialized()) vrTask_ = std::async(std::launch::async, [this] { connectVr(); });
    }
}

void Application::waitForConnectionTasks() {
    std::lock_guard lock(taskMutex_);
    for (auto* task : {&startupTask_, &driverTask_, &vrTask_})
        if (task->valid()) task->wait();
}

bool Application::driverTaskRunning() const {
    std::lock_guard lock(taskMutex_);
    return !finished(driverTask_) || !finished(startupTask_);
}

bool Application::vrTaskRunning() const {
    std::lock_guard lock(taskMutex_);
    return !finished(vrTask_) || !finished(startupTask_);
}

bool Application::vrInitialized() const {
    // The flag is the input's own atomic; no need to wait for a call in progress.
    return vrInput && vrInput->isInitialized();
}

bool Application::driverConnected() const { return driverClient && driverClient->isConnected(); }

steamvr::DashboardState Application::dashboardState() const {
    return dashboardManager ? dashboardManager->getDashboardState() : steamvr::DashboardState::Unknown;
}

void Application::saveProfile() {
    if (detector && config) detector->saveTrainingData(config->getTrainingDataPath());
}

void Application::startPatternTraining() {
    if (!detector) return;
    detector->startTraining();
    trainingBlocks = 0;
    training = true;
}

void Application::stopPatternTraining() {
    if (detector && detector->finishTraining()) {
        saveProfile();
        profileLoaded = true;
    }
    training = false;
}

void Application::checkTrainingComplete() {
    if (!training || trainingBlocks < kTrainingBlocks || !detector) return;
    const bool ok = detector->finishTraining();
    training = false;
    if (ok) {
        profileLoaded = true;
        saveProfile();
    }
}

void Application::clearProfile() {
    if (detector && capture) {
        const audio::AudioDeviceInfo current = capture->getCurrentDevice();
        if (current.sampleRate != 0) {
            auto fresh = makeDetector(current.sampleRate, kRebuiltFftSize);
            if (fresh) {
                fresh->setMinDuration(detectionTime);
                std::unique_ptr<detection::INoiseDetector> old;
                {
                    std::lock_guard lock(lock_);
                    old = std::exchange(detector, std::move(fresh));
                }
            }
        }
    }
    profileLoaded = false;
    trainingBlocks = 0;
}

void Application::changeAudioDevice(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) return;
    selectedDevice = index;
    if (!capture) return;
    capture->stop();
    capture->selectDevice(devices[static_cast<std::size_t>(index)].id);
    const audio::AudioDeviceInfo current = capture->getCurrentDevice();
    bool rebuilt = false;
    if (current.sampleRate != 0) {
        auto fresh = makeDetector(current.sampleRate, kRebuiltFftSize);
        if (fresh) {
            fresh->setMinDuration(detectionTime);
            if (config) fresh->loadTrainingData(config->getTrainingDataPath());
            std::lock_guard lock(lock_);
            detector = std::move(fresh);
            profileLoaded = detector->hasTrainingData();
            rebuilt = true;
        }
    }
    capture->start();
    if (rebuilt) common::logInfo("Detection started in {} mode", detection::detectionModeName(detectionMode()));
    if (config) config->getConfig().audio.deviceId = devices[static_cast<std::size_t>(index)].id;
}

void Application::setDetectionTime(int milliseconds) {
    detectionTime = milliseconds;
    pipeline_.setDetectionTime(milliseconds);
    if (detector) detector->setMinDuration(milliseconds);
    if (config) config->getConfig().detection.minDurationMs = milliseconds;
}

bool Application::setDetectionMode(detection::DetectionMode mode) {
    if (mode == detectionMode()) return true;
    if (training) {
        common::logWarn("The detection mode can be changed once training has finished");
        return false;
    }
    if (!config) return false;
    config->getConfig().detection.mode = mode;
    const audio::AudioDeviceInfo current = capture ? capture->getCurrentDevice() : audio::AudioDeviceInfo{};
    if (!detector || current.sampleRate == 0) return true;
    // The new detector reads the profile from its file: a profile not yet there goes there first.
    if (detector->hasTrainingData()) saveProfile();
    auto fresh = makeDetector(current.sampleRate, kRebuiltFftSize);
    if (!fresh) return true;
    fresh->setMinDuration(detectionTime);
    fresh->loadTrainingData(config->getTrainingDataPath());
    std::unique_ptr<detection::INoiseDetector> old;
    {
        std::lock_guard lock(lock_);
        old = std::exchange(detector, std::move(fresh));
        profileLoaded = detector->hasTrainingData();
    }
    common::logInfo("Detection started in {} mode", detection::detectionModeName(mode));
    return true;
}

void Application::shutdown() {
    running = false;
    {
        std::lock_guard lock(taskMutex_);
        shutDown_ = true;
    }
    if (capture) capture->stop();
    if (detector && detector->hasTrainingData()) saveProfile();
    // Attempts still running would race the links being closed.
    waitForConnectionTasks();
    if (dashboardManager) dashboardManager->shutdown();
    if (vrInput) {
        std::lock_guard vrLock(vrMutex_);
        vrInput->shutdown();
    }
    if (driverClient) {
        std::lock_guard driverLock(driverMutex_);
        driverClient->disconnect();
    }
    if (config) {
        try {
            config->save();
        } catch (const std::exception& error) {
            common::logError("Could not save the configuration: {}", error.what());
        }
    }
    common::logInfo("Application shut down");
}

}  // namespace sorbel::app
