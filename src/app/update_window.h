// The update progress window shown before the main window.
#pragma once

namespace app {

// Shows the update window and returns when the update run is done.
void _run_update_window();

} // namespace app
