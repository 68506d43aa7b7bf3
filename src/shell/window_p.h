// The window module's pieces that its tests reach one by one.
#pragma once

#include "shell/window.h"

#include <QString>
#include <optional>

namespace shell {

// Tool name -> accept type, first match in this order wins; case-sensitive.
std::optional<QString> _get_converter_type(const QString &url);

namespace detail {

// The first page: URL, or with a launch token its launcher_auth page carrying the token.
QString start_url(const std::optional<QString> &token);

// The URL with the value of its `token` query parameter replaced by "***".
QString mask_token(const QString &url);

} // namespace detail

} // namespace shell
