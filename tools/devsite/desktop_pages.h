// Pages and responses for the desktop behaviour of the main window: links that ask for a
// new window, and downloads the web view starts (download links, an attachment, a body cut
// off before its announced end).
#pragma once

#include <httplib.h>

namespace devsite {

// The text of /desktop/file/report.txt, which tests compare with the saved file.
inline constexpr const char *DESKTOP_REPORT_TEXT = "Vorlan5 download check\nline two: ÄÖÜ\n";
// /desktop/cut announces this many bytes and sends only the first DESKTOP_CUT_SENT.
inline constexpr std::size_t DESKTOP_CUT_LENGTH = 4 << 20;
inline constexpr std::size_t DESKTOP_CUT_SENT = 64 << 10;

// Adds the routes under /desktop/; call before any catch-all route.
void add_desktop_routes(httplib::Server &svr);

} // namespace devsite
