// The host bridge: lets the site's pages call LauncherApi operations by name.
#pragma once

class QWebEnginePage;
class LauncherApi;

namespace bridge {

// Attaches the host object to the page; pages of other hosts get nothing.
void install(QWebEnginePage *page, LauncherApi *api);

} // namespace bridge
