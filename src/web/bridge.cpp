#include "web/bridge.h"

namespace bridge {

void install(QWebEnginePage *, LauncherApi *)
{
    // The channel and its page scripts arrive with the host API work.
}

} // namespace bridge
