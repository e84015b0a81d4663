/*
 * Draws one line of the panel from the controller's view. It shows the registration state as text
 * coloured by that state, the detail as a tooltip on that text, a button that flips the
 * registration when there is both a driver folder and a runtime, and the version flush right. The
 * button passes the change to the controller.
 */
#include "app/registration_panel.h"

#include <imgui.h>

#include <cstdio>

#include "app/application.h"
#include "app/panel_view.h"
#include "common/version.h"

namespace sorbel::app {
namespace {

const ImVec4 kGreen{0.0f, 1.0f, 0.0f, 1.0f};
const ImVec4 kOrange{1.0f, 0.5f, 0.0f, 1.0f};

}  // namespace

void renderDriverRegistration(const PanelView& view, Application& app) {
    using State = IDriverRegistrar::State;
    const bool inFolder = view.registration != State::NoFolder;
    const bool registered = view.registration == State::Registered;
    if (!inFolder) {
        ImGui::TextDisabled("Registration: not in a driver folder");
    } else if (view.registration == State::NoRuntime) {
        ImGui::TextColored(kOrange, "Registration: No VR runtime");
    } else {
        ImGui::TextColored(registered ? kGreen : kOrange, "Registration: %s", registered ? "Registered" : "Not Registered");
    }
    // IsItemHovered refers to the status text just drawn, whichever branch drew it, so the tooltip
    // belongs to the text and not to the button after it.
    if (ImGui::IsItemHovered() && !view.registrationDetail.empty())
        ImGui::SetTooltip("%s", view.registrationDetail.c_str());
    if (inFolder && view.registration != State::NoRuntime) {
        ImGui::SameLine();
        // The argument is the state wanted, the opposite of the current one: Register asks for
        // true, Unregister for false.
        if (ImGui::SmallButton(registered ? "Unregister" : "Register")) app.changeDriverRegistration(!registered);
    }
    // The version, at the line's right end.
    char version[32];
    std::snprintf(version, sizeof version, "v%s", kVersion);
    // Starting at the content edge minus the text's width puts the text's right end on that edge:
    // with an edge at 400 and a text 40 wide, it starts at 360.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - ImGui::CalcTextSize(version).x);
    ImGui::TextDisabled("%s", version);
}

}  // namespace sorbel::app
