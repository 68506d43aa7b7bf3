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

// Downloads of one page by id, in flight or ended.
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

// Ends a transfer without a file. Freeing the item removes the engine's download, and its
// partial file with it; the profile would otherwise keep the item until it goes.
void fail(const std::shared_ptr<Transfer> &t, const QString &why)
{
    if (t->done)
        return;
    t->done = true;
    if (t->item)
        t->item->deleteLater();
    trace(QStringLiteral("web download %1 failed: %2").arg(t->name, why));
    t->folder.reset();
}

void finish(QWebEngineDownloadItem *item, const std::shared_ptr<Transfer> &t)
{
    if (t->done)
        return;
    if (item->state() != QWebEngineDownloadItem::DownloadCompleted) {
        const bool cancelled = item->state() == QWebEngineDownloadItem::DownloadCancelled;
        fail(t, cancelled ? QStringLiteral("cancelled") : item->interruptReasonString());
        return;
    }
    t->done = true;
    item->deleteLater();
    const QString written = item->downloadDirectory() + QLatin1Char('/') + item->downloadFileName();
    QString path;
    try {
        const QString folder = core::downloads_dir();
        if (!QDir().mkpath(folder))
            throw std::runtime_error("cannot create the downloads folder");
        // Taking the free name and putting the file there is one step.
        path = output_names::move_download(written, folder, t->name);
    } catch (const std::exception &e) {
        trace(QStringLiteral("web download %1 failed: %2").arg(t->name, QString::fromUtf8(e.what())));
        t->folder.reset();
        return;
    }
    t->folder.reset();
    const QFileInfo info(path);
    const QString native = QDir::toNativeSeparators(path);
    trace(QStringLiteral("web download saved: ") + native);
    shell::send_download_notice(info.fileName(), info.size(), native);
}

void watch(QWebEngineDownloadItem *item, const std::shared_ptr<Transfer> &t)
{
    t->item = item;
    auto end = [item, t] { finish(item, t); };
    QObject::connect(item, &QWebEngineDownloadItem::downloadProgress, item,
                     [t](qint64 received, qint64 total) { trace_progress(*t, received, total); });
    QObject::connect(item, &QWebEngineDownloadItem::finished, item, end);
    // A download that the network cut off and the engine does not restart by itself.
    QObject::connect(item, &QWebEngineDownloadItem::stateChanged, item,
                     [end](QWebEngineDownloadItem::DownloadState state) {
                         if (state == QWebEngineDownloadItem::DownloadInterrupted)
                             end();
                     });
}

void start(QWebEngineDownloadItem *item, const std::shared_ptr<Transfers> &transfers)
{
    // The engine restarts a download that the network cut off, and Qt 5.15 hands the restart
    // over as a new request of the same id, while the first item hears nothing more. Accepting
    // restarts left such orphaned items behind, and the engine sometimes crashed on them when
    // the profile went at exit. So a cut-off download fails at its first restart: refusing
    // the request cancels the engine's download, and both items are freed now.
    if (const auto known = transfers->value(item->id())) {
        item->cancel();
        item->deleteLater();
        fail(known, QStringLiteral("the connection was cut off"));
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
    watch(item, t);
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
