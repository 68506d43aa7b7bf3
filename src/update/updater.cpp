// The update run: hash the installation, send the manifest, store what comes back, report
// status, progress and one outcome, and swap in a new executable last.
#include "update/updater_p.h"

#include "core/compact_json.h"
#include "core/fs_path.h"
#include "core/paths.h"
#include "core/trace.h"
#include "platform/platform.h"
#include "settings.h"
#include "update/digest_cache.h"
#include "update/md5.h"
#include "update/received_digests.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSet>
#include <cmath>
#include <filesystem>
#include <thread>

namespace updater {

std::atomic<bool> _abort_flag{false};

namespace {

// How the file system compares names: the executable is recognised under any spelling
// that reaches the same file.
#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity FILE_NAME_CASE = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity FILE_NAME_CASE = Qt::CaseSensitive;
#endif

// The server's "nothing more": none, null, false, 0, "", [] or {}.
bool is_empty(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return true;
    case QJsonValue::Bool:
        return !v.toBool();
    case QJsonValue::Double:
        return v.toDouble() == 0;
    case QJsonValue::String:
        return v.toString().isEmpty();
    case QJsonValue::Array:
        return v.toArray().isEmpty();
    case QJsonValue::Object:
        return v.toObject().isEmpty();
    }
    return false;
}

// Paths cross the seam as UTF-8 on every system (core::to_fs_path names files so too).
QString path_text(const std::string &p)
{
    return QString::fromUtf8(p.data(), static_cast<int>(p.size()));
}

std::string seam_path(const QString &s)
{
    return s.toUtf8().toStdString();
}

// Creates the missing folders above `file`, remembering them so that a file that never
// lands leaves no empty folders behind.
class Folders {
public:
    void make_parents_of(const QString &install_dir, const QString &dest_rel)
    {
        QString dir = install_dir;
        const QStringList parts = dest_rel.split(QLatin1Char('/'));
        for (int i = 0; i + 1 < parts.size(); ++i) {
            dir += QLatin1Char('/') + parts[i];
            if (QFileInfo(dir).isDir())
                continue;
            if (!QDir().mkdir(dir))
                throw std::runtime_error("cannot create folder " + QDir::toNativeSeparators(dir).toStdString());
            created_.prepend(dir);
        }
    }
    void keep() { created_.clear(); }
    ~Folders()
    {
        for (const QString &dir : created_)
            QDir().rmdir(dir);
    }

private:
    QStringList created_;
};

// ".<name>.v5part-" and six letters or digits, free in `folder`: where a received file is
// written until it is complete.
QFile *open_partial(const QString &folder, const QString &name, std::unique_ptr<QFile> &out)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString suffix(6, Qt::Uninitialized);
        for (QChar &c : suffix)
            c = QLatin1Char(letters[QRandomGenerator::global()->bounded(62)]);
        out = std::make_unique<QFile>(folder + QStringLiteral("/.") + name + QStringLiteral(".v5part-") + suffix);
        // NewOnly: never opens a file that is already there.
        if (out->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return out.get();
        if (!out->exists())
            break;
    }
    return nullptr;
}

struct Run {
    const RunSetup &setup;
    const StatusFn &on_status;
    const ProgressFn &on_progress;
    QString install_dir;
    QString exe_name;
    int updated = 0;
    int file_count = 0;
    std::uint64_t all_total = 0;
    std::uint64_t all_recv = 0;
    std::optional<std::string> new_exe;
    Destinations destinations{install_dir};
    QSet<QString> made_folders{};               // folders that files of this run landed in
    std::unique_ptr<ReceivedDigests> hashing{}; // with a cache: the content of written files
    struct Landed {
        int ticket;
        std::string rel;
        platform::FileStamp stamp;
    };
    std::vector<Landed> landed{};

    void status(const QString &m) const { log(m, on_status); }

    std::function<void(std::uint64_t)> progress_reporter(std::uint64_t size)
    {
        if (!on_progress)
            return {};
        return [this, size](std::uint64_t got) {
            on_progress(static_cast<long long>(got / 1024), static_cast<long long>(size / 1024),
                        static_cast<long long>((all_recv + got) / 1024), static_cast<long long>(all_total / 1024),
                        file_count);
        };
    }

