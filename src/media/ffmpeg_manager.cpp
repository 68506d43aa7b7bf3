#include "media/ffmpeg_manager_p.h"

#include "core/fs_path.h"
#include "core/paths.h"
#include "core/trace.h"
#include "net/http_client.h"
#include "platform/platform.h"
#include "settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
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

constexpr qint64 BLOCK = 8192;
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

void _source(QString &url, QString &sha256)
{
    std::lock_guard<std::mutex> hold(_source_lock);
    url = _source_overridden ? _source_url : QString::fromUtf8(settings::FFMPEG_URL);
    sha256 = _source_overridden ? _source_sha256 : QString::fromUtf8(settings::FFMPEG_SHA256);
}

// GET with redirects into `path`, reporting once when the response is there and after
// every 8192-byte block, as long as the response says how big it is.
//
// Redirects are followed by net::HttpClient, one reply per hop: when Qt follows them
// itself, the redirect's own Content-Length can end up merged into the final reply's
// header ("0, 198106"), and the total is lost.
void _fetch(const QString &url, const QString &path)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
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
    net::HttpClient::Hooks hooks;
    hooks.on_data = [&](QNetworkReply &answer) {
        if (!write_error.isEmpty())
            return;
        const int status = answer.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (answer.error() != QNetworkReply::NoError || status >= 400 || net::is_redirect(status)) {
            answer.readAll(); // an error or redirect body; not the archive
            return;
        }
        if (!started)
            start(answer);
        const QByteArray data = answer.readAll();
        if (out.write(data) != data.size()) {
            write_error = QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
            answer.abort();
            return;
        }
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
    if (!out.flush())
        throw Failure(QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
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

// Writes one member to its fixed name, replacing the old file in one step, runnable.
void _write_member(zip_t *za, zip_uint64_t index, const QString &target)
{
    zip_file_t *zf = zip_fopen_index(za, index, 0);
    if (!zf)
        throw Failure(QStringLiteral("cannot read %1 from the archive: %2")
                          .arg(QFileInfo(target).fileName(), QString::fromUtf8(zip_strerror(za))));
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        zip_fclose(zf);
        throw Failure(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
    }
    QByteArray buf(1 << 16, Qt::Uninitialized);
    for (;;) {
        const zip_int64_t n = zip_fread(zf, buf.data(), static_cast<zip_uint64_t>(buf.size()));
        if (n < 0) {
            const QString why = QString::fromUtf8(zip_file_strerror(zf));
            zip_fclose(zf);
            throw Failure(QStringLiteral("cannot read %1 from the archive: %2").arg(QFileInfo(target).fileName(), why));
        }
        if (n == 0)
            break;
        out.write(buf.constData(), n);
    }
    zip_fclose(zf);
    if (!out.commit())
        throw Failure(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
    QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                      QFileDevice::ExeOther);
}

} // namespace

// Only the two programs leave the archive, each under its own fixed name: no member name
// ever becomes a path.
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
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *raw = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
        if (!raw)
            continue;
        const QByteArray name(raw);
        if (name.endsWith(ffmpeg_tail))
            _write_member(za, static_cast<zip_uint64_t>(i), get_path());
        else if (name.endsWith(ffprobe_tail))
            _write_member(za, static_cast<zip_uint64_t>(i), ffprobe_path());
    }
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
    try {
        const QString dir = core::ffmpeg_dir();
        if (!QDir().mkpath(dir))
            throw Failure(QStringLiteral("cannot create %1").arg(dir));
        _report(QStringLiteral("Downloading ffmpeg..."), 0);
        QString url, sha256;
        _source(url, sha256);
        const QString zip = archive_path();
        _fetch(url, zip);
        _verify(zip, sha256);
        _report(QStringLiteral("Extracting ffmpeg..."), 96);
        _extract(zip);
        QFile::remove(zip);
        if (!is_available())
            throw Failure(program_name("ffmpeg") + QStringLiteral(" not found in zip"));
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
    return QFileInfo::exists(get_path());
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
    std::thread([on_ready = std::move(on_ready), on_error = std::move(on_error)] {
        try {
            _download(on_ready, on_error);
        } catch (const std::exception &e) {
            core::trace(QStringLiteral("[FFMPEG] callback failed: %1").arg(QString::fromUtf8(e.what())));
        } catch (...) {
            core::trace(QStringLiteral("[FFMPEG] callback failed"));
        }
    }).detach();
}

void _set_source(const QString &url, const QString &sha256_hex)
{
    std::lock_guard<std::mutex> hold(_source_lock);
    _source_overridden = true;
    _source_url = url;
    _source_sha256 = sha256_hex;
}

} // namespace ffmpeg_manager
