/*
 * Wires the desktop program's components around one audio-block path. The capture thread calls
 * onAudioBlock, which under lock_ runs the pipeline with the current detector and state machine,
 * hands triggers to the action thread, publishes readings into atomics and bumps viewRevision when
 * the panel would change. The main loop calls upkeep, which follows a resumed device, finishes a
 * room take, polls the VR runtime and starts reconnection tasks on a counter. Every detector swap
 * goes through installDetector under the same lock. The shell calls initialize before upkeep, and
 * shutdown saves the profile and configuration before it stops capture, actions and tasks.
 */
#include "app/application.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "common/logger.h"
#include "common/text_encoding.h"
#include "core/state_machine_impl.h"

namespace sorbel::app {

using Kind = ConnectionTasks::Kind;

// Member order matters: parts_ and clock_ are declared before pipeline_, so the pipeline receives
// the chosen clock, which falls back to the steady clock when the part's clock is empty.
Application::Application(ApplicationParts parts)
    : parts_(std::move(parts)),
      clock_(parts_.clock ? parts_.clock : common::steadyClock()),
      pipeline_(clock_),
      registrar_(parts_.makeRegistrar ? parts_.makeRegistrar() : nullptr) {}

Application::~Application() {
    // Background attempts and the capture thread use the components and the pipeline: they end
    // before anything is destroyed.
    waitForConnectionTasks();
    if (capture) capture->stop();
    // Capture is stopped before the action thread, so no block arrives to post a trigger once
    // actions have stopped.
    actions_.stop();
}

// The new detector is built and its profile read outside lock_. Only the swap and the bookkeeping
// take the lock, so the capture thread never judges a half-built detector, and the old one is
// destroyed through `old` after the lock is released.
bool Application::installDetector(std::size_t fftSize, bool loadProfile) {
    if (!capture) return false;
    const audio::AudioDeviceInfo current = capture->getCurrentDevice();
    // A device with no sample rate keeps the previous detector in place.
    if (current.sampleRate == 0) return false;
    std::unique_ptr<detection::INoiseDetector> fresh = makeDetector(current.sampleRate, fftSize);
    if (!fresh) return false;
    fresh->setMinDuration(detectionTime);
    if (loadProfile && config) fresh->loadTrainingData(config->getTrainingDataPath());
    // Blocks heard on another device or before a cleared profile do not belong to this one.
    const bool restartTraining = training;
    if (restartTraining) fresh->startTraining();
    // So is a room take: it starts again on a detector that has a profile to learn it against.
    const bool restartRoom = recordingRoom && fresh->hasTrainingData();
    std::vector<float> roomTake;
    // Reserved here, off the capture thread: at 48000 Hz the 20-second take reserves 960000
    // floats, so collectRoom only appends within capacity.
    if (restartRoom) roomTake.reserve(static_cast<std::size_t>(kRoomSeconds) * current.sampleRate);
    std::unique_ptr<detection::INoiseDetector> old;
    {
        std::lock_guard lock(lock_);
        old = std::exchange(detector, std::move(fresh));
        blockRate_ = current.sampleRate;
        if (restartTraining) trainingBlocks = 0;
        detectorRate_ = current.sampleRate;
        // Clearing the mismatch lets onAudioBlock judge blocks again, now that the detector
        // matches the device's rate.
        rateMismatch_ = false;
        if (restartRoom) beginRoomTake(std::move(roomTake), current.sampleRate);
    }
    if (restartTraining) common::logInfo("Training restarted on the new detector");
    noteRoom();
    if (restartRoom) {
        common::logInfo("Room recording restarted on the new detector");
    } else if (recordingRoom) {
        endRoomRecording();
        common::logWarn("Room recording cancelled: the new detector has no profile to learn the room against");
    }
    return true;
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

// Order matters: the configuration is loaded first so its detection time and device id reach the
// pipeline and capture, and capture is required before anything else is built.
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
    // A device lost for good is replaced by the same choice, and the controller follows it.
    if (config) capture->setConfiguredDevice(config->getConfig().audio.deviceId);
    // Runs on the capture thread when capture resumes. The mismatch flag is set at once so
    // onAudioBlock skips blocks at the wrong rate, while the device itself waits under
    // resumedMutex_ for followResumedDevice on the main loop.
    capture->setDeviceResumedCallback([this](const audio::AudioDeviceInfo& device) {
        if (device.sampleRate != detectorRate_) rateMismatch_ = true;
        {
            std::lock_guard lock(resumedMutex_);
            resumed_ = device;
        }
        if (parts_.wakeLoop) parts_.wakeLoop();
    });

    // Without a configuration manager, default settings size the first detector and the state
    // machine.
    const core::AppConfig defaults;
    const core::AppConfig& settings = config ? config->getConfig() : defaults;
    // The first detector uses the configured FFT size and the stored profile; later rebuilds use
    // kRebuiltFftSize.
    installDetector(static_cast<std::size_t>(settings.detection.fftSize), true);

    if (parts_.makeDriverClient) driverClient = parts_.makeDriverClient();
    if (parts_.makeVRInput) {
        vrInput = parts_.makeVRInput();
        if (vrInput) vrInput->setEventCallback([this](const steamvr::VREvent event) { onVrEvent(event); });
    }
    if (parts_.makeDashboardManager) {
        dashboardManager = parts_.makeDashboardManager();
        // Both inputs share the runtime's one event queue: a quit taken by the manager's input
        // must end the program too.
        if (dashboardManager) dashboardManager->setQuitCallback([this] { onVrEvent({steamvr::VREventType::Quit}); });
    }

    const core::StateMachineConfig machineConfig{settings.detection.minDurationMs, settings.detection.cooldownMs,
                                                 settings.detection.sensitivity};
    stateMachine = parts_.makeStateMachine ? parts_.makeStateMachine(machineConfig) : core::createStateMachine(machineConfig);
    // The routes hold raw pointers to components declared before trigger_, which therefore outlive
    // it; absent parts give null routes.
    trigger_ = std::make_unique<TriggerAction>(
        TriggerAction::Routes{dashboardManager.get(), driverClient.get(), &driverMutex_, vrInput.get()});

    profileLoaded = detector && detector->hasTrainingData();
    // The handler is installed whenever there is a capture, so a detector built later by a
    // device change gets its blocks.
    capture->setAudioCallback([this](const float* samples, std::size_t count) { onAudioBlock(samples, count); });
    // Without a detector, capture is not started here; changeAudioDevice starts it later.
    if (detector) {
        capture->start();
        common::logInfo("Detection started in {} mode", detection::detectionModeName(detectionMode()));
    }

    {
        std::lock_guard lock(lock_);
        // Taken under lock_, because the audio callback is already installed and capture may
        // already be running the pipeline.
        pipeline_.restartClock();
    }
    common::logInfo("Application initialized");
    return true;
}

// Picks the first device whose name contains the fixed substring and accepts selection, else the
// configured id, else the first device. A configured id that fails to select falls through to the
// first device, which sets selectedDevice back to 0.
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
    // An empty list selects nothing and leaves selectedDevice as it was.
    if (!devices.empty()) {
        capture->selectDevice(devices.front().id);
        selectedDevice = 0;
    }
}

