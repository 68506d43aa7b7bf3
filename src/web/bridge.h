// The host bridge: lets the site's pages call LauncherApi operations by name.
//
// The channel lives in the isolated script world, out of reach of any page script. Two
// scripts are injected at document creation into the main frame of pages whose scheme,
// host and port are the site's: a relay in the isolated world that talks to the host
// object, and `window.__v5_host` in the page's world, one Promise-returning method per
// operation. The two talk through CustomEvents on `document` with JSON text as detail.
// Every call is checked against the page's current URL again when it arrives.
#pragma once

#include <QString>
#include <memory>

class QWebEnginePage;
class LauncherApi;

namespace bridge {

// Name of the page global that carries the host operations.
inline constexpr const char *HOST_GLOBAL = "__v5_host";

// Attaches the host object to the page for the built-in site URL. The page holds a share
// of it, and so does every call while it runs.
void install(QWebEnginePage *page, std::shared_ptr<LauncherApi> api);

// The same for a site at `base_url` (scheme, host and port; no path).
void install(QWebEnginePage *page, std::shared_ptr<LauncherApi> api, const QString &base_url);

} // namespace bridge
