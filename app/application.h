#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/action_thread.h"
#include "app/connection_tasks.h"
#include "app/detection_history.h"
#include "app/driver_registrar.h"
#include "app/panel_view.h"
#include "app/trigger_action.h"
#include "common/audio_capture.h"
#include "common/clock.h"
#include "common/config_manager.h"
#include "common/dashboard_manager.h"
#include "common/driver_client.h"
#include "common/noise_detector.h"
#include "common/state_machine.h"
#include "common/vr_input.h"
#include "core/detection_pipeline.h"

namespace sorbel::app {

// What the controller is built from. app/main.cpp hands in the real back ends and the policy
// they carry (the driver's address and ports); tests hand in fakes or real parts alike. Empty
// makers or parts stand for a component that is absent.
struct ApplicationParts {
    std::function<std::unique_ptr<core::IConfigManager>()> makeConfig;
    std::function<std::unique_ptr<audio::IAudioCapture>()> makeCapture;
    // Detectors are rebuilt on a device change or a cleared profile.
    std::function<std::unique_ptr<detection::INoiseDetector>(std::uint32_t sampleRate, std::size_t fftSize,
                                                             detection::DetectionMode mode)>
        makeDetector;
    std::function<std::unique_ptr<steamvr::IDriverClient>()> makeDriverClient;
    // Called once for the controller's own input and once more for the dashboard manager's.
    std::function<std::unique_ptr<steamvr::IVRInput>()> makeVRInput;
    std::function<std::unique_ptr<steamvr::IDashboardManager>()> makeDashboardManager;
    // Empty: the core state machine.
    std::function<std::unique_ptr<core::IStateMachine>(const core::StateMachineConfig&)> makeStateMachine;
    common::Clock clock = common::steadyClock();
    // The registration the panel shows and changes. Empty: the program lies in no driver folder.
    std::function<std::unique_ptr<IDriverRegistrar>()> makeRegistrar;
    // Asks the shell to run its loop now instead of after its sleep (after a quit event).
    std::function<void()> wakeLoop;
    // Runs a trigger's action. Empty: on the controller's own action thread; a test that steps
    // the clock block by block runs it in place.
    std::function<void(std::function<void()>)> runAction;
};

// Owns and wires the desktop program's components: device choice, the per-block pipeline on
// the capture thread, the trigger action, background connections, training and shutdown.
// Knows nothing of windows; the shell calls initialize, upkeep once per loop iteration, then
// shutdown, and a test can do the same without one.
class Application {
public:
    static constexpr int kTrainingBlocks = 150;
    // The background take of the user's room that the robust mode learns its sounds from.
    static constexpr int kRoomSeconds = 20;
    static constexpr std::size_t kRebuiltFftSize = 2048;
    static constexpr int kCheckEveryVisible = 40;
    static constexpr int kCheckEveryHidden = 100;
    // The registry is looked at again this long after the last look, while the panel is drawn.
    static constexpr std::chrono::seconds kRegistrationRecheck{2};

    explicit Application(ApplicationParts parts);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Shell.
    bool initialize();
    // One main-loop iteration's upkeep; a loop that slept through several iterations' worth of
    // time counts them all at once.
    void upkeep(bool hidden, int iterations = 1);
    // How many iterations the loop may sleep through before upkeep has work again: one while
    // the runtime's events are polled, else those left until the next reconnection check.
    int iterationsUntilUpkeep(bool hidden) const;
    // The start-up connection: the driver client, then the VR runtime.
    void connectInBackground();
    // Runs connectInBackground on a task of its own; shutdown waits for it, so it never
    // outlives the components it uses.
    void startBackgroundConnection();
    void shutdown();
    // Ends the loop as the tray's "Exit" does and wakes the shell (signals, quit events).
    void requestExit();