void Application::onAudioBlock(const float* samples, std::size_t count) {
    // The whole handler holds lock_, so installDetector cannot swap the detector, and the room
    // take cannot be taken or dropped, in the middle of a block.
    std::lock_guard lock(lock_);
    // Heard at a rate the detector was not built for: judged only once it is rebuilt.
    if (rateMismatch_) return;
    // Once the take is full, collection stops until the main loop takes it in checkRoomComplete.
    if (recordingRoom && !roomComplete_) collectRoom(samples, count);
    const bool isTraining = training.load();
    const core::PipelineStep step = pipeline_.process(samples, count, isTraining, detector.get(), stateMachine.get());
    // Each firing of the block is a trigger of its own, as two sources firing together are.
    if (step.fired.pipeline) requestTrigger();
    if (step.fired.stateMachine) requestTrigger();
    // Counts only blocks the pipeline used for training; checkTrainingComplete ends training at
    // kTrainingBlocks.
    if (step.mode == core::PipelineStep::Mode::Training) ++trainingBlocks;
    publish(step);
    // Blocks that came in a burst are spread over the time they span, so the plot shows them
    // as heard; after a pause the clock takes over again.
    const auto length = blockRate_ == 0 ? std::chrono::nanoseconds(0)
                                        : std::chrono::nanoseconds(static_cast<std::int64_t>(count) * 1'000'000'000 /
                                                                   static_cast<std::int64_t>(blockRate_));
    // Example: 480 samples at 48000 Hz last 10 ms, so three blocks arriving at once get stamps 10
    // ms apart from the first; a rate of 0 adds no length.
    heardAt_ = std::max(clock_(), heardAt_ + length);
    const HistoryPoint point = historyPoint(step, heardAt_);
    history.add(point);
    // The plot scrolls with every block, but a stretch of blocks that all look alike scrolls
    // into itself: only while a different one is in view does the picture move.
    if (!looksAlike(point, lastPoint_)) lastDistinctAt_ = heardAt_;
    lastPoint_ = point;
    // The plot keeps moving until kPlotSpan has passed since the last block that differed from its
    // predecessor.
    const bool plotMoves = heardAt_ - lastDistinctAt_ <= kPlotSpan;
    profileLoaded = detector && detector->hasTrainingData();
    // Most blocks of a steady sound change nothing the panel can show.
    const ShownReadings shown = shownReadings();
    if (shown == readings_ && !plotMoves) return;
    readings_ = shown;
    markViewChanged();
}

