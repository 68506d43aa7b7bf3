// Bringing a launcher window back: the one step behind tray Show and a second start.
#pragma once

class QWidget;

namespace shell {

// Shows `w` again in the state it had before it was minimised or hidden (a maximised
// window comes back maximised, as SW_RESTORE does) and brings it to the front. GUI thread.
void bring_back(QWidget *w);

} // namespace shell
