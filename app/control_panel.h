#pragma once

namespace sorbel::app {

class Application;

// Draws the program's one window content for the current Dear ImGui frame: status, device
// choice, detection time, training, levels and the detection indicator. Call between the
// library's NewFrame and Render. Keeps nothing between frames; every decision is the
// controller's.
void renderControlPanel(Application& app);

}  // namespace sorbel::app
