// The installation as the update run sees it: digests, the manifest walk, and where a
// received file may be written.
#include "update/updater_p.h"

#include "core/fs_path.h"

#include "update/digest_cache.h"
#include "update/md5.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <exception>
#include <thread>

namespace fs = std::filesystem;

namespace updater {

namespace {

// A path as the seam takes it: UTF-8 (on Linux the path's own bytes, which core::to_fs_path
// made UTF-8).
std::string seam_path(const fs::path &p)
{
#ifdef _WIN32
    return p.u8string();
#else
    return p.native();
#endif
}

// ".<name>.v5part-XXXXXX": where a received file is written before it is complete.
bool is_partial(const fs::path &name)
{
    // Most names are told apart by their first letter, before the pattern is tried.
    const auto &native = name.native();
    if (native.size() < 16 || native[0] != '.')
        return false;
    static const QRegularExpression partial(QStringLiteral("^\\..+\\.v5part-[A-Za-z0-9]{6}$"));
    return partial.match(core::from_fs_path(name)).hasMatch();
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
        // The entry's type comes with the listing where the system gives it; only links
        // cost a look at their target.
        std::error_code sec;
        const bool is_link = it->is_symlink(sec);
        if (sec)
            continue;
        const fs::file_type type = is_link                    ? fs::status(it->path(), sec).type()
                                   : it->is_directory(sec)    ? fs::file_type::directory
                                   : it->is_regular_file(sec) ? fs::file_type::regular
                                                              : fs::file_type::unknown;
        if (sec)
            continue;
        const fs::path &path = it->path();
        if (type == fs::file_type::directory) {
            if (!is_link) // links to folders are not entered
                subdirs.push_back(path);
            continue;
        }
        if (type != fs::file_type::regular || is_partial(path.filename()))
            continue;
        QString rel = prefix + core::from_fs_path(path.filename());
        out.emplace_back(rel.replace(QLatin1Char('\\'), QLatin1Char('/')), path);
    }
    for (const fs::path &sub : subdirs)
        walk(sub, prefix + core::from_fs_path(sub.filename()) + QLatin1Char('/'), out);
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
    const fs::path base = core::to_fs_path(install_dir);
    std::vector<fs::path> partials;
    find_partials(base, partials);
    std::vector<QString> removed;
    for (const fs::path &path : partials) {
        std::error_code ec;
        if (!fs::remove(path, ec) || ec)
            continue; // left for the next run; the manifest leaves it out meanwhile
        const fs::path rel = path.lexically_relative(base);
        removed.push_back(core::from_fs_path(rel).replace(QLatin1Char('\\'), QLatin1Char('/')));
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
    Md5 md5;
    Md5::Digest digest{};
    if (!md5.file(core::to_fs_path(path), digest))
        throw std::runtime_error("cannot read " + path.toStdString());
    return Md5::hex(digest);
}

std::vector<std::pair<QString, QString>> _manifest(const QString &install_dir, DigestCache *cache)
{
    std::vector<std::pair<QString, fs::path>> files;
    walk(core::to_fs_path(install_dir), QString(), files);

    // What the cache still knows needs no reading; the rest is hashed below.
    std::vector<std::optional<Md5::Digest>> digests(files.size());
    std::vector<std::optional<platform::FileStamp>> stamps(cache ? files.size() : 0);
    std::vector<std::size_t> to_hash;
    std::vector<std::string> keys(cache ? files.size() : 0);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (cache) {
            keys[i] = files[i].first.toStdString();
            // Taken before the file is read: a change while it is read shows next time.
            stamps[i] = platform::file_stamp(seam_path(files[i].second));
            if (stamps[i]) {
                if (const DigestCache::Digest *known = cache->find(keys[i], *stamps[i])) {
                    digests[i] = *known;
                    continue;
                }
            }
        }
        to_hash.push_back(i);
    }

    // The files are hashed on up to two threads, each taking the next one in turn; every
    // digest lands in its file's place, so the order stays the walk's.
    std::atomic<std::size_t> next{0};
    const auto hash_some = [&] {
        Md5 md5;
        for (std::size_t k; (k = next.fetch_add(1)) < to_hash.size();) {
            const std::size_t i = to_hash[k];
            Md5::Digest digest{};
            if (md5.file(files[i].second, digest))
                digests[i] = digest; // an unreadable file is left out of the manifest
        }
    };
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores >= 2 && to_hash.size() >= 2) {
        // A failure on either thread (no MD5, no memory) reaches the caller once both have
        // stopped: the other is told there is nothing left, and joined in every case.
        std::exception_ptr second_failed;
        std::thread second([&] {
            try {
                hash_some();
            } catch (...) {
                second_failed = std::current_exception();
                next = to_hash.size();
            }
        });
        try {
            hash_some();
        } catch (...) {
            next = to_hash.size();
            second.join();
            throw;
        }
        second.join();
        if (second_failed)
            std::rethrow_exception(second_failed);
    } else {
        hash_some();
    }

    std::vector<std::pair<QString, QString>> out;
    out.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!digests[i])
            continue;
        if (cache && stamps[i])
            cache->put(keys[i], *stamps[i], *digests[i]);
        out.emplace_back(std::move(files[i].first), Md5::hex(*digests[i]));
    }
    if (cache)
        cache->drop_unasked(); // files that are gone drop out
    return out;
}

std::vector<QString> _manifest_paths(const QString &install_dir)
{
    std::vector<std::pair<QString, fs::path>> files;
    walk(core::to_fs_path(install_dir), QString(), files);
    std::vector<QString> out;
    out.reserve(files.size());
    for (auto &file : files)
        out.push_back(std::move(file.first));
    return out;
}

QString _safe_destination(const QString &install_dir, const QString &rel)
{
    return Destinations(install_dir).check(rel);
}

Destinations::Destinations(QString install_dir) : install_dir_(std::move(install_dir))
{
    std::error_code ec;
    base_ = fs::weakly_canonical(core::to_fs_path(install_dir_), ec);
    base_ok_ = !ec;
}

QString Destinations::check(const QString &rel)
{
    // Split by hand rather than with a regular expression: PCRE2 matches nothing in a text
    // that is not valid UTF-16, which would let ".." and separators through as one step.
    // Such a name, or one with NUL, names no file on any system the launcher runs on.
    if (!base_ok_ || rel.isEmpty() || !rel.isValidUtf16() || rel.contains(QChar(0)))
        return {};
    const bool has_drive =
        rel.size() >= 2 && rel.at(1) == QLatin1Char(':') && rel.at(0).unicode() < 128 && rel.at(0).isLetter();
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
    // inside the install folder. A folder found so once in this run is not resolved again:
    // the run itself only ever makes real folders.
    const QString dest = parts.join(QLatin1Char('/'));
    const QString parent_rel = parts.size() == 1 ? QString() : dest.left(dest.size() - parts.last().size() - 1);
    if (inside_.contains(parent_rel))
        return dest;
    std::error_code ec;
    fs::path parent = core::to_fs_path(install_dir_);
    for (int i = 0; i + 1 < parts.size(); ++i)
        parent /= core::to_fs_path(parts[i]);
    const fs::path resolved = fs::weakly_canonical(parent, ec);
    if (ec || !inside(base_, resolved))
        return {};
    inside_.insert(parent_rel);
    return dest;
}

} // namespace updater
