// Start-up's side of the executable swap: a new launcher tells the waiting swap script that
// it came up, and a launcher that the script put back says why in its log.
#pragma once

#include <QString>

namespace app {

// Removes the marker that the swap script named in the environment, if any: this launcher
// has reached its first milestone, so the script keeps it and drops the old executable.
void confirm_swap_start();

// The log line for a launcher that the swap script put back after the new version failed
// at start; empty for any other start.
QString rollback_note();

} // namespace app
