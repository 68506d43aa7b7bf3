/*
 * Finds a free name by trying numbered candidates in order and letting the file system settle each
 * one. claim creates an empty file, move_into moves an existing one; both go on to the next number
 * only when a name is taken and throw on other failures. The download functions split the name and
 * hand parenthesised candidates to these two.
 */
#include "media/output_names.h"

#include "platform/platform.h"

#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace output_names {

namespace {

// A folder of this many same-stem files is not a folder we can name into.
constexpr int MAX_CANDIDATES = 100000;

[[noreturn]] void fail(const QString &what)
{
    throw std::runtime_error(what.toStdString());
}

} // namespace

Candidate underscore_numbered(const QString &stem, const QString &suffix)
{
    // The strings are captured by value because the returned function outlives this call.
    return [stem, suffix](int n) {
        return n == 0 ? stem + suffix : QStringLiteral("%1_%2%3").arg(stem).arg(n).arg(suffix);
    };
}

Candidate parenthesised(const QString &stem, const QString &suffix)
{
    return [stem, suffix](int n) {
        return n == 0 ? stem + suffix : QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(suffix);
    };
}

NameParts split_name(const QString &path, Split rule)
{
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // dot > 0 rules out both a name without a dot (-1) and a leading dot (0).
    const bool has_ext = dot > 0 && (rule == Split::media || dot < name.size() - 1);
    if (!has_ext)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

QString stem_of(const QString &path)
{
    return split_name(path).stem;
}

QString suffix_of(const QString &path)
{
    return split_name(path).ext;
}

QString claim(const QString &dir, const Candidate &name)
{
    for (int n = 0; n < MAX_CANDIDATES; ++n) {
        const QString path = dir + QLatin1Char('/') + name(n);
        QFile file(path);
        // NewOnly makes the test and the creation one step. The handle closes on return, and the
        // empty file stays to hold the name.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
        // The open does not say why it failed. If something stands at the path, the next number is
        // tried; if nothing does, further numbers would not help. exists() follows links, so a
        // dangling link shows only through isSymLink().
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            fail(QStringLiteral("cannot create %1: %2").arg(path, file.errorString()));
    }
    fail(QStringLiteral("no free name in %1").arg(dir));
}

QString move_into(const QString &from, const QString &dir, const Candidate &name)
{
    for (int n = 0; n < MAX_CANDIDATES; ++n) {
        const QString path = dir + QLatin1Char('/') + name(n);
        bool taken = false;
        if (platform::move_no_replace(from.toStdString(), path.toStdString(), &taken))
            return path;
        if (!taken)
            fail(QStringLiteral("cannot move %1 to %2").arg(from, path));
    }
    fail(QStringLiteral("no free name in %1").arg(dir));
}

QString claim_download(const QString &dir, const QString &name)
{
    const NameParts parts = split_name(name, Split::download);
    return claim(dir, parenthesised(parts.stem, parts.ext));
}

QString move_download(const QString &from, const QString &dir, const QString &name)
{
    const NameParts parts = split_name(name, Split::download);
    return move_into(from, dir, parenthesised(parts.stem, parts.ext));
}

} // namespace output_names
