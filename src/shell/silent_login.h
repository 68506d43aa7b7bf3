// Silent sign-in: with saved credentials, signs in to the site in the launcher's own
// HTTP client before the main window opens and leaves a launch token in the window module.
#pragma once

namespace shell {

// Never fails; every failure ends in an "[AUTOLOGIN]" trace line.
void _silent_login();

} // namespace shell