// Reads the atomics one by one without lock_, so a view can mix values from consecutive blocks;
// history is handed over by pointer and lives as long as the Application.
PanelView Application::panelView() const {
    PanelView view;
    view.vrConnected = vrInitialized();
    view.driverConnected = driverConnected();
    view.hasDashboard = hasDashboardManager();
    if (view.hasDashboard) view.dashboard = dashboardState();
    view.deviceNames.reserve(devices.size());
    for (const auto& device : devices) view.deviceNames.push_back(common::toNarrow(device.name));
    view.selectedDevice = selectedDevice;
    view.microphoneLost = capture && capture->isRecovering();
    view.detectionTimeMs = detectionTime;
    view.mode = detectionMode();
    view.training = training;
    view.trainingBlocks = trainingBlocks;
    view.profileLoaded = profileLoaded;
    view.recordingRoom = recordingRoom;
    view.roomSecondsLeft = roomSecondsLeft();
    view.roomSounds = roomSounds;
    view.inputLevel = inputLevel;
    view.inputLevelDb = inputLevelDb;
    view.confidence = confidence;
    view.spectralFlatness = spectralFlatness;
    view.energyDb = energyDb;
    view.noiseDetected = noiseDetected;
    view.triggered = triggered;
    view.detectionElapsedMs = detectionElapsed;
    view.detectionActive = detectionActive;
    view.history = &history;
    view.registration = registration_;
    view.registrationDetail = registrationDetail_;
    return view;
}

Application::ShownReadings Application::shownReadings() const {
    // Tenths of a dB and thousandths, as the panel prints them; a bar is a few hundred pixels.
    const auto scaled = [](float value, float by) { return static_cast<int>(std::lround(value * by)); };
    ShownReadings shown;
    shown.levelDb = scaled(inputLevelDb, 10.0f);
    shown.level = scaled(inputLevel, 1000.0f);
    shown.confidence = scaled(confidence, 1000.0f);
    shown.flatness = scaled(spectralFlatness, 1000.0f);
    shown.energyDb = scaled(energyDb, 10.0f);
    shown.elapsedMs = detectionElapsed;
    shown.trainingBlocks = trainingBlocks;
    shown.roomSecondsLeft = recordingRoom ? roomSecondsLeft() : 0;
    shown.detected = noiseDetected;
    shown.triggered = triggered;
    return shown;
}

