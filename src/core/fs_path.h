// The one conversion between the launcher's QString paths and std::filesystem paths.
// Windows: wide characters. Elsewhere: UTF-8 bytes, which is also what QFile uses once
// use_utf8_file_names() has run, so both sides name the same file whatever the locale.
#pragma once

#include <QString>
#include <filesystem>

namespace core {

std::filesystem::path to_fs_path(const QString &path);
QString from_fs_path(const std::filesystem::path &path);

// Makes Qt's own file names (QFile, QDir, QProcess arguments) UTF-8 on Linux, as
// to_fs_path() is, instead of the locale's codec (Latin-1 or ASCII under LANG=C).
// No effect on Windows, where Qt names files in UTF-16. Call once, first thing in main().
void use_utf8_file_names();

} // namespace core
