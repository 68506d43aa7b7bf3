#include "shell/silent_login.h"

#include "core/trace.h"

namespace window {

void _silent_login()
{
    // The credential store is not wired in yet: behave as a start without saved credentials.
    core::trace(QStringLiteral("[AUTOLOGIN] no saved credentials"));
}

} // namespace window
