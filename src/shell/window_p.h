// The window module's pieces that its tests reach one by one.
#pragma once

#include "shell/window.h"

#include <QString>
#include <functional>
#include <optional>

class QObject;

namespace shell {

// Tool name -> accept type, first match in this order wins; case-sensitive.
std::optional<QString> _get_converter_type(const QString &url);

// Opens (or brings forward) the converter window of an accept type a moment later, on the
// GUI thread's loop, as a tool page does; dropped when `context` is gone by then.
void _open_converter_soon(QObject *context, const QString &type);

namespace detail {

// The first page: URL, or with a launch token its launcher_auth page carrying the token.
QString start_url(const std::optional<QString> &token);

// The URL with the value of its `token` query parameter replaced by "***".
QString mask_token(const QString &url);

// Whether a system tray is there to keep a hidden window reachable; tests replace it
// (an empty function puts the real check back).
void set_tray_check(std::function<bool()> check);

} // namespace detail

} // namespace shell
