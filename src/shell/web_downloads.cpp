#include "shell/web_downloads.h"

#include "core/paths.h"
#include "core/trace.h"
#include "media/output_names.h"
#include "shell/download_notice.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineDownloadItem>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <memory>

namespace shell {

namespace {

// One download in flight: where the web view writes it, and how far the trace has got.
struct Transfer {
    std::unique_ptr<QTemporaryDir> folder; // removed with everything in it when the transfer ends
    QString name;
    int traced_step = -1;
    bool done = false;
    QPointer<QWebEngineDownloadItem> item;
};

// Downloads of one page in flight, by id: the web view asks again for a download it
// restarts by itself after a network failure, and must get the same folder then.
using Transfers = QHash<quint32, std::shared_ptr<Transfer>>;

void trace(const QString &text)
{
    core::trace(QStringLiteral("[DOWNLOAD] ") + text);
}

void trace_progress(Transfer &t, qint64 received, qint64 total)
{
    // One line per tenth when the size is known, one per MiB otherwise.
    const int step = total > 0 ? static_cast<int>(received * 10 / total) : static_cast<int>(received >> 20);
    if (step == t.traced_step)
        return;
    t.traced_step = step;
    if (total > 0)
        trace(QStringLiteral("web download %1: %2% (%3 of %4 bytes)")
                  .arg(t.name)
                  .arg(received * 100 / total)
                  .arg(received)
                  .arg(total));
    else
        trace(QStringLiteral("web download %1: %2 bytes").arg(t.name).arg(received));
}

void finish(QWebEngineDownloadItem *item, const std::shared_ptr<Transfer> &t)
{
    if (t->done)
        return;
    t->done = true;
    // The profile keeps every item until it goes; a launcher that runs for days frees each
    // one when its file is dealt with.
    item->deleteLater();
    if (item->state() != QWebEngineDownloadItem::DownloadCompleted) {
        const QString why = item->state() == QWebEngineDownloadItem::DownloadCancelled ? QStringLiteral("cancelled")
                                                                                       : item->interruptReasonString();
        // An interrupted download keeps its partial file for a resume that never comes.
        if (item->state() == QWebEngineDownloadItem::DownloadInterrupted)
            item->cancel();
        trace(QStringLiteral("web download %1 failed: %2").arg(t->name, why));
        t->folder.reset();
        return;
    }
    const QString written = item->downloadDirectory() + QLatin1Char('/') + item->downloadFileName();
    const int dot = t->name.lastIndexOf(QLatin1Char('.'));
    const bool has_suffix = dot > 0 && dot < t->name.size() - 1;
    const QString stem = has_suffix ? t->name.left(dot) : t->name;
    const QString suffix = has_suffix ? t->name.mid(dot) : QString();
    QString path;
    try {
        const QString folder = core::downloads_dir();
        if (!QDir().mkpath(folder))
            throw std::runtime_error("cannot create the downloads folder");
        // Taking the free name and putting the file there is one step.
        path = output_names::move_into(written, folder, output_names::parenthesised(stem, suffix));
    } catch (const std::exception &e) {
        trace(QStringLiteral("web download %1 failed: %2").arg(t->name, QString::fromLocal8Bit(e.what())));
        t->folder.reset();
        return;
    }
    t->folder.reset();
    const QFileInfo info(path);
    const QString native = QDir::toNativeSeparators(path);
    trace(QStringLiteral("web download saved: ") + native);
    window::send_download_notice(info.fileName(), info.size(), native);
}

// Chromium restarts a download cut off by the network a few times on its own, passing
// through "interrupted" each time; one that stays interrupted this long has failed.
constexpr int INTERRUPTED_GIVE_UP_MS = 5000;

void watch(QWebEngineDownloadItem *item, const std::shared_ptr<Transfer> &t,
           const std::shared_ptr<Transfers> &transfers)
{
    t->item = item;
    auto end = [item, t, transfers] {
        transfers->remove(item->id());
        finish(item, t);
    };
    QObject::connect(item, &QWebEngineDownloadItem::downloadProgress, item,
                     [t](qint64 received, qint64 total) { trace_progress(*t, received, total); });
    QObject::connect(item, &QWebEngineDownloadItem::finished, item, end);
    QObject::connect(item, &QWebEngineDownloadItem::stateChanged, item,
                     [item, end](QWebEngineDownloadItem::DownloadState state) {
                         if (state != QWebEngineDownloadItem::DownloadInterrupted)
                             return;
                         QTimer::singleShot(INTERRUPTED_GIVE_UP_MS, item, [item, end] {
                             if (item->state() == QWebEngineDownloadItem::DownloadInterrupted)
                                 end();
                         });
                     });
}

void start(QWebEngineDownloadItem *item, const std::shared_ptr<Transfers> &transfers)
{
    if (const auto known = transfers->value(item->id())) {
        item->setDownloadDirectory(known->folder->path());
        item->setDownloadFileName(known->name);
        if (known->item != item)
            watch(item, known, transfers);
        trace(QStringLiteral("web download %1 restarted").arg(known->name));
        item->accept();
        return;
    }
    auto t = std::make_shared<Transfer>();
    t->name = web_download_name(item->downloadFileName());
    const QString scratch = core::scratch_dir();
    QDir().mkpath(scratch);
    // A folder of its own, so the web view finds no file of the name and writes its
    // partial file where nobody lists it.
    t->folder = std::make_unique<QTemporaryDir>(scratch + QStringLiteral("/web-download-XXXXXX"));
    if (!t->folder->isValid()) {
        trace(QStringLiteral("web download %1 refused: no scratch folder").arg(t->name));
        item->cancel();
        return;
    }
    transfers->insert(item->id(), t);
    item->setDownloadDirectory(t->folder->path());
    item->setDownloadFileName(t->name);
    trace(QStringLiteral("web download started: %1 from %2").arg(t->name, item->url().toString(QUrl::FullyEncoded)));
    watch(item, t, transfers);
    item->accept();
}

} // namespace

QString web_download_name(const QString &suggested)
{
    QString name = suggested;
    const int cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        name = name.mid(cut + 1);
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':'))
        name = name.mid(2);
    // The system would cut the name at a NUL; "." and ".." name no file of their own.
    name.remove(QChar(0));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("download");
    return name;
}

void take_web_downloads(QWebEnginePage *page)
{
    auto transfers = std::make_shared<Transfers>();
    // The profile is shared; only this page's downloads are ours.
    QObject::connect(page->profile(), &QWebEngineProfile::downloadRequested, page,
                     [page, transfers](QWebEngineDownloadItem *item) {
                         if (item->page() == page && item->state() == QWebEngineDownloadItem::DownloadRequested)
                             start(item, transfers);
                     });
    // A download outliving its page would have nobody to list it: it ends with the page.
    QObject::connect(page, &QObject::destroyed, [transfers] {
        const auto pending = transfers->values();
        for (const auto &t : pending)
            if (t->item)
                t->item->cancel();
    });
}

} // namespace shell
