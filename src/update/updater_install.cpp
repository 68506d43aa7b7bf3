// The installation as the update run sees it: digests, the manifest walk, and where a
// received file may be written.
#include "update/updater.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <openssl/evp.h>
#include <stdexcept>

namespace fs = std::filesystem;

namespace updater {

namespace {

fs::path to_path(const QString &s)
{
#ifdef _WIN32
    return fs::path(s.toStdWString());
#else
    return fs::path(QFile::encodeName(s).toStdString());
#endif
}

QString from_path(const fs::path &p)
{
#ifdef _WIN32
    return QString::fromStdWString(p.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(p.native()));
#endif
}

// ".<name>.v5part-XXXXXX": where a received file is written before it is complete.
bool is_partial(const fs::path &name)
{
    static const QRegularExpression partial(QStringLiteral("^\\..+\\.v5part-[A-Za-z0-9]{6}$"));
    return partial.match(from_path(name)).hasMatch();
}

void walk(const fs::path &dir, const QString &prefix, std::vector<std::pair<QString, fs::path>> &out)
{
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return; // a folder that cannot be listed is passed over
    std::vector<fs::path> subdirs;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        const fs::path &path = it->path();
        std::error_code sec;
        const fs::file_status link_status = fs::symlink_status(path, sec);
        if (sec)
            continue;
        const bool is_link = fs::is_symlink(link_status);
        const fs::file_status target = is_link ? fs::status(path, sec) : link_status;
        if (sec)
            continue;
        if (fs::is_directory(target)) {
            if (!is_link) // links to folders are not entered
                subdirs.push_back(path);
            continue;
        }
        if (!fs::is_regular_file(target) || is_partial(path.filename()))
            continue;
        QString rel = prefix + from_path(path.filename());
        out.emplace_back(rel.replace(QLatin1Char('\\'), QLatin1Char('/')), path);
    }
    for (const fs::path &sub : subdirs)
        walk(sub, prefix + from_path(sub.filename()) + QLatin1Char('/'), out);
}

bool inside(const fs::path &base, const fs::path &candidate)
{
    auto b = base.begin();
    auto c = candidate.begin();
    for (; b != base.end(); ++b, ++c) {
        if (b->empty() && std::next(b) == base.end())
            break; // a trailing separator
        if (c == candidate.end() || *b != *c)
            return false;
    }
    return true;
}

// Every partial file below `dir`, links not followed.
void find_partials(const fs::path &dir, std::vector<fs::path> &out)
{
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        std::error_code sec;
        const fs::file_status st = fs::symlink_status(it->path(), sec);
        if (sec)
            continue;
        if (fs::is_directory(st))
            find_partials(it->path(), out);
        else if (fs::is_regular_file(st) && is_partial(it->path().filename()))
            out.push_back(it->path());
    }
}

} // namespace

std::vector<QString> _remove_partials(const QString &install_dir)
{
    const fs::path base = to_path(install_dir);
    std::vector<fs::path> partials;
    find_partials(base, partials);
    std::vector<QString> removed;
    for (const fs::path &path : partials) {
        std::error_code ec;
        if (!fs::remove(path, ec) || ec)
            continue; // left for the next run; the manifest leaves it out meanwhile
        const fs::path rel = path.lexically_relative(base);
        removed.push_back(from_path(rel).replace(QLatin1Char('\\'), QLatin1Char('/')));
        if (rel.empty() || *rel.begin() == "..")
            continue;
        // Folders made for the file that never landed go too, as long as nothing else is in
        // them (removing a folder only succeeds when it is empty). The install folder stays.
        for (fs::path dir = rel.parent_path(); !dir.empty(); dir = dir.parent_path()) {
            if (!fs::remove(base / dir, ec) || ec)
                break;
        }
    }
    return removed;
}

QString _md5(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw std::runtime_error("cannot open " + path.toStdString() + ": " + file.errorString().toStdString());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available");
    const std::unique_ptr<char[]> block(new char[BLOCK]);
    for (;;) {
        const qint64 n = file.read(block.get(), BLOCK);
        if (n < 0)
            throw std::runtime_error("cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
        if (n == 0)
            break;
        EVP_DigestUpdate(ctx.get(), block.get(), static_cast<std::size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(len)).toHex());
}

std::vector<std::pair<QString, QString>> _manifest(const QString &install_dir)
{
    std::vector<std::pair<QString, fs::path>> files;
    walk(to_path(install_dir), QString(), files);
    std::vector<std::pair<QString, QString>> out;
    out.reserve(files.size());
    for (const auto &[rel, path] : files) {
        try {
            out.emplace_back(rel, _md5(from_path(path)));
        } catch (const std::exception &) {
            // An unreadable file is left out of the manifest.
        }
    }
    return out;
}

std::vector<QString> _manifest_paths(const QString &install_dir)
{
    std::vector<std::pair<QString, fs::path>> files;
    walk(to_path(install_dir), QString(), files);
    std::vector<QString> out;
    out.reserve(files.size());
    for (auto &file : files)
        out.push_back(std::move(file.first));
    return out;
}

QString _safe_destination(const QString &install_dir, const QString &rel)
{
    // Split by hand rather than with a regular expression: PCRE2 matches nothing in a text
    // that is not valid UTF-16, which would let ".." and separators through as one step.
    // Such a name, or one with NUL, names no file on any system the launcher runs on.
    if (rel.isEmpty() || !rel.isValidUtf16() || rel.contains(QChar(0)))
        return {};
    const bool has_drive = rel.size() >= 2 && rel.at(1) == QLatin1Char(':') && rel.at(0).unicode() < 128 &&
                           rel.at(0).isLetter();
    if (rel.startsWith(QLatin1Char('/')) || rel.startsWith(QLatin1Char('\\')) || has_drive)
        return {};
    QString unified = rel;
    unified.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList parts;
    for (const QString &step : unified.split(QLatin1Char('/'))) {
        if (step.isEmpty() || step == QLatin1String("."))
            continue;
        if (step == QLatin1String("..")) {
            if (parts.isEmpty())
                return {}; // climbs out of the install folder
            parts.removeLast();
            continue;
        }
        parts << step;
    }
    if (parts.isEmpty())
        return {};

    // The folder the file lands in, with every link on the way resolved, must still lie
    // inside the install folder.
    std::error_code ec;
    const fs::path base = fs::weakly_canonical(to_path(install_dir), ec);
    if (ec)
        return {};
    fs::path parent = to_path(install_dir);
    for (int i = 0; i + 1 < parts.size(); ++i)
        parent /= to_path(parts[i]);
    const fs::path resolved = fs::weakly_canonical(parent, ec);
    if (ec || !inside(base, resolved))
        return {};
    return parts.join(QLatin1Char('/'));
}

} // namespace updater
