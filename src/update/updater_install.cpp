// The installation as the update run sees it: digests, the manifest walk, and where a
// received file may be written.
#include "update/update_protocol.h"
#include "update/update_run_p.h"

#include "core/fs_path.h"

#include "update/digest_cache.h"
#include "update/md5.h"
#include "update/owned_thread.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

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
bool is_partial(std::string_view name)
{
    // Most names are told apart by their first letter, before the pattern is tried.
    if (name.size() < 16 || name[0] != '.')
        return false;
    static const QRegularExpression partial(QStringLiteral("^\\..+\\.v5part-[A-Za-z0-9]{6}$"));
    return partial.match(QString::fromUtf8(name.data(), static_cast<int>(name.size()))).hasMatch();
}

bool is_partial(const fs::path &name)
{
    const std::string text = seam_path(name);
    return is_partial(std::string_view(text));
}

// The path from a seam path (UTF-8).
fs::path fs_path_of(const std::string &path)
{
#ifdef _WIN32
    return fs::u8path(path);
#else
    return fs::path(path);
#endif
}

// The files of the manifest, in its order. Their names are kept in one buffer: a walk of
// tens of thousands of files allocates no string per file.
struct Walk {
    struct File {
        std::uint32_t folder;            // in folders
        std::size_t rel_at;              // in text: the relative path, then the file's own name
        std::uint32_t rel_len, name_len; // the name as listed ("\\" in the path becomes "/")
        std::optional<platform::FileStamp> stamp;
    };
    bool stamps = false;                                       // taken with the listing, for the digest cache
    std::function<void(const Walk &, const File &)> on_file{}; // as each file is listed
    std::vector<std::string> folders;
    std::string text;
    std::vector<File> files;

    std::string_view rel(const File &f) const { return std::string_view(text).substr(f.rel_at, f.rel_len); }
    std::string path(const File &f) const
    {
        return folders[f.folder] + '/' + text.substr(f.rel_at + f.rel_len, f.name_len);
    }
};