    // Control panel (user-interface thread).
    void startPatternTraining();
    void stopPatternTraining();
    void checkTrainingComplete();
    void clearProfile();
    // The room's background take: started only with a trained profile and while not training;
    // the capture thread collects kRoomSeconds of blocks, checkRoomComplete then learns the room
    // into the detector and saves the profile with its room file. Stopping drops the take and
    // keeps the room as it was.
    bool startRoomRecording();
    void stopRoomRecording();
    void checkRoomComplete();
    // The room leaves the detector and its file the disk.
    void forgetRoom();
    // Whole seconds of the take still to come, rounded up.
    int roomSecondsLeft() const;
    void changeAudioDevice(int index);
    void setDetectionTime(int milliseconds);
    // Rebuilds the detector in `mode` with the same profile and keeps the choice in the
    // configuration; refused while training, which the rebuild would end.
    bool setDetectionMode(detection::DetectionMode mode);
    detection::DetectionMode detectionMode() const;
    // The panel's registration line: looked at on its first frame and again once
    // kRegistrationRecheck has passed.
    void lookAtDriverRegistration();
    // Registers (unregisters) the driver folder, logs the outcome and looks again; true when done.
    bool changeDriverRegistration(bool add);

    // What the panel shows, as it stands; main thread.
    PanelView panelView() const;
    // False once the loop is to end (exit asked, quit event, shutdown).
    bool running() const { return running_; }
    // Ends the loop from inside it, which needs no waking (the window's quit message).
    void endLoop() { running_ = false; }
    // Counts the changes of what the panel shows: readings by at least what the panel can show,
    // training, the connections, the microphone's loss. A window draws only when it moved.
    std::uint64_t viewRevision() const { return viewRevision_.load(); }

    // Status for the panel, safe beside the capture thread and connection tasks.
    bool vrInitialized() const;
    bool driverConnected() const;
    bool hasDashboardManager() const { return dashboardManager != nullptr; }
    steamvr::DashboardState dashboardState() const;

    // Something the panel shows changed (a plot with new data calls it too): bumps
    // viewRevision and wakes the shell when it asked to be woken.
    void markViewChanged();
    // The shell is about to wait with nothing new to draw: the next view change wakes its loop
    // (once). Returns viewRevision as it stood once the wake was asked for.
    std::uint64_t wakeOnViewChange();

    // Callbacks installed on the components.
    void onAudioBlock(const float* samples, std::size_t count);
    // Hands the trigger's action to the action thread (capture thread).
    void requestTrigger();
    // The action itself: a click, or the dashboard opened or selected in.
    void triggerAction();
    // Returns once no trigger action runs or waits.
    void waitForTriggerActions();
    void onVrEvent(const steamvr::VREvent& event);
    void connectVr();

    // True while a background connection attempt of that kind runs.
    bool driverTaskRunning() const;
    bool vrTaskRunning() const;
    // Waits for every background connection attempt under way.
    void waitForConnectionTasks();

private:
    void chooseDevice();
    // Puts a fresh detector for the current device in place, in the configured mode, with the
    // detection time and, when asked, the stored profile; training under way restarts on it.
    // False when the device reports no sample rate or no detector can be made.
    bool installDetector(std::size_t fftSize, bool loadProfile);
    // Every detector is made in the configured mode, rebuilt ones too.
    std::unique_ptr<detection::INoiseDetector> makeDetector(std::uint32_t sampleRate, std::size_t fftSize);
    void publish(const core::PipelineStep& step);
    // The readings the panel shows, at the precision it shows them.
    struct ShownReadings {
        int levelDb = 0, level = 0, confidence = 0, flatness = 0, energyDb = 0, elapsedMs = 0, trainingBlocks = 0,
            roomSecondsLeft = 0;
        bool detected = false, triggered = false;
        bool operator==(const ShownReadings&) const = default;
    };
    ShownReadings shownReadings() const;
    // The slower status lines: connections and the microphone's loss.
    struct ShownStatus {
        bool vr = false, driver = false, dashboardConnected = false, recovering = false;
        steamvr::DashboardState dashboard = steamvr::DashboardState::Unknown;
        bool operator==(const ShownStatus&) const = default;
    };
    ShownStatus shownStatus() const;
    void saveProfile();
    // Main thread: the room figure follows the detector.
    void noteRoom();
    // Under lock_: an empty take of kRoomSeconds at `sampleRate` in `reserved`, whose room was
    // made beforehand, off the capture thread.
    void beginRoomTake(std::vector<float> reserved, std::uint32_t sampleRate);
    // Capture thread, under lock_.
    void collectRoom(const float* samples, std::size_t count);
    void endRoomRecording();
    // Main thread: after capture resumed on another device or at another rate, the panel, the
    // configuration and the detector follow it.
    void followResumedDevice();

