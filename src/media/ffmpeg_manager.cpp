#include "media/ffmpeg_manager_p.h"

#include "core/fs_path.h"
#include "core/paths.h"
#include "core/trace.h"
#include "net/http_client.h"
#include "platform/new_file.h"
#include "platform/platform.h"
#include "settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QThreadPool>
#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <zip.h>

namespace ffmpeg_manager {

namespace {

// Serialises downloads; held for a whole run, callbacks included.
std::mutex _download_lock;

// The one progress slot; its own small lock because any thread may store or report.
std::mutex _slot_lock;
ProgressCallback _progress_callback;

std::mutex _source_lock;
bool _source_overridden = false;
QString _source_url;
QString _source_sha256;
qint64 _source_size = -1;

constexpr qint64 BLOCK = 8192;
// Where the build names no size: far above any ffmpeg build (about 200 MB), far below what
// would fill a disk.
constexpr qint64 MAX_ARCHIVE_BYTES = qint64(1) << 30;
constexpr int MAX_REDIRECTS = 10;

struct Failure : std::runtime_error {
    explicit Failure(const QString &what) : std::runtime_error(what.toStdString()) {}
};

QString program_name(const char *name)
{
    return QString::fromLatin1(name) + QString::fromLatin1(platform::program_suffix());
}

QString archive_path()
{
    return core::ffmpeg_dir() + QStringLiteral("/ffmpeg.zip");
}

void _source(QString &url, QString &sha256, qint64 &max_bytes)
{
    std::lock_guard<std::mutex> hold(_source_lock);
    url = _source_overridden ? _source_url : QString::fromUtf8(settings::FFMPEG_URL);
    sha256 = _source_overridden ? _source_sha256 : QString::fromUtf8(settings::FFMPEG_SHA256);
    max_bytes = _source_overridden && _source_size >= 0 ? _source_size : MAX_ARCHIVE_BYTES;
}

QString too_big(qint64 max_bytes)
{
    return QStringLiteral("the ffmpeg archive is larger than expected (more than %1 bytes)").arg(max_bytes);
}

// GET with redirects into `path`, reporting once when the response is there and after
// every 8192-byte block, as long as the response says how big it is.
//
// Redirects are followed by net::HttpClient, one reply per hop: when Qt follows them
// itself, the redirect's own Content-Length can end up merged into the final reply's
// header ("0, 198106"), and the total is lost.
//
// A body longer than `max_bytes` ends the fetch: the archive is pinned, so more is never
// the right archive, and an endless body must not fill the disk. Unbuffered, so that a full
// disk fails the write that meets it.
void _fetch(const QString &url, const QString &path, qint64 max_bytes)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw Failure(QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));

    net::Options options;
    options.max_redirects = MAX_REDIRECTS;
    net::HttpClient http(options);
    net::Reply reply; // after the client: it must go first

    bool started = false;
    qint64 total = -1, written = 0, blocks = 0;
    QString write_error;
    const auto step = [&](qint64 block_count) {
        if (total <= 0)
            return;
        const int pct = std::min(95, static_cast<int>(static_cast<double>(block_count) * BLOCK / total * 100));
        _report(QStringLiteral("Downloading ffmpeg... %1%").arg(pct), pct);
    };
    const auto start = [&](const QNetworkReply &answer) {
        started = true;
        bool ok = false;
        const qint64 length = answer.header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        total = ok ? length : -1;
        step(0);
    };
    const auto fail = [&](QNetworkReply &answer, const QString &why) {
        write_error = why;
        answer.abort();
    };
    net::HttpClient::Hooks hooks;
    hooks.on_data = [&](QNetworkReply &answer) {
        if (!write_error.isEmpty())
            return;
        const int status = answer.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (answer.error() != QNetworkReply::NoError || status >= 400 || net::is_redirect(status)) {
            answer.readAll(); // an error or redirect body; not the archive
            return;
        }
        if (!started) {
            start(answer);
            if (total > max_bytes)
                return fail(answer, too_big(max_bytes));
        }
        const QByteArray data = answer.readAll();
        if (written + data.size() > max_bytes)
            return fail(answer, too_big(max_bytes));
        if (out.write(data) != data.size())
            return fail(answer, QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
        written += data.size();
        while ((blocks + 1) * BLOCK <= written)
            step(++blocks);
    };

    try {
        reply = http.send({"GET", QUrl(url), {}, {}}, hooks);
    } catch (const net::RedirectRefused &refused) {
        using Why = net::RedirectRefused::Why;
        if (refused.why == Why::too_many)
            throw Failure(QStringLiteral("too many redirects"));
        // No less safe than where it started: HTTPS never falls back to plain HTTP.
        if (refused.from.scheme() == QLatin1String("https"))
            throw Failure(QStringLiteral("redirect from HTTPS to %1 refused").arg(refused.to.toString()));
        throw Failure(QStringLiteral("redirect to an unusable address: %1").arg(refused.to.toString()));
    }

    if (!write_error.isEmpty())
        throw Failure(write_error);
    if (reply->error() != QNetworkReply::NoError)
        throw Failure(reply->errorString());
    if (!started)
        start(*reply); // an empty body
    if (written % BLOCK != 0)
        step(++blocks); // the last, short block
    out.close();
}

// The archive is code that will run: it must be exactly the one the build names.
void _verify(const QString &path, const QString &expected_hex)
{
    const QByteArray expected = expected_hex.trimmed().toLower().toLatin1();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    const QByteArray actual = hash.result().toHex();
    f.close();
    if (expected.isEmpty() || actual != expected) {
        QFile::remove(path);
        if (expected.isEmpty())
            throw Failure(QStringLiteral("no SHA-256 is configured for the ffmpeg archive"));
        throw Failure(QStringLiteral("SHA-256 mismatch for the ffmpeg archive: expected %1, got %2")
                          .arg(QString::fromLatin1(expected), QString::fromLatin1(actual)));
    }
}

QString zip_message(int code)
{
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&e));
    zip_error_fini(&e);
    return text;
}