    // One "update_file". False when its content stopped before the end (the exchange ends).
    bool receive_file(Connection &conn, const QJsonObject &msg)
    {
        const QJsonValue path = msg.value(QStringLiteral("path"));
        const QJsonValue size_value = msg.value(QStringLiteral("size"));
        if (!path.isString())
            throw ProtocolError("an \"update_file\" message without \"path\"");
        const double size_number = size_value.toDouble(-1);
        // The range is checked before the cast: converting a double beyond it is undefined.
        if (!size_value.isDouble() || !(size_number >= 0 && size_number <= 9007199254740992.0) ||
            size_number != std::floor(size_number))
            throw ProtocolError("an \"update_file\" message without a valid \"size\"");
        const QString rel = path.toString();
        const auto size = static_cast<std::uint64_t>(size_number);
        file_count += 1;
        all_total += size;
        status(QStringLiteral("Downloading: %1 (%2 bytes)").arg(rel, _grouped(static_cast<long long>(size))));

        // Compared after normalising, so that "./name" or "dir/../name" is the executable
        // too and cannot replace it unsigned.
        const QString dest_rel = destinations.check(rel);
        if (!dest_rel.isEmpty() && dest_rel.compare(exe_name, FILE_NAME_CASE) == 0)
            return receive_exe(conn, rel, size);
        return receive_ordinary(conn, rel, dest_rel, size);
    }

    bool content_stopped(const QString &rel) const
    {
        if (!_abort_flag.load())
            status(QStringLiteral("Failed receiving %1").arg(rel));
        return false;
    }

    bool receive_exe(Connection &conn, const QString &rel, std::uint64_t size)
    {
        std::optional<std::string> content = _recvall_progress(conn, size, progress_reporter(size), _abort_flag);
        if (!content)
            return content_stopped(rel);
        all_recv += size;
        const platform::SignatureCheck check =
            platform::verify_signature(*content, setup.publisher, setup.trust_anchor);
        if (!check.ok) {
            status(QStringLiteral("Refused %1: %2").arg(rel, QString::fromStdString(check.error)));
            return true;
        }
        new_exe = std::move(content);
        status(QStringLiteral("Received new exe (%1 bytes)").arg(_grouped(static_cast<long long>(size))));
        return true;
    }

    bool receive_ordinary(Connection &conn, const QString &rel, const QString &dest_rel, std::uint64_t size)
    {
        if (dest_rel.isEmpty()) {
            // Read off the stream all the same, so that the next message starts in place.
            if (!_recv_into(
                    conn, size, [](const char *, std::size_t) {}, progress_reporter(size), _abort_flag))
                return content_stopped(rel);
            all_recv += size;
            status(QStringLiteral("Refused %1: the path leads outside the install folder").arg(rel));
            return true;
        }

        // Written beside its destination and renamed over it only once complete (and
        // verified), so an interrupted transfer never leaves a half-written installed file.
        const QString dest = install_dir + QLatin1Char('/') + dest_rel;
        const int slash = dest.lastIndexOf(QLatin1Char('/'));
        const QString folder = dest.left(slash);
        const QString name = dest.mid(slash + 1);
        Folders folders;
        // A folder that an earlier file of this run landed in is there.
        const bool known_folder = made_folders.contains(folder);
        if (!known_folder)
            folders.make_parents_of(install_dir, dest_rel);
        std::unique_ptr<QFile> part_file;
        QFile *part = open_partial(folder, name, part_file);
        if (!part)
            throw std::runtime_error("cannot write " + rel.toStdString() + ": " +
                                     part_file->errorString().toStdString());
        struct RemoveUnlessLanded {
            QFile *f;
            bool landed = false;
            ~RemoveUnlessLanded()
            {
                if (!landed)
                    f->remove();
            }
        } cleanup{part};
        const bool with_digest = hashing != nullptr;
        const int ticket = with_digest ? hashing->begin() : -1;
        const bool complete = _recv_into(
            conn, size,
            [&](const char *p, std::size_t n) {
                if (part->write(p, static_cast<qint64>(n)) != static_cast<qint64>(n))
                    throw std::runtime_error("cannot write " + rel.toStdString() + ": " +
                                             part->errorString().toStdString());
                if (with_digest)
                    hashing->add(p, n);
            },
            progress_reporter(size), _abort_flag);
        if (with_digest)
            hashing->end();
        if (!complete)
            return content_stopped(rel);
        all_recv += size;

        if (platform::needs_signature(dest_rel.toStdString(), exe_name.toStdString())) {
            const platform::SignatureCheck check =
                platform::verify_signature_file(seam_path(part->fileName()), setup.publisher, setup.trust_anchor);
            if (!check.ok) {
                status(QStringLiteral("Refused %1: %2").arg(rel, QString::fromStdString(check.error)));
                return true;
            }
        }

        // A file that is replaced keeps its permissions; a new one has the usual ones that
        // its creation gave it.
        const QFileDevice::Permissions old_permissions = QFile::permissions(dest);
        if (old_permissions != QFileDevice::Permissions() && !part->setPermissions(old_permissions))
            throw std::runtime_error("cannot write " + rel.toStdString() + ": " + part->errorString().toStdString());
        part->close();
        std::error_code ec;
        std::filesystem::rename(core::to_fs_path(part->fileName()), core::to_fs_path(dest), ec);
        if (ec)
            throw std::runtime_error("cannot write " + rel.toStdString() + ": " + ec.message());
        cleanup.landed = true;
        folders.keep();
        if (!known_folder)
            made_folders.insert(folder);
        if (with_digest) {
            // The file as written: the next start need not read it again.
            if (const std::optional<platform::FileStamp> stamp = platform::file_stamp(seam_path(dest)))
                landed.push_back(Landed{ticket, dest_rel.toStdString(), *stamp});
        }
        updated += 1;
        status(QStringLiteral("Updated: %1").arg(rel));
        return true;
    }
};

