#include "app/tls_check.h"

#include <QSslSocket>

namespace app {

bool tls_supported()
{
    return QSslSocket::supportsSsl();
}

QString tls_support_line()
{
    const QString built = QSslSocket::sslLibraryBuildVersionString();
    if (!tls_supported())
        return QStringLiteral("[TLS] NOT available: Qt finds no OpenSSL it can load (Qt built for %1); HTTPS "
                              "requests will fail")
            .arg(built);
    return QStringLiteral("[TLS] available: %1 (Qt built for %2)").arg(QSslSocket::sslLibraryVersionString(), built);
}

} // namespace app