Application::ShownStatus Application::shownStatus() const {
    ShownStatus shown;
    shown.vr = vrInitialized();
    shown.driver = driverConnected();
    shown.recovering = capture && capture->isRecovering();
    shown.dashboardConnected = dashboardManager && dashboardManager->isConnected();
    // Only a connected manager's state can change.
    if (shown.dashboardConnected) shown.dashboard = dashboardState();
    return shown;
}

void Application::markViewChanged() {
    viewRevision_.fetch_add(1);
    // exchange(false) disarms as it reads, so only the first change after wakeOnViewChange wakes
    // the loop; later changes only bump the revision until the shell arms the wake again.
    if (viewWakeArmed_.exchange(false) && parts_.wakeLoop) parts_.wakeLoop();
}

std::uint64_t Application::wakeOnViewChange() {
    // The wake is armed before the revision is read, so any change after the read finds it armed;
    // a change between the two only wakes the loop once more than needed.
    viewWakeArmed_ = true;
    return viewRevision_.load();
}

void Application::publish(const core::PipelineStep& step) {
    inputLevel = step.inputLevel;
    inputLevelDb = step.inputLevelDb;
    // Training leaves the detection readings as they were; without a profile they fall back to
    // rest values, with -60 dB matching the atomics' initial floor.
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

void Application::requestTrigger() {
    // A given runAction replaces the action thread. Otherwise post drops the trigger when
    // kMaxWaiting actions already wait, and its result is not checked.
    if (parts_.runAction) {
        parts_.runAction([this] { triggerAction(); });
        return;
    }
    actions_.post([this] { triggerAction(); });
}

void Application::triggerAction() {
    if (trigger_) trigger_->fire();
}

void Application::waitForTriggerActions() { actions_.waitIdle(); }

void Application::onVrEvent(const steamvr::VREvent& event) {
    if (event.type != steamvr::VREventType::Quit) return;
    common::logInfo("VR runtime asked the program to quit");
    requestExit();
}

void Application::requestExit() {
    running_ = false;
    if (parts_.wakeLoop) parts_.wakeLoop();
}

// The controller's own input connects first. A second input is made for the dashboard manager only
// once the first is up and a manager exists but is not connected.
void Application::connectVr() {
    if (!vrInput) return;
    vrInput->initialize();
    if (!vrInput->isInitialized()) return;
    if (!dashboardManager || dashboardManager->isConnected()) return;
    std::shared_ptr<steamvr::IVRInput> shared = parts_.makeVRInput ? parts_.makeVRInput() : nullptr;
    if (!shared) return;
    shared->initialize();
    dashboardManager->initialize(shared, steamvr::DashboardConfig{5000, true, false});
}

void Application::connectInBackground() {
    if (driverClient) {
        // driverMutex_ is held because the trigger routes receive this same mutex along with the
        // client, and upkeep's reconnection task takes it too.
        std::lock_guard driverLock(driverMutex_);
        driverClient->connect();
    }
    if (vrInput) connectVr();
}

void Application::startBackgroundConnection() {
    tasks_.startStartup([this] {
        connectInBackground();
        markViewChanged();
    });
}

void Application::followResumedDevice() {
    std::optional<audio::AudioDeviceInfo> resumed;
    {
        std::lock_guard lock(resumedMutex_);
        // Swapping takes and clears the pending device in one step, so each resume is followed
        // once; a resume arriving later waits for the next call.
        resumed.swap(resumed_);
    }
    if (!resumed || !capture) return;
    const bool sameDevice = selectedDevice >= 0 && static_cast<std::size_t>(selectedDevice) < devices.size() &&
                            devices[static_cast<std::size_t>(selectedDevice)].id == resumed->id;
    if (!sameDevice) {
        auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.id == resumed->id; });
        // A device missing from the enumerated list is appended so the panel can name and select
        // it.
        if (found == devices.end()) found = devices.insert(devices.end(), *resumed);
        selectedDevice = static_cast<int>(found - devices.begin());
        if (config) config->getConfig().audio.deviceId = resumed->id;
        capture->setConfiguredDevice(resumed->id);
        common::logInfo("Now listening to {}", common::toNarrow(resumed->name));
        markViewChanged();
    }
    // Only a change of rate rebuilds the detector; installDetector also clears the mismatch flag
    // that the resume callback set.
    if (resumed->sampleRate != detectorRate_ && installDetector(kRebuiltFftSize, true)) {
        profileLoaded = detector->hasTrainingData();
        common::logInfo("Detection rebuilt for {} Hz", resumed->sampleRate);
    }
}

