// Where the launcher keeps its files. Every path hangs off the user's home directory,
// joined literally (no known-folder lookup), so tests can move it with HOME.
#pragma once

#include <QString>

namespace core {

QString home_dir();           // $HOME (Windows: %USERPROFILE%)
QString log_file();           // home/Documents/Vorlan5Launcher.log
QString data_dir();           // home/Documents/Vorlan5
QString downloads_dir();      // data folder/Downloads
QString scratch_dir();        // data folder/Temp
QString ffmpeg_dir();         // data folder/ffmpeg
QString credentials_file();   // data folder/credentials.dat
QString digest_cache_file();  // data folder/update_digests.cache
QString user_downloads_dir(); // home/Downloads

} // namespace core
