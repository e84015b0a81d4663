/*
 * Builds the panel's single full-screen window with Dear ImGui from a PanelView snapshot, section
 * by section, from status down to the detector plot. Each widget shows a field of the view. A user
 * action becomes a call on Application, and no section changes the view itself. renderControlPanel
 * first lets the application settle what is due and then draws from a fresh view. panelClearColour
 * gives the colour that the unfilled window shows through.
 */
#include "app/control_panel.h"

#include <imgui.h>

#include <cfloat>
#include <cstdio>
#include <vector>

#include "app/application.h"
#include "app/detector_plot.h"
#include "app/panel_view.h"
#include "app/registration_panel.h"

namespace sorbel::app {
namespace {

const ImVec4 kGreen{0.0f, 1.0f, 0.0f, 1.0f};
const ImVec4 kOrange{1.0f, 0.5f, 0.0f, 1.0f};
// The confidence bar's fill while noise is detected, in place of the style's histogram colour.
const ImVec4 kDetectedBarFill{1.0f, 0.55f, 0.0f, 1.0f};
// The indicator button's colours, one for each state: triggered, detecting and idle.
const ImVec4 kTriggered{0.0f, 0.78f, 0.0f, 1.0f};
const ImVec4 kDetecting{1.0f, 0.78f, 0.0f, 1.0f};
const ImVec4 kNotDetected{0.24f, 0.24f, 0.24f, 1.0f};

// The library reads -1 as "one pixel short of the right edge"; this fills the width.
constexpr float kFill = -FLT_MIN;

// A section title with a rule under it.
void header(const char* text) {
    ImGui::Text("%s", text);
    ImGui::Separator();
}

// `fmt` must hold exactly one %s, which gets the state word; the text is green when connected and
// orange otherwise.
void connectionLine(const char* fmt, bool connected) {
    ImGui::TextColored(connected ? kGreen : kOrange, fmt, connected ? "Connected" : "Not Connected");
}

// Any state other than Open or Closed reads as Unknown.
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

void statusSection(const PanelView& view, Application& app) {
    header("Status");
    connectionLine("SteamVR: %s", view.vrConnected);
    connectionLine("Driver: %s", view.driverConnected);
    // The dashboard line shows only when the view has a dashboard state to report.
    if (view.hasDashboard) {
        ImGui::Text("Dashboard: %s", dashboardText(view.dashboard));
    }
    renderDriverRegistration(view, app);
}

void deviceSection(const PanelView& view, Application& app) {
    ImGui::Spacing();
    header("Audio Device");
    // With no devices the section stays a bare header, and the lost-microphone note is not shown
    // either.
    if (view.deviceNames.empty()) {
        return;
    }
    // The combo takes C strings that point into view.deviceNames, so the view must outlive this
    // call.
    std::vector<const char*> items;
    items.reserve(view.deviceNames.size());
    for (const auto& name : view.deviceNames) {
        items.push_back(name.c_str());
    }
    // Works on a copy so the view stays const. The application is told only when the choice really
    // changed, so picking the current device again does nothing.
    int selected = view.selectedDevice;
    ImGui::SetNextItemWidth(kFill);
    if (ImGui::Combo("##Dev", &selected, items.data(), static_cast<int>(items.size())) &&
        selected != view.selectedDevice) {
        app.changeAudioDevice(selected);
    }
    if (view.microphoneLost) ImGui::TextUnformatted("Microphone lost: waiting for it to return");
}

void settingsSection(const PanelView& view, Application& app) {
    ImGui::Spacing();
    header("Settings");
    int time = view.detectionTimeMs;
    // The value is printed on this line, so the slider below has an empty format.
    ImGui::Text("Detection Time: %d ms", time);
    ImGui::SetNextItemWidth(kFill);
    // Clamped so that a typed-in value cannot leave the range either.
    if (ImGui::SliderInt("##Time", &time, 100, 1000, "", ImGuiSliderFlags_AlwaysClamp)) {
        // Called on each frame the value changes while dragging, always with a value from 100 to
        // 1000.
        app.setDetectionTime(time);
    }
    ImGui::Text("Detection Mode:");
    const char* const modes[] = {"Standard", "Robust"};
    // Index 0 is Standard and 1 is Robust, matching `modes`; any other mode shows as Standard.
    int mode = view.mode == detection::DetectionMode::Robust ? 1 : 0;
    const bool training = view.training;
    // Changing it rebuilds the detector, which would end a training run.
    if (training) ImGui::BeginDisabled();
    ImGui::SetNextItemWidth(kFill);
    if (ImGui::Combo("##Mode", &mode, modes, 2))
        app.setDetectionMode(mode == 1 ? detection::DetectionMode::Robust : detection::DetectionMode::Standard);
    // EndDisabled has to pair with BeginDisabled under the same condition, which the single read
    // of `training` guarantees.
    if (training) ImGui::EndDisabled();
}

// The background take of the user's room, under the training it is learned against.
void roomRow(const PanelView& view, Application& app) {
    // While recording, only Stop and the countdown show; otherwise the record button and the
    // room's state show.
    if (view.recordingRoom) {
        if (ImGui::Button("Stop##Room", ImVec2(120, 30))) {
            app.stopRoomRecording();
        }
        ImGui::SameLine();
        ImGui::TextColored(kOrange, "Recording the room: %d s left", view.roomSecondsLeft);
    } else {
        // The room is learned against the profile, which training replaces.
        const bool canRecord = view.profileLoaded && !view.training;
        if (!canRecord) ImGui::BeginDisabled();
        if (ImGui::Button("Record Room", ImVec2(120, 30))) {
            app.startRoomRecording();
        }
        if (!canRecord) ImGui::EndDisabled();
        // Forget Room appears only once at least one room sound is learned.
        const int sounds = view.roomSounds;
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
    // A wrap position of zero wraps text at the window's right edge.
    ImGui::PushTextWrapPos(0.0f);
    // One line each at the window's width: the panel has no height to spare.
    if (view.mode == detection::DetectionMode::Robust) {
        ImGui::TextDisabled("Leave the room as usual for %d s, talking and game sound included.",
                            Application::kRoomSeconds);
    } else {
        ImGui::TextDisabled("Room as usual for %d s, talking and game too; kept for robust mode.",
                            Application::kRoomSeconds);
    }
    ImGui::PopTextWrapPos();
}

void trainingSection(const PanelView& view, Application& app) {
    ImGui::Spacing();
    header("Training");
    // While training, only Stop and the block count show; otherwise Train and Clear are offered.
    if (view.training) {
        if (ImGui::Button("Stop Training", ImVec2(120, 30))) {
            app.stopPatternTraining();
        }
        ImGui::SameLine();
        ImGui::TextColored(kOrange, "Cover mic now! (%d samples)", view.trainingBlocks);
    } else {
        if (ImGui::Button("Train Pattern", ImVec2(120, 30))) {
            app.startPatternTraining();
        }
        ImGui::SameLine();
        if (ImGui::Button("Clear", ImVec2(60, 30))) {
            app.clearProfile();
        }
    }
    if (view.profileLoaded) {
        ImGui::TextColored(kGreen, "Status: Profile trained and ready");
    } else {
        ImGui::TextColored(kOrange, "Status: No profile loaded");
    }
    roomRow(view, app);
}

void levelsSection(const PanelView& view) {
    ImGui::Spacing();
    header("Audio Levels");
    ImGui::Text("Input Level: %.1f dB", view.inputLevelDb);
    // ProgressBar takes a fraction from 0 to 1; the dB figure above is printed separately.
    ImGui::ProgressBar(view.inputLevel, ImVec2(kFill, 18));

    const float confidence = view.confidence;
    // A confidence of 0.42 prints as 42% and fills the bar to the same fraction.
    ImGui::Text("Confidence: %.0f%%", confidence * 100.0f);
    const bool detected = view.noiseDetected;
    if (detected) {
        // The push and the pop depend on the same `detected` flag, so the style stack stays
        // balanced.
        ImGui::PushStyleColor(ImGuiCol_PlotHistogram, kDetectedBarFill);
    }
    ImGui::ProgressBar(confidence, ImVec2(kFill, 18));
    if (detected) {
        ImGui::PopStyleColor();
    }
    ImGui::Text("Spectral Flatness: %.3f", view.spectralFlatness);
    ImGui::Text("Energy: %.1f dB", view.energyDb);
}

void indicator(const PanelView& view) {
    ImGui::Spacing();
    // Room for the longest label, the DETECTING text with its two numbers; snprintf truncates
    // anything longer.
    char label[128];
    ImVec4 colour;
    // Triggered takes precedence over detecting, and detecting over the idle state.
    if (view.triggered) {
        std::snprintf(label, sizeof label, "TRIGGERED");
        colour = kTriggered;
    } else if (view.noiseDetected) {
        std::snprintf(label, sizeof label, "DETECTING... (%d ms / %d ms)", view.detectionElapsedMs,
                      view.detectionTimeMs);
        colour = kDetecting;
    } else {
        std::snprintf(label, sizeof label, "NOT DETECTED");
        colour = kNotDetected;
    }
    // The same colour for normal, hovered and active keeps the button from changing when pointed
    // at or clicked. Its return is ignored, so it acts only as a coloured label.
    ImGui::PushStyleColor(ImGuiCol_Button, colour);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour);
    ImGui::Button(label, ImVec2(kFill, 50));
    // Pops the three colours pushed above.
    ImGui::PopStyleColor(3);
}

// Below everything else, taking the rest of the window's height.
void detectorSection(const PanelView& view) {
    ImGui::Spacing();
    header("Detector");
    // Without a history the section is only its header.
    if (view.history) drawDetectorPlot(*view.history);
}

}  // namespace

void renderControlPanel(Application& app) {
    // What is due goes first, so the frame shows its outcome: a training run that reached its
    // blocks ends, a complete room take is learned, the registry is looked at when it is time.
    app.checkTrainingComplete();
    app.checkRoomComplete();
    app.lookAtDriverRegistration();
    // The view is taken after those checks, so it already shows what they changed.
    drawControlPanel(app.panelView(), app);
}

void drawControlPanel(const PanelView& view, Application& app) {
    // Pinned to the origin and sized to the display every frame, so the window always covers the
    // viewport.
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize, ImGuiCond_Always);
    // NoBackground leaves the window unfilled, so the clear colour from panelClearColour shows
    // through.
    ImGui::Begin("Sorbel", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground);
    // The plot goes last because it takes whatever height remains.
    statusSection(view, app);
    deviceSection(view, app);
    settingsSection(view, app);
    trainingSection(view, app);
    levelsSection(view);
    indicator(view);
    detectorSection(view);
    ImGui::End();
}

ClearColour panelClearColour() {
    // The style's window background as it used to be blended over the old clear colour, so the
    // panel looks as it did.
    constexpr float kUnder = 0.1f;
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    // bg.w is the alpha. For example, a channel of 0.06 at alpha 0.94 gives 0.06*0.94 + 0.1*0.06 =
    // 0.0624.
    auto over = [&](float c) { return c * bg.w + kUnder * (1.0f - bg.w); };
    // The result is opaque, since nothing lies under the clear.
    return {over(bg.x), over(bg.y), over(bg.z), 1.0f};
}

}  // namespace sorbel::app
