// The update run: hash the installation, send the manifest, store what comes back, report
// status, progress and one outcome, and swap in a new executable last.
#include "update/update_protocol.h"
#include "update/update_run_p.h"

#include "core/atomic_file.h"
#include "core/compact_json.h"
#include "core/fs_path.h"
#include "core/trace.h"
#include "platform/new_file.h"
#include "platform/platform.h"
#include "settings.h"
#include "update/digest_cache.h"
#include "update/md5.h"
#include "update/md5_lanes.h"
#include "update/received_digests.h"
#include "update/work_queue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <cmath>
#include <deque>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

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
    bool made(const QString &dir) const { return created_.contains(dir); }
    // The folders made stay; gives them.
    QStringList keep() { return std::exchange(created_, {}); }
    ~Folders()
    {
        for (const QString &dir : created_)
            QDir().rmdir(dir);
    }

private:
    QStringList created_;
};

// Thrown when the writing thread has stopped on an abort: the exchange ends as it would have
// had the run noticed the abort itself at that point.
struct Stopped {
    bool inside_content; // after a file's "Downloading" status: the exchange just ends
};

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
    // The exchange ended on a failure (its status is out): "Already up to date" would then
    // tell the user that nothing was wrong.
    bool failed = false;
    Destinations destinations{install_dir};
    QSet<QString> made_folders{};               // folders that files of this run landed in
    QSet<QString> new_folders{};                // folders this run created: only its files are in them
    std::unique_ptr<ReceivedDigests> hashing{}; // with a cache: the content of large written files
    struct Landed {
        std::string rel;
        platform::FileStamp stamp;
        std::optional<Md5::Digest> digest; // else the ticket's, from `hashing`
        int ticket;
    };
    std::deque<Landed> landed{}; // grows without moving what it holds
    // Small files, once received whole, are written here while the next ones are received.
    // Everything a file shows (its statuses, its progress) happens there too, so the order
    // stays the server's; the members above that it changes are read here only after
    // settle(). Set for the exchange.
    WorkQueue *writer = nullptr;
    std::optional<Stopped> writer_stopped{}; // set on the writing thread, read after settle()

    void status(const QString &m) const { log(m, on_status); }

    // Buffers for small files' contents, handed back by the writing thread once written:
    // memory that one thread took is then not given back by the other for every file. The
    // writer's queue fills up to WorkQueue::MAX_WAITING and is refilled once half of that has
    // gone, so the spares keep up to that much: with fewer, most files took a new buffer.
    struct Spares {
        std::mutex lock;
        std::vector<std::string> buffers;
        std::size_t held = 0; // the buffers' room together
        std::string take()
        {
            std::lock_guard<std::mutex> guard(lock);
            if (buffers.empty())
                return {};
            std::string b = std::move(buffers.back());
            buffers.pop_back();
            held -= b.capacity();
            return b;
        }
        void give(std::string &&b)
        {
            std::lock_guard<std::mutex> guard(lock);
            if (held + b.capacity() <= WorkQueue::MAX_WAITING) {
                held += b.capacity();
                buffers.push_back(std::move(b));
            }
        }
    } spares{};
    const std::string exe_name_utf8 = exe_name.toStdString();
    // Small files received whole and not handed to the writing thread yet (hand_over()).
    struct Received {
        QString rel;
        QString dest_rel;
        std::uint64_t size;
        std::string content;
    };
    std::vector<Received> received{};
    std::vector<Received> handing{}; // the batch being handed over; kept for its room
    std::vector<std::string_view> contents{};
    std::vector<Md5::Digest> digests{};

    void report_progress(std::uint64_t got, std::uint64_t size)
    {
        if (!on_progress)
            return;
        try {
            on_progress(static_cast<long long>(got / 1024), static_cast<long long>(size / 1024),
                        static_cast<long long>((all_recv + got) / 1024), static_cast<long long>(all_total / 1024),
                        file_count);
        } catch (...) {
            // A failing progress report must not stop the transfer.
        }
    }

    std::function<void(std::uint64_t)> progress_reporter(std::uint64_t size)
    {
        if (!on_progress)
            return {};
        return [this, size](std::uint64_t got) { report_progress(got, size); };
    }

    // Waits until the files handed to the writing thread are written. Throws Stopped when
    // it stopped on an abort, and what it failed with when it failed.
    void settle()
    {
        hand_over();
        writer->drain();
        if (writer_stopped)
            throw *writer_stopped;
    }

    void downloading(const QString &rel, std::uint64_t size)
    {
        file_count += 1;
        all_total += size;
        status(QStringLiteral("Downloading: %1 (%2 bytes)").arg(rel, _grouped(static_cast<long long>(size))));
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

        // Compared after normalising, so that "./name" or "dir/../name" is the executable
        // too and cannot replace it unsigned.
        const QString dest_rel = destinations.check(rel);
        const bool is_exe = !dest_rel.isEmpty() && dest_rel.compare(exe_name, FILE_NAME_CASE) == 0;
        if (!is_exe && size <= BLOCK)
            return receive_small(conn, rel, dest_rel, size);
        settle();
        downloading(rel, size);
        return is_exe ? receive_exe(conn, rel, size) : receive_ordinary(conn, rel, dest_rel, size);
    }

    // A file that is not written: its path leads outside the install folder (no destination),
    // or it would only point Qt or Windows at code from elsewhere (a qt.conf, a DLL
    // redirection), which no signature check would then see.
    static bool refused(const QString &dest_rel)
    {
        return dest_rel.isEmpty() || platform::redirects_code_loading(dest_rel.toStdString());
    }

    void refuse(const QString &rel, const QString &dest_rel) const
    {
        if (dest_rel.isEmpty())
            status(QStringLiteral("Refused %1: the path leads outside the install folder").arg(rel));
        else
            status(QStringLiteral("Refused %1: it would tell Qt or Windows where to load code from").arg(rel));
    }

    // On the writing thread: true when an abort has come, and the writer stops here.
    bool writer_stops_on_abort(bool inside_content)
    {
        if (!_abort_flag.load())
            return false;
        writer_stopped = Stopped{inside_content};
        writer->stop();
        return true;
    }

    bool content_stopped(const QString &rel)
    {
        if (!_abort_flag.load()) {
            failed = true;
            status(QStringLiteral("Failed receiving %1").arg(rel));
        }
        return false;
    }

    // A file that fits in one block: received whole here, then written on the writing thread.
    bool receive_small(Connection &conn, const QString &rel, const QString &dest_rel, std::uint64_t size)
    {
        std::string content = spares.take();
        content.resize(static_cast<std::size_t>(size));
        // Straight into its buffer: no block of its own to take and give back, no copy.
        const std::size_t got = _recv_up_to(conn, content.data(), content.size(), &_abort_flag);
        if (got < content.size()) {
            settle();
            downloading(rel, size);
            if (got > 0)
                report_progress(got, size);
            return content_stopped(rel);
        }
        received.push_back(Received{rel, dest_rel, size, std::move(content)});
        // Without a cache nothing is hashed, and nothing waits for a batch.
        if (!hashing || received.size() >= static_cast<std::size_t>(md5_lanes()))
            hand_over();
        return true;
    }

    // The small files received since the last hand-over go to the writing thread, in the
    // order they came, each with its digest when the cache takes it: their digests are taken
    // side by side, a batch at a time.
    void hand_over()
    {
        if (received.empty())
            return;
        // Whatever a failed hand-over left is dropped, as it would have been unreceived.
        handing.clear();
        handing.swap(received);
        if (hashing) {
            digests.resize(handing.size());
            contents.clear();
            for (const Received &f : handing)
                contents.emplace_back(refused(f.dest_rel) ? std::string_view() : std::string_view(f.content));
            md5_many(contents.data(), contents.size(), digests.data());
        }
        for (std::size_t i = 0; i < handing.size(); ++i) {
            Received &f = handing[i];
            std::optional<Md5::Digest> digest;
            if (hashing && !refused(f.dest_rel))
                digest = digests[i];
            const std::size_t bytes = static_cast<std::size_t>(f.size) + 256;
            writer->post(
                [this, rel = std::move(f.rel), dest_rel = std::move(f.dest_rel), size = f.size,
                 content = std::move(f.content), digest]() mutable {
                    struct GiveBack {
                        Spares &to;
                        std::string &content;
                        ~GiveBack() { to.give(std::move(content)); }
                    } give_back{spares, content};
                    // Where the run would have noticed an abort itself: before the file, and
                    // once its status is out.
                    if (writer_stops_on_abort(false))
                        return;
                    downloading(rel, size);
                    if (writer_stops_on_abort(true))
                        return;
                    if (size > 0)
                        report_progress(size, size);
                    all_recv += size;
                    if (refused(dest_rel)) {
                        refuse(rel, dest_rel);
                        return;
                    }
                    Landing landing(*this, rel, dest_rel);
                    if (!landing.part.write(content.data(), content.size()))
                        landing.fail();
                    landing.land(digest, -1);
                },
                bytes);
        }
        handing.clear();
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

    // The folder files are being made in now; files come folder by folder.
    platform::Folder open_folder{};
    QString open_folder_text{}; // its path as the run spells it; empty when none is open

    // One received file on its way into the install folder: written beside its destination
    // and renamed over it only once complete (and verified), so an interrupted transfer never
    // leaves a half-written installed file. The partial file goes unless it has landed.
    struct Landing {
        Run &run;
        const QString &rel;
        const QString &dest_rel;
        QString folder;        // the destination's folder
        std::string dest_utf8; // dest_rel as the platform takes it
        std::string name;      // its last part
        bool known_folder;
        Folders folders;
        platform::NewFile part;

        Landing(Run &r, const QString &rel_, const QString &dest_rel_) : run(r), rel(rel_), dest_rel(dest_rel_)
        {
            const int slash = dest_rel.lastIndexOf(QLatin1Char('/'));
            folder = slash < 0 ? run.install_dir : run.install_dir + QLatin1Char('/') + dest_rel.left(slash);
            dest_utf8 = dest_rel.toStdString();
            name = dest_utf8.substr(dest_utf8.rfind('/') + 1); // npos + 1 is 0: all of it
            // A folder that an earlier file of this run landed in is there.
            known_folder = run.made_folders.contains(folder);
            if (!known_folder)
                folders.make_parents_of(run.install_dir, dest_rel);
            // A folder made just now is opened anew, even where one of its name was open.
            if (folders.made(folder) || folder != run.open_folder_text) {
                run.open_folder_text.clear();
                if (!run.open_folder.open(seam_path(folder)))
                    throw std::runtime_error("cannot write " + rel.toStdString() + ": cannot open its folder");
                run.open_folder_text = folder;
            }
            if (!core::create_partial(run.open_folder, name, part))
                fail();
        }
        ~Landing() { part.discard(); }

        [[noreturn]] void fail() const
        {
            throw std::runtime_error("cannot write " + rel.toStdString() + ": " + part.error());
        }

        // With the content complete: checks, lands and reports the file.
        void land(const std::optional<Md5::Digest> &digest, int ticket)
        {
            if (platform::needs_signature(dest_utf8, run.exe_name_utf8)) {
                const platform::SignatureCheck check =
                    platform::verify_signature_file(part.path(), run.setup.publisher, run.setup.trust_anchor);
                if (!check.ok) {
                    run.status(QStringLiteral("Refused %1: %2").arg(rel, QString::fromStdString(check.error)));
                    return;
                }
            }
            // A file that is replaced keeps its permissions; a new one has the usual ones
            // that its creation gave it. A folder this run made holds no file of before.
            if (!run.new_folders.contains(folder) && !folders.made(folder)) {
                const QFileDevice::Permissions old_permissions =
                    QFile::permissions(run.install_dir + QLatin1Char('/') + dest_rel);
                if (old_permissions != QFileDevice::Permissions() &&
                    !QFile::setPermissions(path_text(part.path()), old_permissions))
                    throw std::runtime_error("cannot write " + rel.toStdString() + ": cannot set its permissions");
            }
            const bool with_digest = digest || ticket >= 0;
            std::optional<platform::FileStamp> stamp;
            if (!part.land(name, with_digest ? &stamp : nullptr))
                fail();
            const QStringList kept = folders.keep(); // const: iterating copies nothing
            for (const QString &dir : kept)
                run.new_folders.insert(dir);
            if (!known_folder)
                run.made_folders.insert(folder);
            // The file as written: the next start need not read it again.
            if (stamp)
                run.landed.push_back(Landed{std::move(dest_utf8), *stamp, digest, ticket});
            run.updated += 1;
            run.status(QStringLiteral("Updated: %1").arg(rel));
        }
    };

    bool receive_ordinary(Connection &conn, const QString &rel, const QString &dest_rel, std::uint64_t size)
    {
        if (refused(dest_rel)) {
            // Read off the stream all the same, so that the next message starts in place.
            if (!_recv_into(
                    conn, size, [](const char *, std::size_t) {}, progress_reporter(size), _abort_flag))
                return content_stopped(rel);
            all_recv += size;
            refuse(rel, dest_rel);
            return true;
        }
        Landing landing(*this, rel, dest_rel);
        const int ticket = hashing ? hashing->begin() : -1;
        const bool complete = _recv_into(
            conn, size,
            [&](const char *p, std::size_t n) {
                if (!landing.part.write(p, n))
                    landing.fail();
                if (hashing)
                    hashing->add(p, n);
            },
            progress_reporter(size), _abort_flag);
        if (hashing)
            hashing->end();
        if (!complete)
            return content_stopped(rel);
        all_recv += size;
        landing.land(std::nullopt, ticket);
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
    // A few status lines for each file: written in batches, and all of them before the run
    // waits on the server.
    core::TraceHold hold;
    WorkQueue writer;
    run.writer = &writer;
    // Neither the run nor the connection keeps a way to the writer once it is gone.
    struct Release {
        Run &run;
        Connection &conn;
        ~Release()
        {
            conn.before_wait({});
            run.writer = nullptr;
        }
    } release{run, conn};
    // An abort is noticed before the run waits on the server, once the files received are
    // written: where the run would have noticed it had it written them itself.
    conn.before_wait([&run] {
        // Nothing received waits for more to come before it is written.
        run.hand_over();
        core::TraceHold::flush();
        if (_abort_flag.load()) {
            run.settle();
            throw Stopped{false};
        }
    });
    const auto end_writer = [&]() -> std::optional<QString> {
        // What the writing thread failed with came first: its file came before.
        try {
            run.settle();
        } catch (const Stopped &) {
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
        return std::nullopt;
    };
    // The run stops early, on an abort (no failure) or a failure. The files on the writing
    // thread came first: how that ended counts before.
    const auto wind_up = [&](std::optional<QString> failure) {
        if (const std::optional<QString> earlier = end_writer()) {
            failure = earlier;
        } else if (run.writer_stopped) {
            if (run.writer_stopped->inside_content)
                return Exchange::ended;
            failure.reset();
        }
        if (failure) {
            run.failed = true;
            run.status(QStringLiteral("Update failed: %1").arg(*failure));
            return Exchange::ended;
        }
        run.status(QStringLiteral("Update aborted by user"));
        return Exchange::aborted;
    };
    try {
        core::JsonValue files = core::JsonValue::array();
        for (const auto &[path, hash] : manifest)
            files.append(core::JsonValue::object({{QStringLiteral("path"), path}, {QStringLiteral("hash"), hash}}));
        _send(conn, core::JsonValue::object({{QStringLiteral("type"), "update_check"},
                                             {QStringLiteral("source"), settings::UPDATE_SOURCE},
                                             {QStringLiteral("files"), std::move(files)}}));
        run.status(QStringLiteral("Checking for updates..."));
        for (;;) {
            if (_abort_flag.load())
                throw Stopped{false};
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
            if (!run.receive_file(conn, obj)) {
                run.settle();
                return Exchange::ended; // a file's content stopped short
            }
        }
        run.settle();
        // As at the top of the loop: the last files' statuses may have brought an abort.
        if (_abort_flag.load())
            throw Stopped{false};
    } catch (const Stopped &) {
        return wind_up(std::nullopt);
    } catch (const std::exception &e) {
        return wind_up(QString::fromUtf8(e.what()));
    }
    return Exchange::ended;
}

} // namespace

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
        cache.reserve(run.landed.size());
        for (const Run::Landed &l : run.landed) {
            if (l.digest) {
                cache.put(l.rel, l.stamp, *l.digest);
                continue;
            }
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
        // After a failure its status stays the last word: nothing was installed, and the
        // installation is not known to be up to date.
        if (!run.failed)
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

} // namespace updater