// Runs on every main-loop iteration; the reconnection checks run only once loopCounter_ reaches 40
// iterations while visible or 100 while hidden.
void Application::upkeep(bool hidden, int iterations) {
    followResumedDevice();
    // A hidden window draws no panel to finish the take.
    checkRoomComplete();
    if (vrInput && vrInput->isInitialized()) vrInput->pollEvents();
    if (dashboardManager && dashboardManager->isConnected()) dashboardManager->update();
    if (const ShownStatus shown = shownStatus(); !(shown == status_)) {
        status_ = shown;
        markViewChanged();
    }

    // Example: while visible, a loop that slept 25 iterations and then 20 passes them in, the
    // counter reaches 45, the checks run and it restarts at 0, dropping the extra 5.
    loopCounter_ += iterations;
    if (loopCounter_ < (hidden ? kCheckEveryHidden : kCheckEveryVisible)) return;
    loopCounter_ = 0;
    if (driverClient && !tasks_.running(Kind::Driver)) {
        // Busy means a command is under way: the driver answers, nothing to start.
        std::unique_lock driverLock(driverMutex_, std::try_to_lock);
        // An attempt starts only when no driver task runs and the client reports disconnected.
        if (driverLock.owns_lock() && !driverClient->isConnected()) {
            tasks_.start(Kind::Driver, [this] {
                {
                    std::lock_guard inner(driverMutex_);
                    driverClient->connect();
                }
                markViewChanged();
            });
        }
    }
    // The VR attempt runs connectVr on a task of its own, with at most one running at a time.
    if (vrInput && !vrInput->isInitialized() && !tasks_.running(Kind::Vr))
        tasks_.start(Kind::Vr, [this] {
            connectVr();
            markViewChanged();
        });
}

int Application::iterationsUntilUpkeep(bool hidden) const {
    // Example: while visible with loopCounter_ at 15, the loop may sleep 25 iterations; a counter
    // past the threshold still gives 1.
    const bool polling = (vrInput && vrInput->isInitialized()) || (dashboardManager && dashboardManager->isConnected());
    if (polling) return 1;
    return std::max(1, (hidden ? kCheckEveryHidden : kCheckEveryVisible) - loopCounter_);
}

void Application::waitForConnectionTasks() { tasks_.wait(); }

bool Application::driverTaskRunning() const { return tasks_.running(Kind::Driver); }

bool Application::vrTaskRunning() const { return tasks_.running(Kind::Vr); }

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

// Any take under way is dropped, and the training flag is set only after the detector has started
// training and the count is reset.
void Application::startPatternTraining() {
    if (!detector) return;
    // The room is learned against the profile that training replaces.
    if (recordingRoom) {
        endRoomRecording();
        common::logWarn("Room recording cancelled: training a new profile");
    }
    detector->startTraining();
    trainingBlocks = 0;
    training = true;
}

void Application::stopPatternTraining() {
    // When finishTraining fails, nothing is saved and profileLoaded keeps its value, but training
    // ends either way.
    if (detector && detector->finishTraining()) {
        saveProfile();
        profileLoaded = true;
    }
    training = false;
    noteRoom();
}

void Application::checkTrainingComplete() {
    // Finishes training on its own once the capture thread has counted kTrainingBlocks (150)
    // training blocks.
    if (!training || trainingBlocks < kTrainingBlocks || !detector) return;
    const bool ok = detector->finishTraining();
    training = false;
    if (ok) {
        profileLoaded = true;
        saveProfile();
    }
    noteRoom();
}

