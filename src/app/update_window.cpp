#include "app/update_window.h"

namespace app {

void _run_update_window()
{
    // Until the update window exists every run is a development run: nothing to show,
    // nothing to wait for.
}

} // namespace app
