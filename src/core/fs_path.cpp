/*
 * Converts paths between Qt and the standard library through wide strings on Windows and UTF-8
 * bytes elsewhere. Both directions must use the same encoding, or a path would not survive the
 * round trip.
 */
#include "core/fs_path.h"

#include <QTextCodec>

namespace core {

std::filesystem::path to_fs_path(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(path.toStdString());
#endif
}

QString from_fs_path(const std::filesystem::path &path)
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(path.native());
#else
    return QString::fromStdString(path.native());
#endif
}

void use_utf8_file_names()
{
#ifndef Q_OS_WIN
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
#endif
}

} // namespace core
