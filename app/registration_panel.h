#pragma once

namespace sorbel::app {

class Application;
struct PanelView;

// The panel's registration line: whether the driver folder this program lies in is registered
// with the VR runtime, a button that registers or unregisters it, and the program's version.
// The controller looks at the registry every few seconds, not every frame.
void renderDriverRegistration(const PanelView& view, Application& app);

}  // namespace sorbel::app
