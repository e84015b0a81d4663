#pragma once

namespace sorbel::app {

// The panel's registration line: whether the driver folder this program lies in is registered
// with the VR runtime, a button that registers or unregisters it, and the program's version.
// Looks at the registry every few seconds, not every frame.
void renderDriverRegistration();

}  // namespace sorbel::app