void Application::noteRoom() { roomSounds = detector ? static_cast<int>(detector->getRoomSpectra()) : 0; }

void Application::beginRoomTake(std::vector<float> reserved, std::uint32_t sampleRate) {
    // Reserved by the caller: the capture thread only appends within it.
    roomTake_ = std::move(reserved);
    roomTake_.clear();
    roomBlock_ = 0;
    roomTarget_ = static_cast<std::size_t>(kRoomSeconds) * sampleRate;
    roomCollected_ = 0;
    roomComplete_ = false;
    recordingRoom = true;
}

void Application::collectRoom(const float* samples, std::size_t count) {
    // The take is cut in blocks as the capture delivers them, as the detector judges them live.
    if (roomBlock_ == 0) roomBlock_ = count;
    const std::size_t wanted = roomTarget_ - roomTake_.size();
    // The last block is trimmed to the target: with 959800 of 960000 samples held, a 480-sample
    // block adds only 200.
    const std::size_t taken = std::min(count, wanted);
    roomTake_.insert(roomTake_.end(), samples, samples + taken);
    roomCollected_ = roomTake_.size();
    if (roomTake_.size() < roomTarget_) return;
    roomComplete_ = true;
    // Completion wakes the main loop, whose upkeep calls checkRoomComplete.
    if (parts_.wakeLoop) parts_.wakeLoop();
}

void Application::endRoomRecording() {
    // The take is swapped out under lock_ and freed after it, so the deallocation does not hold up
    // the capture thread.
    std::vector<float> dropped;
    {
        std::lock_guard lock(lock_);
        recordingRoom = false;
        roomComplete_ = false;
        dropped.swap(roomTake_);
    }
    markViewChanged();
}

bool Application::startRoomRecording() {
    // Already recording counts as started; training under way or a missing profile refuses.
    if (recordingRoom) return true;
    if (training) {
        common::logWarn("The room can be recorded once training has finished");
        return false;
    }
    if (!detector || !detector->hasTrainingData()) {
        common::logWarn("The room is learned against a profile: train one first");
        return false;
    }
    // The take is sized for the rate the detector was built for, read from the atomic before
    // locking.
    const std::uint32_t rate = detectorRate_;
    std::vector<float> take;
    take.reserve(static_cast<std::size_t>(kRoomSeconds) * rate);
    {
        std::lock_guard lock(lock_);
        beginRoomTake(std::move(take), rate);
    }
    common::logInfo("Room recording started");
    markViewChanged();
    return true;
}

void Application::stopRoomRecording() {
    if (!recordingRoom) return;
    endRoomRecording();
    common::logInfo("Room recording cancelled: the room stays as it was");
}

void Application::checkRoomComplete() {
    // Runs only after collectRoom has filled the take. The take is moved out under lock_ and
    // learned outside it, so capture keeps running during the learning.
    if (!recordingRoom || !roomComplete_ || !detector) return;
    std::vector<float> take;
    std::size_t block = 0;
    {
        std::lock_guard lock(lock_);
        take.swap(roomTake_);
        block = roomBlock_;
        recordingRoom = false;
        roomComplete_ = false;
    }
    // The detector serialises the learning with the block it may be judging.
    if (detector->learnRoom(take.data(), take.size(), block)) {
        noteRoom();
        saveProfile();
        common::logInfo("Room learned: {} sounds", roomSounds.load());
    } else {
        common::logWarn("The room recording held no sound: the room stays as it was");
    }
    markViewChanged();
}

void Application::forgetRoom() {
    if (!detector || !config) return;
    if (detector->forgetRoom(config->getTrainingDataPath())) common::logInfo("Room forgotten");
    noteRoom();
    markViewChanged();
}

int Application::roomSecondsLeft() const {
    const std::size_t rate = detectorRate_;
    const std::size_t target = roomTarget_;
    const std::size_t collected = std::min<std::size_t>(roomCollected_, target);
    if (rate == 0) return 0;
    // Rounded up: at rate 48000, with target 960000 and 100000 collected, 860000 samples remain
    // and (860000 + 47999) / 48000 gives 18 seconds; a rate of 0 gives 0.
    return static_cast<int>((target - collected + rate - 1) / rate);
}

