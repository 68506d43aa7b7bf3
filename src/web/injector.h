// The page script evaluated in every site page: chrome, downloads panel, credential capture.
#pragma once

#include <QString>

namespace injector {

// The page script, trimmed, with the built-in site URL filled in as the home target.
QString get_injection_js();

// The same with another site URL (scheme, host and port; no trailing slash).
QString get_injection_js(const QString &url);

} // namespace injector
