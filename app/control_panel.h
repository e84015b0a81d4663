#pragma once

namespace sorbel::app {

class Application;
struct PanelView;

// Draws the program's one window content for the current Dear ImGui frame: status, device
// choice, detection time, training, levels, the detection indicator and the detector's plot.
// Call between the library's NewFrame and Render. Keeps nothing between frames but the plot's
// copy of the latest blocks; every decision is the controller's.
void renderControlPanel(Application& app);
// The same frame drawn from `view`, which the caller took from `app` (a test may alter it first);
// what is due is left to the caller.
void drawControlPanel(const PanelView& view, Application& app);

// The colour a frame is cleared to before the panel is drawn on it. The panel draws no
// background of its own: a clear costs a software renderer far less than a filled window.
struct ClearColour {
    float r, g, b, a;
};
ClearColour panelClearColour();

}  // namespace sorbel::app
