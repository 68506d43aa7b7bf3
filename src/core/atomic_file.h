// Files replaced in one step: written in full under a new hidden name beside them, every
// byte checked, and renamed over the old file only then. A full disk, a failing write or a
// link planted at the new name leaves the old file as it was and reports the failure.
// (QSaveFile is not used for this: in Qt 5.15 its commit() succeeds when the last flush of
// its buffer fails, and renames an empty file over the old one.)
#pragma once

#include "platform/new_file.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <optional>
#include <string>

namespace core {

// Makes ".<name>.v5part-" and six letters or digits new in `folder` (never a name that is
// there already, a link included): where a file is written until it is complete. The
// update run skips and cleans up such names in the install folder.
bool create_partial(const platform::Folder &folder, const std::string &name, platform::NewFile &out,
                    unsigned mode = 0666);

struct SaveOptions {
    // POSIX permissions the file has when it lands, whatever the umask; none: the usual.
    std::optional<unsigned> mode;
    // Synced to disk before it lands (a failure that only the sync reports shows then).
    bool sync = true;
};

// Writes `data` to `path`, replacing whatever file was there only once all of it is
// written. Empty when it worked; otherwise what failed, in the system's words.
QString save_file_atomically(const QString &path, const char *data, std::size_t size, const SaveOptions &options = {});
inline QString save_file_atomically(const QString &path, const QByteArray &data, const SaveOptions &options = {})
{
    return save_file_atomically(path, data.constData(), static_cast<std::size_t>(data.size()), options);
}

// A path as the platform seam takes it (UTF-8; on Linux the file name's own bytes).
std::string seam_path(const QString &path);

} // namespace core