// A cache that cannot be written costs only the next start's hashing.
void save_cache(DigestCache &cache, const QString &file)
{
    if (!cache.changed())
        return;
    QDir().mkpath(QFileInfo(file).absolutePath());
    if (!cache.save(file))
        core::trace(QStringLiteral("[UPDATER] the digest cache %1 could not be written").arg(file));
}

enum class Exchange { ended, aborted };

Exchange exchange(Connection &conn, Run &run, const std::vector<std::pair<QString, QString>> &manifest)
{
    try {
        core::JsonValue files = core::JsonValue::array();
        for (const auto &[path, hash] : manifest)
            files.append(core::JsonValue::object({{QStringLiteral("path"), path}, {QStringLiteral("hash"), hash}}));
        _send(conn, core::JsonValue::object({{QStringLiteral("type"), "update_check"},
                                             {QStringLiteral("source"), settings::UPDATE_SOURCE},
                                             {QStringLiteral("files"), std::move(files)}}));
        run.status(QStringLiteral("Checking for updates..."));
        for (;;) {
            if (_abort_flag.load()) {
                run.status(QStringLiteral("Update aborted by user"));
                return Exchange::aborted;
            }
            const std::optional<QJsonValue> msg = _recv(conn);
            if (!msg || is_empty(*msg))
                break;
            if (!msg->isObject())
                throw ProtocolError("the server sent a message that is not an object");
            const QJsonObject obj = msg->toObject();
            if (!obj.contains(QStringLiteral("type")))
                throw ProtocolError("the server sent a message without \"type\"");
            const QString type = obj.value(QStringLiteral("type")).toString();
            if (type == QLatin1String("update_end"))
                break;
            if (type != QLatin1String("update_file"))
                continue; // unknown messages are skipped
            if (!run.receive_file(conn, obj))
                break;
        }
    } catch (const std::exception &e) {
        run.status(QStringLiteral("Update failed: %1").arg(QString::fromUtf8(e.what())));
    }
    return Exchange::ended;
}

} // namespace