quint32 crc32_update(quint32 crc, const char *data, qint64 n)
{
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (qint64 i = 0; i < n; ++i)
        crc = table[(crc ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// A member on its way out: written under a hidden name of its own beside its target, so
// the target's name only ever holds a complete program. Removed unless it landed.
struct PartFile {
    platform::Folder folder;
    platform::NewFile file;

    void create(const QString &dir, const QString &name)
    {
        if (!folder.open(core::to_fs_path(dir).u8string()))
            throw Failure(QStringLiteral("cannot open %1").arg(dir));
        for (int attempt = 0; attempt < 16; ++attempt) {
            const QString part = QStringLiteral(".%1.part-%2")
                                     .arg(name)
                                     .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
            if (file.create(folder, part.toStdString()))
                return;
            if (!file.exists())
                break;
        }
        throw Failure(QStringLiteral("cannot write %1/%2: %3").arg(dir, name, QString::fromStdString(file.error())));
    }
    ~PartFile() { file.discard(); }
};

// Writes one member to its fixed name, runnable, replacing the old file in one step once
// every byte is on disk and the bytes are the archive's (size and CRC).
void _write_member(zip_t *za, zip_uint64_t index, const QString &target)
{
    const QFileInfo where(target);
    const QString name = where.fileName();
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_CRC))
        throw Failure(
            QStringLiteral("cannot read %1 from the archive: %2").arg(name, QString::fromUtf8(zip_strerror(za))));
    zip_file_t *zf = zip_fopen_index(za, index, 0);
    if (!zf)
        throw Failure(
            QStringLiteral("cannot read %1 from the archive: %2").arg(name, QString::fromUtf8(zip_strerror(za))));
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t *)> close(zf, zip_fclose);
    PartFile part;
    part.create(where.absolutePath(), name);
    const auto write_failed = [&] {
        return Failure(QStringLiteral("cannot write %1: %2").arg(target, QString::fromStdString(part.file.error())));
    };
    QByteArray buf(1 << 16, Qt::Uninitialized);
    zip_uint64_t total = 0;
    quint32 crc = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(zf, buf.data(), static_cast<zip_uint64_t>(buf.size()));
        if (n < 0)
            throw Failure(QStringLiteral("cannot read %1 from the archive: %2")
                              .arg(name, QString::fromUtf8(zip_file_strerror(zf))));
        if (n == 0)
            break;
        if (!part.file.write(buf.constData(), static_cast<std::size_t>(n)))
            throw write_failed();
        total += static_cast<zip_uint64_t>(n);
        crc = crc32_update(crc, buf.constData(), n);
    }
    if (total != st.size || crc != st.crc)
        throw Failure(QStringLiteral("%1 in the archive is damaged (%2 of %3 bytes, CRC %4, expected %5)")
                          .arg(name)
                          .arg(total)
                          .arg(st.size)
                          .arg(crc, 8, 16, QLatin1Char('0'))
                          .arg(st.crc, 8, 16, QLatin1Char('0')));
    const QString part_path = QString::fromStdString(part.file.path());
    QFile::setPermissions(part_path, QFile::permissions(part_path) | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                         QFileDevice::ExeOther);
    if (!part.file.land(name.toStdString()))
        throw write_failed();
}

} // namespace

