#include "app/control_panel.h"

#include <imgui.h>

#include <cfloat>
#include <cstdio>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/detector_plot.h"
#include "app/registration_panel.h"
#include "common/logger.h"

namespace sorbel::app {
namespace {

const ImVec4 kGreen{0.0f, 1.0f, 0.0f, 1.0f};
const ImVec4 kOrange{1.0f, 0.5f, 0.0f, 1.0f};
const ImVec4 kDetectedBarFill{1.0f, 0.55f, 0.0f, 1.0f};
const ImVec4 kTriggered{0.0f, 0.78f, 0.0f, 1.0f};
const ImVec4 kDetecting{1.0f, 0.78f, 0.0f, 1.0f};
const ImVec4 kNotDetected{0.24f, 0.24f, 0.24f, 1.0f};

// The library reads -1 as "one pixel short of the right edge"; this fills the width.
constexpr float kFill = -FLT_MIN;

void header(const char* text) {
    ImGui::Text("%s", text);
    ImGui::Separator();
}

void connectionLine(const char* fmt, bool connected) {
    ImGui::TextColored(connected ? kGreen : kOrange, fmt, connected ? "Connected" : "Not Connected");
}

const char* dashboardText(steamvr::DashboardState state) {
    switch (state) {
        case steamvr::DashboardState::Open:
            return "Open";
        case steamvr::DashboardState::Closed:
            return "Closed";
        default:
            return "Unknown";
    }
}

void statusSection(Application& app) {
    header("Status");
    connectionLine("SteamVR: %s", app.vrInitialized());
    connectionLine("Driver: %s", app.driverConnected());
    if (app.hasDashboardManager()) {
        ImGui::Text("Dashboard: %s", dashboardText(app.dashboardState()));
    }
    renderDriverRegistration();
}

void deviceSection(Application& app) {
    ImGui::Spacing();
    header("Audio Device");
    if (app.devices.empty()) {
        return;
    }
    std::vector<std::string> names;
    std::vector<const char*> items;
    names.reserve(app.devices.size());
    for (const auto& device : app.devices) {
        names.push_back(common::toNarrow(device.name));
    }
    for (const auto& name : names) {
        items.push_back(name.c_str());
    }
    const int before = app.selectedDevice;
    ImGui::SetNextItemWidth(kFill);
    if (ImGui::Combo("##Dev", &app.selectedDevice, items.data(), static_cast<int>(items.size())) &&
        app.selectedDevice != before) {
        app.changeAudioDevice(app.selectedDevice);
    }
    if (app.capture && app.capture->isRecovering()) ImGui::TextUnformatted("Microphone lost: waiting for it to return");
}

void settingsSection(Application& app) {
    ImGui::Spacing();
    header("Settings");
    int time = app.detectionTime.load();
    ImGui::Text("Detection Time: %d ms", time);
    ImGui::SetNextItemWidth(kFill);
    // Clamped so that a typed-in value cannot leave the range either.
    if (ImGui::SliderInt("##Time", &time, 100, 1000, "", ImGuiSliderFlags_AlwaysClamp)) {
        app.setDetectionTime(time);
    }
    ImGui::Text("Detection Mode:");
    const char* const modes[] = {"Standard", "Robust"};
    int mode = app.detectionMode() == detection::DetectionMode::Robust ? 1 : 0;
    const bool training = app.training.load();
    // Changing it rebuilds the detector, which would end a training run.
    if (training) ImGui::BeginDisabled();
    ImGui::SetNextItemWidth(kFill);
    if (ImGui::Combo("##Mode", &mode, modes, 2))
        app.setDetectionMode(mode == 1 ? detection::DetectionMode::Robust : detection::DetectionMode::Standard);
    if (training) ImGui::EndDisabled();
}

// The background take of the user's room, under the training it is learned against.
void roomRow(Application& app) {
    app.checkRoomComplete();
    if (app.recordingRoom.load()) {
        if (ImGui::Button("Stop##Room", ImVec2(120, 30))) {
            app.stopRoomRecording();
        }
        ImGui::SameLine();
        ImGui::TextColored(kOrange, "Recording the room: %d s left", app.roomSecondsLeft());
    } else {
        // The room is learned against the profile, which training replaces.
        const bool canRecord = app.profileLoaded.load() && !app.training.load();
        if (!canRecord) ImGui::BeginDisabled();
        if (ImGui::Button("Record Room", ImVec2(120, 30))) {
            app.startRoomRecording();
        }
        if (!canRecord) ImGui::EndDisabled();
        const int sounds = app.roomSounds.load();
        ImGui::SameLine();
        if (sounds > 0) {
            if (ImGui::Button("Forget Room", ImVec2(100, 30))) {
                app.forgetRoom();
            }
            ImGui::SameLine();
            ImGui::TextColored(kGreen, "Room: %d sounds learned", sounds);
        } else {
            ImGui::TextUnformatted("Room: none recorded");
        }
    }
    ImGui::PushTextWrapPos(0.0f);
    // One line each at the window's width: the panel has no height to spare.
    if (app.detectionMode() == detection::DetectionMode::Robust) {
        ImGui::TextDisabled("Leave the room as usual for %d s, talking and game sound included.",
                            Application::kRoomSeconds);
    } else {
        ImGui::TextDisabled("Room as usual for %d s, talking and game too; kept for robust mode.",
                            Application::kRoomSeconds);
    }
    ImGui::PopTextWrapPos();
}

void trainingSection(Application& app) {
    ImGui::Spacing();
    header("Training");
    app.checkTrainingComplete();
    if (app.training.load()) {
        if (ImGui::Button("Stop Training", ImVec2(120, 30))) {
            app.stopPatternTraining();
        }
        ImGui::SameLine();
        ImGui::TextColored(kOrange, "Cover mic now! (%d samples)", app.trainingBlocks.load());
    } else {
        if (ImGui::Button("Train Pattern", ImVec2(120, 30))) {
            app.startPatternTraining();
        }
        ImGui::SameLine();
        if (ImGui::Button("Clear", ImVec2(60, 30))) {
            app.clearProfile();
        }
    }
    if (app.profileLoaded.load()) {
        ImGui::TextColored(kGreen, "Status: Profile trained and ready");
    } else {
        ImGui::TextColored(kOrange, "Status: No profile loaded");
    }
    roomRow(app);
}

void levelsSection(Application& app) {
    ImGui::Spacing();
    header("Audio Levels");
    ImGui::Text("Input Level: %.1f dB", app.inputLevelDb.load());
    ImGui::ProgressBar(app.inputLevel.load(), ImVec2(kFill, 18));

    const float confidence = app.confidence.load();
    ImGui::Text("Confidence: %.0f%%", confidence * 100.0f);
    const bool detected = app.noiseDetected.load();
    if (detected) {
        ImGui::PushStyleColor(ImGuiCol_PlotHistogram, kDetectedBarFill);
    }
    ImGui::ProgressBar(confidence, ImVec2(kFill, 18));
    if (detected) {
        ImGui::PopStyleColor();
    }
    ImGui::Text("Spectral Flatness: %.3f", app.spectralFlatness.load());
    ImGui::Text("Energy: %.1f dB", app.energyDb.load());
}

void indicator(Application& app) {
    ImGui::Spacing();
    char label[128];
    ImVec4 colour;
    if (app.triggered.load()) {
        std::snprintf(label, sizeof label, "TRIGGERED");
        colour = kTriggered;
    } else if (app.noiseDetected.load()) {
        std::snprintf(label, sizeof label, "DETECTING... (%d ms / %d ms)", app.detectionElapsed.load(),
                      app.detectionTime.load());
        colour = kDetecting;
    } else {
        std::snprintf(label, sizeof label, "NOT DETECTED");
        colour = kNotDetected;
    }
    ImGui::PushStyleColor(ImGuiCol_Button, colour);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour);
    ImGui::Button(label, ImVec2(kFill, 50));
    ImGui::PopStyleColor(3);
}

// Below everything else, taking the rest of the window's height.
void detectorSection(Application& app) {
    ImGui::Spacing();
    header("Detector");
    drawDetectorPlot(app.history);
}

}  // namespace

void renderControlPanel(Application& app) {
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize, ImGuiCond_Always);
    ImGui::Begin("Sorbel", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground);
    statusSection(app);
    deviceSection(app);
    settingsSection(app);
    trainingSection(app);
    levelsSection(app);
    indicator(app);
    detectorSection(app);
    ImGui::End();
}

ClearColour panelClearColour() {
    // The style's window background as it used to be blended over the old clear colour, so the
    // panel looks as it did.
    constexpr float kUnder = 0.1f;
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    auto over = [&](float c) { return c * bg.w + kUnder * (1.0f - bg.w); };
    return {over(bg.x), over(bg.y), over(bg.z), 1.0f};
}

}  // namespace sorbel::app
