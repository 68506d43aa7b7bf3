/*
 * Reads two environment variables: one names a file to delete, the other holds a reason that is
 * turned into a log line.
 */
#include "app/swap_outcome.h"

#include "platform/platform.h"

#include <QFile>

namespace app {

void confirm_swap_start()
{
    const QString marker = qEnvironmentVariable(platform::SWAP_MARKER_ENV);
    if (!marker.isEmpty())
        QFile::remove(marker);
}

QString rollback_note()
{
    const QString why = qEnvironmentVariable(platform::SWAP_ROLLED_BACK_ENV);
    if (why.isEmpty())
        return {};
    bool numeric = false;
    const int code = why.toInt(&numeric);
    // Zero counts as a code too, hence the flag: "0" gives "(exit code 0)", "abc" the plain last
    // line.
    if (numeric)
        return QStringLiteral("Update rolled back: the new version ended at start (exit code %1)").arg(code);
    if (why == QLatin1String("unswapped"))
        return QStringLiteral("Update not applied: the new version could not be put in place");
    return QStringLiteral("Update rolled back");
}

} // namespace app