// A folder's own files first, then its subfolders, in the listing's order. Links to files
// are followed, links to folders are not entered; a folder that cannot be listed is passed
// over.
void walk(Walk &w, const std::string &dir, const std::string &prefix)
{
    const auto folder = static_cast<std::uint32_t>(w.folders.size());
    w.folders.push_back(dir);
    std::vector<std::string> subdirs;
    platform::list_folder(dir, w.stamps, [&](const platform::FolderEntry &e) {
        if (e.kind == platform::FolderEntry::Kind::folder) {
            if (!e.link)
                subdirs.emplace_back(e.name);
            return;
        }
        if (e.kind != platform::FolderEntry::Kind::file || is_partial(e.name))
            return;
        Walk::File f{folder, w.text.size(), static_cast<std::uint32_t>(prefix.size() + e.name.size()),
                     static_cast<std::uint32_t>(e.name.size()), std::nullopt};
        if (e.stamp)
            f.stamp = *e.stamp;
        w.text += prefix;
        const std::size_t name_at = w.text.size();
        w.text += e.name;
        if (e.name.find('\\') != std::string_view::npos)
            std::replace(w.text.begin() + static_cast<std::ptrdiff_t>(name_at), w.text.end(), '\\', '/');
        w.text += e.name;
        w.files.push_back(std::move(f));
        if (w.on_file)
            w.on_file(w, w.files.back());
    });
    for (std::string &sub : subdirs) {
        std::string sub_prefix = prefix + sub;
        std::replace(sub_prefix.begin() + static_cast<std::ptrdiff_t>(prefix.size()), sub_prefix.end(), '\\', '/');
        walk(w, dir + '/' + sub, sub_prefix + '/');
    }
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
        // The type comes with the listing where the system gives it; links are passed over.
        std::error_code sec;
        if (it->is_symlink(sec) || sec)
            continue;
        if (it->is_directory(sec))
            find_partials(it->path(), out);
        else if (!sec && it->is_regular_file(sec) && is_partial(it->path().filename()))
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
    Walk w;
    w.stamps = cache != nullptr;
    if (cache) // about as many files as last time
        w.files.reserve(cache->size() + cache->size() / 8);
    walk(w, seam_path(core::to_fs_path(install_dir)), std::string());
    const std::vector<Walk::File> &files = w.files;

    // What the cache still knows needs no reading; the rest is hashed below. The stamps
    // came with the listing, before any file is read: a change while it is read shows next
    // time.
    std::vector<std::optional<Md5::Digest>> digests(files.size());
    std::vector<std::size_t> to_hash;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (cache && files[i].stamp) {
            if (const DigestCache::Digest *known = cache->find(w.rel(files[i]), *files[i].stamp)) {
                digests[i] = *known;
                continue;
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
            if (md5.file(fs_path_of(w.path(files[i])), digest))
                digests[i] = digest; // an unreadable file is left out of the manifest
        }
    };
    if (QThread::idealThreadCount() >= 2 && to_hash.size() >= 2) {
        // A failure on either thread (no MD5, no memory) reaches the caller once both have
        // stopped: the other is told there is nothing left, and joined in every case.
        std::exception_ptr second_failed;
        const std::unique_ptr<QThread> second = start_owned_thread([&] {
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
            second->wait();
            throw;
        }
        second->wait();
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
        const std::string_view rel = w.rel(files[i]);
        out.emplace_back(QString::fromUtf8(rel.data(), static_cast<int>(rel.size())), Md5::hex(*digests[i]));
    }
    if (cache) {
        for (const std::size_t i : to_hash)
            if (digests[i] && files[i].stamp)
                cache->put(w.rel(files[i]), *files[i].stamp, *digests[i]);
        cache->drop_unasked(); // files that are gone drop out
    }
    return out;
}

std::vector<QString> _manifest_paths(const QString &install_dir)
{
    Walk w;
    walk(w, seam_path(core::to_fs_path(install_dir)), std::string());
    std::vector<QString> out;
    out.reserve(w.files.size());
    for (const Walk::File &f : w.files) {
        const std::string_view rel = w.rel(f);
        out.push_back(QString::fromUtf8(rel.data(), static_cast<int>(rel.size())));
    }
    return out;
}

void _each_file(const QString &install_dir,
                const std::function<void(const QString &rel, const platform::FileStamp &stamp)> &each)
{
    Walk w;
    w.stamps = true;
    w.on_file = [&](const Walk &walked, const Walk::File &f) {
        if (!f.stamp)
            return;
        const std::string_view rel = walked.rel(f);
        each(QString::fromUtf8(rel.data(), static_cast<int>(rel.size())), *f.stamp);
    };
    walk(w, seam_path(core::to_fs_path(install_dir)), std::string());
}

QString _safe_destination(const QString &install_dir, const QString &rel)
{
    return Destinations(install_dir).check(rel);
}

Destinations::Destinations(QString install_dir) : install_dir_(std::move(install_dir))
{
    std::error_code ec;
    base_ = fs::canonical(core::to_fs_path(install_dir_), ec);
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
    // inside the install folder. Each step is looked at as it is: the steps that exist are
    // resolved with every link in them, and the steps after them are made by the run as
    // real folders. (weakly_canonical() would take a dangling link for a missing step and
    // add its name as text: a path that reads as inside and leads outside.) A folder found
    // inside once in this run is not resolved again: the run itself only makes real folders.
    const QString dest = parts.join(QLatin1Char('/'));
    const QString parent_rel = parts.size() == 1 ? QString() : dest.left(dest.size() - parts.last().size() - 1);
    if (inside_.contains(parent_rel))
        return dest;
    fs::path existing = core::to_fs_path(install_dir_);
    fs::path step = existing;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        step /= core::to_fs_path(parts[i]);
        std::error_code ec;
        const fs::file_status own = fs::symlink_status(step, ec);
        if (own.type() == fs::file_type::not_found)
            break; // this step and those after it are made
        if (ec)
            return {};
        // A link whose target is missing (or cannot be reached) leads nowhere it can be
        // checked.
        if (fs::is_symlink(own) && !fs::exists(fs::status(step, ec)))
            return {};
        existing = step;
    }
    std::error_code ec;
    const fs::path resolved = fs::canonical(existing, ec);
    if (ec || !inside(base_, resolved))
        return {};
    inside_.insert(parent_rel);
    return dest;
}

} // namespace updater