    // Components, in the order their handles are destroyed last to first.
    std::unique_ptr<audio::IAudioCapture> capture;
    std::unique_ptr<detection::INoiseDetector> detector;
    std::unique_ptr<steamvr::IVRInput> vrInput;
    std::unique_ptr<steamvr::IDashboardManager> dashboardManager;
    std::unique_ptr<core::IStateMachine> stateMachine;
    std::unique_ptr<core::IConfigManager> config;
    std::unique_ptr<steamvr::IDriverClient> driverClient;

    std::vector<audio::AudioDeviceInfo> devices;
    int selectedDevice = 0;

    std::atomic<bool> running_{true};
    std::atomic<float> inputLevel{0.0f};
    std::atomic<float> inputLevelDb{-60.0f};
    std::atomic<float> confidence{0.0f};
    std::atomic<float> spectralFlatness{0.0f};
    std::atomic<float> energy{0.0f};
    std::atomic<float> energyDb{-60.0f};
    std::atomic<bool> noiseDetected{false};
    std::atomic<bool> training{false};
    std::atomic<int> trainingBlocks{0};
    std::atomic<bool> profileLoaded{false};
    std::atomic<bool> recordingRoom{false};
    // The sounds of the room the detector uses; 0 without one.
    std::atomic<int> roomSounds{0};
    std::atomic<bool> detectionActive{false};
    std::atomic<bool> triggered{false};
    std::atomic<int> detectionElapsed{0};
    std::atomic<int> detectionTime{300};
    // The latest seconds of blocks, for the panel's plot; its version tells that blocks came.
    DetectionHistory history;
    std::atomic<std::uint64_t> viewRevision_{0};

    ApplicationParts parts_;
    common::Clock clock_;
    // The per-block rule: levels, training or detection, the latch, state-machine timing.
    core::DetectionPipeline pipeline_;

    // Serialises the audio-block handler and a detector swap.
    std::mutex lock_;
    // Serialises the calls on the driver client, which leaves that to its owner. The VR input
    // serialises its own.
    std::mutex driverMutex_;
    std::unique_ptr<TriggerAction> trigger_;
    // Stopped before the components the action uses go.
    ActionThread actions_;

    // The history's time line (under lock_): the sample rate of the detector's device, and when
    // the latest block was heard.
    std::uint32_t blockRate_ = 0;
    std::chrono::steady_clock::time_point heardAt_{};
    // The latest block drawn, and when the latest block unlike its predecessor was heard.
    HistoryPoint lastPoint_;
    std::chrono::steady_clock::time_point lastDistinctAt_{};

    ConnectionTasks tasks_;
    int loopCounter_ = 0;
    // Capture thread, under lock_.
    ShownReadings readings_;
    // Main thread.
    ShownStatus status_;
    std::atomic<bool> viewWakeArmed_{false};

    // The room's take (capture thread, under lock_): samples of blocks of roomBlock_ each, until
    // it holds roomTarget_; then roomComplete_ tells the main thread.
    std::vector<float> roomTake_;
    std::size_t roomBlock_ = 0;
    std::atomic<std::size_t> roomTarget_{0};
    std::atomic<std::size_t> roomCollected_{0};
    std::atomic<bool> roomComplete_{false};

    // The rate the detector was built for; blocks at another rate wait for the rebuild.
    std::atomic<std::uint32_t> detectorRate_{0};
    std::atomic<bool> rateMismatch_{false};
    // Left by the capture thread when capture resumed, for the main loop to follow.
    std::mutex resumedMutex_;
    std::optional<audio::AudioDeviceInfo> resumed_;

    // The registration as last looked at (main thread).
    std::unique_ptr<IDriverRegistrar> registrar_;
    bool registrationLooked_ = false;
    std::chrono::steady_clock::time_point registrationLookedAt_{};
    IDriverRegistrar::State registration_ = IDriverRegistrar::State::NoFolder;
    std::string registrationDetail_;
};

}  // namespace sorbel::app
