// Whether Qt's TLS works here: Qt loads OpenSSL at run time (on Windows the DLLs beside the
// program), and without it every HTTPS request fails with "TLS initialization failed".
#pragma once

#include <QString>

namespace app {

// "[TLS] available: <library> (Qt built for <library>)" or "[TLS] NOT available: ...".
QString tls_support_line();
bool tls_supported();

} // namespace app
