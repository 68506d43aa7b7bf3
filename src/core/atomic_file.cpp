#include "core/atomic_file.h"

#include "core/fs_path.h"

#include <QFileInfo>
#include <QRandomGenerator>

namespace core {

std::string seam_path(const QString &path)
{
#ifdef _WIN32
    return path.toUtf8().toStdString();
#else
    return to_fs_path(path).native();
#endif
}

bool create_partial(const platform::Folder &folder, const std::string &name, platform::NewFile &out, unsigned mode)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string part = '.' + name + ".v5part-XXXXXX";
    for (int attempt = 0; attempt < 100; ++attempt) {
        quint64 bits = QRandomGenerator::global()->generate64();
        for (std::size_t k = part.size() - 6; k < part.size(); ++k, bits /= 62)
            part[k] = letters[bits % 62];
        if (out.create(folder, part, mode))
            return true;
        if (!out.exists())
            break;
    }
    return false;
}

QString save_file_atomically(const QString &path, const char *data, std::size_t size, const SaveOptions &options)
{
    const QFileInfo info(path);
    const auto failed = [](const std::string &what) {
        return what.empty() ? QStringLiteral("unknown failure") : QString::fromUtf8(what.c_str());
    };
    platform::Folder folder;
    if (!folder.open(seam_path(info.absolutePath())))
        return QStringLiteral("cannot open the folder %1").arg(info.absolutePath());
    const std::string name = seam_path(info.fileName());
    platform::NewFile part;
    // Created with the final permissions already where they are narrower: a secret is never
    // readable by others, not even under its partial name.
    if (!create_partial(folder, name, part, options.mode.value_or(0666)))
        return failed(part.error());
    const bool written = part.write(data, size) && (!options.mode || part.set_mode(*options.mode)) &&
                         (!options.sync || part.sync()) && part.land(name);
    if (!written) {
        const QString why = failed(part.error());
        part.discard();
        return why;
    }
    return {};
}

} // namespace core
