#pragma once

#include <string>
#include <vector>

#include "app/driver_registrar.h"
#include "common/dashboard_manager.h"
#include "common/noise_detector.h"

namespace sorbel::app {

class DetectionHistory;

// Everything the control panel shows, as the controller stood when it filled it: the panel
// draws a frame from one of these and changes things only through the controller's methods.
struct PanelView {
    // Status.
    bool vrConnected = false;
    bool driverConnected = false;
    // Without a dashboard manager the panel has no dashboard line.
    bool hasDashboard = false;
    steamvr::DashboardState dashboard = steamvr::DashboardState::Unknown;
    // The driver folder's registration with the VR runtime, as last looked at, and why it is so
    // (no folder, no runtime) or which registry was read.
    IDriverRegistrar::State registration = IDriverRegistrar::State::NoFolder;
    std::string registrationDetail;

    // The microphones, by name, and the one listened to.
    std::vector<std::string> deviceNames;
    int selectedDevice = 0;
    bool microphoneLost = false;

    // Settings.
    int detectionTimeMs = 300;
    detection::DetectionMode mode = detection::DetectionMode::Standard;

    // Training and the room.
    bool training = false;
    int trainingBlocks = 0;
    bool profileLoaded = false;
    bool recordingRoom = false;
    int roomSecondsLeft = 0;
    // The sounds of the room the detector uses; 0 without one.
    int roomSounds = 0;

    // The latest block's readings.
    float inputLevel = 0.0f;
    float inputLevelDb = -60.0f;
    float confidence = 0.0f;
    float spectralFlatness = 0.0f;
    float energyDb = -60.0f;
    bool noiseDetected = false;
    bool triggered = false;
    int detectionElapsedMs = 0;
    // A detection under way, fired or not; not drawn, its figures are.
    bool detectionActive = false;

    // The controller's own history, for the plot; it outlives every view of it.
    const DetectionHistory* history = nullptr;
};

}  // namespace sorbel::app
