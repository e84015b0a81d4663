#pragma once

#include <chrono>

#include "app/detection_history.h"

namespace sorbel::app {

// The detector's plot's least height; it takes the rest of the window's height.
inline constexpr float kPlotMinHeight = 120.0f;

// Draws the latest seconds of `history` at the cursor, across the available width, for the
// current Dear ImGui frame: above, each block's match against the threshold it needed, shaded
// where the detector reported the noise; below, each block's level against the level it needed
// and the room's floor, a training take in the training colour; a green mark across both where
// the trigger fired. Main thread only; takes a copy of the history only when it has changed.
void drawDetectorPlot(const DetectionHistory& history);

}  // namespace sorbel::app
