/*
 * Derives the launcher's paths by joining text onto home_dir(), most of them through data_dir(),
 * so a change there moves everything below it. No folder is created here; a caller that writes
 * must make it first.
 */
#include "core/paths.h"

#include "platform/platform.h"

namespace core {

QString home_dir()
{
    return QString::fromStdString(platform::home_dir());
}

QString log_file()
{
    return home_dir() + "/Documents/Vorlan5Launcher.log";
}

QString data_dir()
{
    return home_dir() + "/Documents/Vorlan5";
}

QString downloads_dir()
{
    return data_dir() + "/Downloads";
}

QString scratch_dir()
{
    return data_dir() + "/Temp";
}

QString ffmpeg_dir()
{
    return data_dir() + "/ffmpeg";
}

QString credentials_file()
{
    return data_dir() + "/credentials.dat";
}

QString digest_cache_file()
{
    return data_dir() + "/update_digests.cache";
}

QString user_downloads_dir()
{
    return home_dir() + "/Downloads";
}

} // namespace core