// The file is at least as long as its own headers say (ELF: its program and section header
// tables and every segment; PE: every section's data, the certificate table and the COFF
// symbols). A program
// cut short by a full disk ends before its section data or its section headers, which lie
// at its end; reading the headers costs one small read.
bool _complete(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const quint64 size = static_cast<quint64>(f.size());
    const QByteArray head = f.read(64 * 1024);
    const auto *b = reinterpret_cast<const unsigned char *>(head.constData());
    const quint64 have = static_cast<quint64>(head.size());
    bool big_endian = false;
    bool ok = true;
    const auto num = [&](quint64 at, int bytes) -> quint64 {
        if (at + static_cast<quint64>(bytes) > have) {
            ok = false;
            return 0;
        }
        quint64 v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= static_cast<quint64>(b[at + (big_endian ? bytes - 1 - i : i)]) << (8 * i);
        return v;
    };
    quint64 end = 0;
    const auto reaches = [&](quint64 offset, quint64 length) { end = std::max(end, offset + length); };
    if (have >= 16 && head.startsWith("\177ELF")) {
        const bool wide = b[4] == 2;
        big_endian = b[5] == 2;
        const quint64 phoff = wide ? num(0x20, 8) : num(0x1C, 4);
        const quint64 shoff = wide ? num(0x28, 8) : num(0x20, 4);
        const quint64 phentsize = num(wide ? 0x36 : 0x2A, 2), phnum = num(wide ? 0x38 : 0x2C, 2);
        const quint64 shentsize = num(wide ? 0x3A : 0x2E, 2), shnum = num(wide ? 0x3C : 0x30, 2);
        reaches(phoff, phentsize * phnum);
        reaches(shoff, shentsize * shnum);
        for (quint64 i = 0; ok && i < phnum; ++i) {
            const quint64 ph = phoff + i * phentsize;
            reaches(wide ? num(ph + 8, 8) : num(ph + 4, 4), wide ? num(ph + 32, 8) : num(ph + 16, 4));
        }
        return ok && end > 0 && end <= size;
    }
    if (have >= 64 && head.startsWith("MZ")) {
        const quint64 pe = num(0x3C, 4);
        if (!ok || pe + 24 > have || head.mid(static_cast<int>(pe), 4) != QByteArray("PE\0\0", 4))
            return false;
        const quint64 sections = num(pe + 6, 2), optional_size = num(pe + 20, 2);
        const quint64 optional = pe + 24;
        const quint64 magic = num(optional, 2);
        const quint64 directories = optional + (magic == 0x20b ? 112 : 96);
        if (optional_size >= directories - optional + 5 * 8) // the certificate table is the fifth
            reaches(num(directories + 32, 4), num(directories + 36, 4));
        const quint64 table = optional + optional_size;
        for (quint64 i = 0; ok && i < sections; ++i)
            reaches(num(table + i * 40 + 20, 4), num(table + i * 40 + 16, 4));
        // A COFF symbol table (unstripped builds) and its string table, whose size leads it,
        // end the file.
        const quint64 symbols = num(pe + 12, 4), symbol_count = num(pe + 16, 4);
        if (ok && symbols > 0) {
            const quint64 strings = symbols + symbol_count * 18;
            const QByteArray length =
                strings + 4 <= size && f.seek(static_cast<qint64>(strings)) ? f.read(4) : QByteArray();
            if (length.size() != 4)
                return false;
            const auto *l = reinterpret_cast<const unsigned char *>(length.constData());
            reaches(strings, quint64(l[0]) | quint64(l[1]) << 8 | quint64(l[2]) << 16 | quint64(l[3]) << 24);
        }
        return ok && end > 0 && end <= size;
    }
    return false; // nothing this launcher would run
}

// Only the two programs leave the archive, each under its own fixed name: no member name
// ever becomes a path. A later matching member stands for an earlier one.
void _extract(const QString &path)
{
    int code = 0;
    // libzip takes UTF-8 names on Windows and the file system's bytes elsewhere: both are
    // the path's UTF-8 form.
    const std::string native = core::to_fs_path(path).u8string();
    zip_t *za = zip_open(native.c_str(), ZIP_RDONLY, &code);
    if (!za)
        throw Failure(QStringLiteral("cannot open the archive: %1").arg(zip_message(code)));
    const std::unique_ptr<zip_t, void (*)(zip_t *)> close(za, zip_discard);
    const QByteArray ffmpeg_tail = "/" + program_name("ffmpeg").toLatin1();
    const QByteArray ffprobe_tail = "/" + program_name("ffprobe").toLatin1();
    zip_int64_t ffmpeg_index = -1, ffprobe_index = -1;
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *raw = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
        if (!raw)
            continue;
        const QByteArray name(raw);
        if (name.endsWith(ffmpeg_tail))
            ffmpeg_index = i;
        else if (name.endsWith(ffprobe_tail))
            ffprobe_index = i;
    }
    if (ffmpeg_index >= 0)
        _write_member(za, static_cast<zip_uint64_t>(ffmpeg_index), get_path());
    if (ffprobe_index >= 0)
        _write_member(za, static_cast<zip_uint64_t>(ffprobe_index), ffprobe_path());
}

