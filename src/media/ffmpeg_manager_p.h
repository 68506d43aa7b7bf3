// The steps of ffmpeg provisioning that tests, fuzz targets and benchmarks reach directly.
#pragma once

#include "media/ffmpeg_manager.h"

#include <QString>

namespace ffmpeg_manager {

// Writes the archive's members whose names end in "/ffmpeg" and "/ffprobe" (".exe" on
// Windows) to get_path() and ffprobe_path(); nothing else leaves the archive. Throws
// std::runtime_error when the archive cannot be opened or a member cannot be read or written.
void _extract(const QString &path);

// Tests point downloads at their own server and archive; the built-in URL and hash apply
// until this is called.
void _set_source(const QString &url, const QString &sha256_hex);

} // namespace ffmpeg_manager
