// The steps of ffmpeg provisioning that tests, fuzz targets and benchmarks reach directly.
#pragma once

#include "media/ffmpeg_manager.h"

#include <QString>

namespace ffmpeg_manager {

// Writes the archive's members whose names end in "/ffmpeg" and "/ffprobe" (".exe" on
// Windows) to get_path() and ffprobe_path(); nothing else leaves the archive. Each lands
// under its name only complete and equal to the archive's entry (size and CRC); nothing
// partial stays behind. Throws std::runtime_error when the archive cannot be opened or a
// member cannot be read or written.
void _extract(const QString &path);

// The program at `path` is as long as its own headers (ELF or PE) say: not cut short.
bool _complete(const QString &path);

// Tests point downloads at their own server and archive; the built-in URL and hash apply
// until this is called. `size` >= 0 is the archive's size: a longer body fails the fetch.
void _set_source(const QString &url, const QString &sha256_hex, qint64 size = -1);

} // namespace ffmpeg_manager
