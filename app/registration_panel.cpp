#include "app/registration_panel.h"

#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "app/driver_registration.h"
#include "common/logger.h"
#include "common/version.h"

namespace sorbel::app {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRecheck = std::chrono::seconds(2);

const ImVec4 kGreen{0.0f, 1.0f, 0.0f, 1.0f};
const ImVec4 kOrange{1.0f, 0.5f, 0.0f, 1.0f};

struct View {
    bool looked = false;
    std::optional<DriverRegistration> registration;
    std::string why;  // no driver folder, or no runtime; else the registry read
    DriverRegistration::State state = DriverRegistration::State::NoRuntime;
    Clock::time_point checked;
};

void look(View& view) {
    if (!view.looked) {
        view.looked = true;
        if (auto folder = DriverRegistration::ownDriverFolder(view.why)) view.registration.emplace(*folder);
    }
    if (view.registration) view.state = view.registration->state(view.why);
    view.checked = Clock::now();
}

void change(View& view, bool add) {
    std::string message;
    const bool done = add ? view.registration->registerDriver(message) : view.registration->unregisterDriver(message);
    if (done) common::logInfo("{}", message);
    else common::logWarn("{}", message);
    look(view);
}

}  // namespace

void renderDriverRegistration() {
    static View view;
    if (!view.looked || Clock::now() - view.checked >= kRecheck) look(view);

    if (!view.registration) {
        ImGui::TextDisabled("Registration: not in a driver folder");
    } else if (view.state == DriverRegistration::State::NoRuntime) {
        ImGui::TextColored(kOrange, "Registration: No VR runtime");
    } else {
        const bool registered = view.state == DriverRegistration::State::Registered;
        ImGui::TextColored(registered ? kGreen : kOrange, "Registration: %s", registered ? "Registered" : "Not Registered");
    }
    if (ImGui::IsItemHovered() && !view.why.empty()) ImGui::SetTooltip("%s", view.why.c_str());
    if (view.registration && view.state != DriverRegistration::State::NoRuntime) {
        ImGui::SameLine();
        const bool registered = view.state == DriverRegistration::State::Registered;
        if (ImGui::SmallButton(registered ? "Unregister" : "Register")) change(view, !registered);
    }
    // The version, at the line's right end.
    char version[32];
    std::snprintf(version, sizeof version, "v%s", kVersion);
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - ImGui::CalcTextSize(version).x);
    ImGui::TextDisabled("%s", version);
}

}  // namespace sorbel::app