namespace {

void _download(const ReadyCallback &on_ready, const ErrorCallback &on_error)
{
    std::lock_guard<std::mutex> hold(_download_lock);
    if (is_available()) {
        if (on_ready)
            on_ready(get_path());
        return;
    }
    QString failure;
    bool extracting = false;
    try {
        const QString dir = core::ffmpeg_dir();
        if (!QDir().mkpath(dir))
            throw Failure(QStringLiteral("cannot create %1").arg(dir));
        _report(QStringLiteral("Downloading ffmpeg..."), 0);
        QString url, sha256;
        qint64 max_bytes = 0;
        _source(url, sha256, max_bytes);
        const QString zip = archive_path();
        _fetch(url, zip, max_bytes);
        _verify(zip, sha256);
        _report(QStringLiteral("Extracting ffmpeg..."), 96);
        extracting = true;
        _extract(zip);
        extracting = false;
        QFile::remove(zip);
        if (!QFileInfo::exists(get_path()))
            throw Failure(program_name("ffmpeg") + QStringLiteral(" not found in zip"));
        if (!is_available())
            throw Failure(program_name("ffmpeg") + QStringLiteral(" is incomplete"));
        _report(QStringLiteral("ffmpeg ready."), 100);
        // The caller's own step is part of the run: its failure is a failed download too.
        if (on_ready)
            on_ready(get_path());
        return;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown failure");
    }
    // A failed run leaves nothing that a later run could take for ready: no archive, and
    // after a failed extraction neither program (one may have landed before the other failed).
    QFile::remove(archive_path());
    if (extracting) {
        QFile::remove(get_path());
        QFile::remove(ffprobe_path());
    }
    _report(QStringLiteral("Download failed: ") + failure, -1);
    if (on_error)
        on_error(failure);
}

} // namespace

void set_progress_callback(ProgressCallback cb)
{
    std::lock_guard<std::mutex> hold(_slot_lock);
    _progress_callback = std::move(cb);
}

bool is_available()
{
    // ffprobe is judged only when it is there: nothing runs the managed one, and an ffmpeg
    // placed by hand comes alone.
    const QString probe = ffprobe_path();
    return _complete(get_path()) && (!QFileInfo::exists(probe) || _complete(probe));
}

QString get_path()
{
    return core::ffmpeg_dir() + "/" + program_name("ffmpeg");
}

QString ffprobe_path()
{
    return core::ffmpeg_dir() + "/" + program_name("ffprobe");
}

void _report(const QString &msg, int pct)
{
    core::trace(QStringLiteral("[FFMPEG] ") + msg);
    ProgressCallback cb;
    {
        std::lock_guard<std::mutex> hold(_slot_lock);
        cb = _progress_callback;
    }
    if (!cb)
        return;
    try {
        cb(msg, pct);
    } catch (...) {
        // A broken listener must not stop the download.
    }
}

void ensure_ffmpeg(ReadyCallback on_ready, ErrorCallback on_error)
{
    if (is_available()) {
        if (on_ready)
            on_ready(get_path());
        return;
    }
    // The download's own pool, never destroyed: the launcher leaves without waiting for a
    // download, where the global pool would be waited for at exit. Downloads run one after
    // another anyway (the download lock); a call behind one finds ffmpeg there and is quick.
    static QThreadPool *const downloads = new QThreadPool;
    downloads->start([on_ready = std::move(on_ready), on_error = std::move(on_error)] {
        try {
            _download(on_ready, on_error);
        } catch (const std::exception &e) {
            core::trace(QStringLiteral("[FFMPEG] callback failed: %1").arg(QString::fromUtf8(e.what())));
        } catch (...) {
            core::trace(QStringLiteral("[FFMPEG] callback failed"));
        }
    });
}

void _set_source(const QString &url, const QString &sha256_hex, qint64 size)
{
    std::lock_guard<std::mutex> hold(_source_lock);
    _source_overridden = true;
    _source_url = url;
    _source_sha256 = sha256_hex;
    _source_size = size;
}

} // namespace ffmpeg_manager
