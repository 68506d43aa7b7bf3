// v5_tls_check: prints the launcher's start-up TLS line and exits 0 when Qt's TLS works, 1
// when not. The Windows workflow runs it from the installed folder, where the launcher runs.
#include "app/tls_check.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::printf("%s\n", app::tls_support_line().toUtf8().constData());
    return app::tls_supported() ? 0 : 1;
}