void Application::clearProfile() {
    // The profile file stays as it is; only the detector forgets.
    if (detector) installDetector(kRebuiltFftSize, false);
    profileLoaded = false;
    trainingBlocks = 0;
}

void Application::changeAudioDevice(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) return;
    selectedDevice = index;
    if (!capture) return;
    // Capture is stopped around the switch and started again whether or not a detector was
    // rebuilt; the choice then goes to the configuration and to capture's recovery.
    capture->stop();
    capture->selectDevice(devices[static_cast<std::size_t>(index)].id);
    // Without a sample rate the previous detector stays.
    const bool rebuilt = installDetector(kRebuiltFftSize, true);
    if (rebuilt) profileLoaded = detector->hasTrainingData();
    capture->start();
    if (rebuilt) common::logInfo("Detection started in {} mode", detection::detectionModeName(detectionMode()));
    if (config) config->getConfig().audio.deviceId = devices[static_cast<std::size_t>(index)].id;
    capture->setConfiguredDevice(devices[static_cast<std::size_t>(index)].id);
}

void Application::setDetectionTime(int milliseconds) {
    // The time reaches the pipeline, the current detector and the configuration; a later rebuild
    // reads it from detectionTime.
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
    // The mode is stored before the rebuild, since makeDetector reads it from the configuration;
    // if the rebuild fails, the stored mode still applies to the next detector.
    config->getConfig().detection.mode = mode;
    if (!detector) return true;
    // The new detector reads the profile from its file: a profile not yet there goes there first.
    if (detector->hasTrainingData()) saveProfile();
    if (!installDetector(kRebuiltFftSize, true)) return true;
    {
        std::lock_guard lock(lock_);
        profileLoaded = detector->hasTrainingData();
    }
    common::logInfo("Detection started in {} mode", detection::detectionModeName(mode));
    return true;
}

void Application::lookAtDriverRegistration() {
    const auto now = clock_();
    // Looks again only when never looked at before or once kRegistrationRecheck (2 s) has passed;
    // without a registrar the state is NoFolder.
    if (registrationLooked_ && now - registrationLookedAt_ < kRegistrationRecheck) return;
    registrationLooked_ = true;
    registrationLookedAt_ = now;
    registrationDetail_.clear();
    registration_ = registrar_ ? registrar_->state(registrationDetail_) : IDriverRegistrar::State::NoFolder;
}

bool Application::changeDriverRegistration(bool add) {
    if (!registrar_) return false;
    std::string message;
    const bool done = registrar_->change(add, message);
    if (done) common::logInfo("{}", message);
    else common::logWarn("{}", message);
    // Clearing the flag forces an immediate look, so the panel shows the outcome.
    registrationLooked_ = false;
    lookAtDriverRegistration();
    return done;
}

void Application::shutdown() {
    running_ = false;
    tasks_.close();
    // Everything worth keeping goes to disk first: a connection attempt or a click under way on
    // the capture thread can take seconds, and a driver that asked the program to close kills
    // it soon after. The detector serialises the save with the block it may be judging.
    if (detector && detector->hasTrainingData()) saveProfile();
    if (config) {
        try {
            config->save();
        } catch (const std::exception& error) {
            common::logError("Could not save the configuration: {}", error.what());
        }
    }
    if (capture) capture->stop();
    // A click under way finishes; none starts on links being closed.
    actions_.stop();
    // Attempts still running would race the links being closed.
    waitForConnectionTasks();
    if (dashboardManager) dashboardManager->shutdown();
    if (vrInput) vrInput->shutdown();
    if (driverClient) {
        // Disconnected under driverMutex_ after the actions have stopped and the tasks have
        // finished, so no attempt or click is using the client.
        std::lock_guard driverLock(driverMutex_);
        driverClient->disconnect();
    }
    common::logInfo("Application shut down");
}

}  // namespace sorbel::app
