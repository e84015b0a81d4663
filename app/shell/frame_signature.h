#pragma once

#include <vector>

namespace sorbel::app::shell {

// Tells whether this Dear ImGui frame would look exactly like the one last presented. A
// software renderer spends most of a frame shading pixels; a frame that changes nothing is not
// drawn again.
class FrameSignature {
public:
    // Takes the current draw data and the drawable's size. True when both match the frame last
    // kept and no redraw was asked for since; otherwise keeps this frame as the one shown.
    bool sameAsShown(int width, int height);
    // What was on screen is gone (shown again, exposed, resized): draw the next frame.
    void invalidate() { redraw_ = true; }

private:
    bool redraw_ = true;
    std::vector<char> frame_;
    std::vector<char> shown_;
};

}  // namespace sorbel::app::shell
