// The page script evaluated in every site page: chrome, downloads panel, credential capture.
#pragma once

#include <QString>

namespace injector {

// The page script, trimmed, with the site's base URL filled in.
QString get_injection_js();

} // namespace injector
