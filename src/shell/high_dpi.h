// Scaling with the screen: the desktop's scale (125 %, 150 %, ...) applies to every window
// and to the site in the web view, so sizes given in pixels stay logical pixels.
#pragma once

namespace shell {

// Must run before the application object exists: Qt reads these at its creation.
void enable_high_dpi();

} // namespace shell
