#pragma once

#include "app/shell/loop_options.h"

namespace sorbel::app {
class Application;
}

namespace sorbel::app::shell {

// The program's life without a display: initialises the controller and its background
// connection, keeps it up on the hidden loop's cadence, asleep until upkeep has work or it is
// woken, until its running flag is cleared, then shuts it down. Capture, detection and
// triggers go on as with a hidden window.
void runHeadless(Application& app, const LoopOptions& options);

}  // namespace sorbel::app::shell