QString _grouped(long long n)
{
    QString digits = QString::number(n < 0 ? -n : n);
    for (int i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return n < 0 ? QLatin1Char('-') + digits : digits;
}

void log(const QString &m, const StatusFn &on_status)
{
    core::trace(QStringLiteral("[UPDATER] ") + m);
    if (!on_status)
        return;
    try {
        on_status(m);
    } catch (...) {
        // A failing status display must not stop the run.
    }
}

void abort()
{
    _abort_flag.store(true);
}

RunSetup _default_setup()
{
    RunSetup setup;
    setup.exe_path = platform::executable_path();
    setup.host = settings::UPDATE_HOST;
    setup.port = settings::UPDATE_PORT;
    setup.publisher = settings::UPDATE_PUBLISHER;
    setup.trust_anchor = settings::UPDATE_TRUST_ANCHOR;
    setup.swap = _swap_exe;
    setup.digest_cache = core::digest_cache_file();
    return setup;
}

void _run(const RunSetup &setup, StatusFn on_status, ProgressFn on_progress, DoneFn on_done)
{
    const QFileInfo exe(path_text(setup.exe_path));
    DigestCache cache = DigestCache::load(setup.digest_cache);
    Run run{setup, on_status, on_progress, exe.absolutePath(), exe.fileName(), 0, 0, 0, 0, std::nullopt};

    // An earlier run that was quit or killed mid-transfer may have left partial files.
    for (const QString &rel : _remove_partials(run.install_dir))
        core::trace(QStringLiteral("[UPDATER] removed the partial file %1 of an interrupted update").arg(rel));
    // A swap stopped after it moved the new program in leaves the old one beside it for good.
    // This launcher holds the single-instance lock and passed its first milestone before its
    // run began: a launcher that a swap script still waits on is this one or one that cannot
    // start beside it, so the copy is no longer needed to put back.
    const QString kept_old = exe.absoluteFilePath() + QStringLiteral(".old");
    if (QFileInfo(kept_old).isFile() && QFile::remove(kept_old))
        core::trace(QStringLiteral("[UPDATER] removed %1, left by an interrupted swap").arg(exe.fileName() + ".old"));

    // The whole installation is hashed before the connection is opened; what the digest
    // cache still knows is not read again.
    const std::vector<std::pair<QString, QString>> manifest =
        _manifest(run.install_dir, setup.digest_cache.isEmpty() ? nullptr : &cache);
    if (!setup.digest_cache.isEmpty())
        run.hashing = std::make_unique<ReceivedDigests>();
    // Written once a run, after the exchange, with what the manifest learnt and the files
    // written: its sync to disk then holds up neither hashing nor transfer. A run killed
    // before it only costs the next start the hashing.
    const auto keep_digests = [&] {
        if (!run.hashing)
            return;
        const std::unordered_map<int, Md5::Digest> digests = run.hashing->finish();
        for (const Run::Landed &l : run.landed) {
            const auto it = digests.find(l.ticket);
            if (it != digests.end())
                cache.put(l.rel, l.stamp, it->second);
        }
        save_cache(cache, setup.digest_cache);
    };

    std::unique_ptr<Connection> conn;
    try {
        conn = Connection::open(setup.host, setup.port);
    } catch (const std::exception &e) {
        run.status(QStringLiteral("Cannot reach update server: %1").arg(QString::fromUtf8(e.what())));
        keep_digests();
        if (on_done)
            on_done(0);
        return;
    }

    const Exchange how = exchange(*conn, run, manifest);
    conn->close();
    keep_digests();
    if (how == Exchange::aborted || _abort_flag.load()) {
        if (on_done)
            on_done(-1);
        return;
    }
    if (run.updated == 0 && !run.new_exe) {
        run.status(QStringLiteral("Already up to date"));
        if (on_done)
            on_done(0);
        return;
    }
    run.status(QStringLiteral("Updated %1 file(s)").arg(run.updated));
    // Unprotected on purpose: when the caller fails here (its window is gone) the run ends
    // and no swap follows.
    if (on_done)
        on_done(run.updated + (run.new_exe ? 1 : 0));
    if (run.new_exe) {
        const SwapFn swap = setup.swap ? setup.swap : SwapFn(_swap_exe);
        swap(*run.new_exe, setup.exe_path, [on_status](const QString &m) { log(m, on_status); });
    }
}

void check_and_update(StatusFn on_status, ProgressFn on_progress, DoneFn on_done)
{
    if (!settings::PACKAGED) {
        core::trace(QStringLiteral("[UPDATER] Development run: update skipped"));
        if (on_done)
            on_done(0);
        return;
    }
    _abort_flag.store(false);
    std::thread([setup = _default_setup(), on_status = std::move(on_status), on_progress = std::move(on_progress),
                 on_done = std::move(on_done)] {
        try {
            _run(setup, on_status, on_progress, on_done);
        } catch (const std::exception &e) {
            // A failing done report, or a failed swap: the run ends here and the
            // launcher carries on without the new executable.
            core::trace(QStringLiteral("[UPDATER] Update run ended: %1").arg(QString::fromUtf8(e.what())));
        } catch (...) {
            core::trace(QStringLiteral("[UPDATER] Update run ended"));
        }
    }).detach();
}

void _swap_exe(const std::string &data, const std::string &exe_path, const StatusFn &log_fn)
{
    // Swapping in again right after the script put this launcher back would restart it over
    // and over; the next start tries the release again.
    if (!qEnvironmentVariableIsEmpty(platform::SWAP_ROLLED_BACK_ENV))
        throw std::runtime_error("no executable is swapped in until the next start: this launcher was put back "
                                 "after a failed update");
    const std::string new_path = exe_path + ".new";
    const QString new_file = path_text(new_path);
    // Written under another name and renamed to ".new" only when complete: a swap script of
    // an earlier, interrupted run may still be waiting to move ".new" in, and must never find
    // it half written.
    QSaveFile out(new_file);
    // The new launcher must be as runnable as the one it replaces.
    if (!out.open(QIODevice::WriteOnly) || !out.setPermissions(QFile::permissions(path_text(exe_path))) ||
        out.write(data.data(), static_cast<qint64>(data.size())) != static_cast<qint64>(data.size()) || !out.commit())
        throw std::runtime_error("cannot write " + new_path + ": " + out.errorString().toStdString());

    const std::string script = platform::write_swap_script(new_path, exe_path);
    if (log_fn)
        log_fn(QStringLiteral("Restarting to apply exe update..."));
    platform::start_swap_script(script, new_path, exe_path);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    platform::kill_self_with_code_9();
}

} // namespace updater
