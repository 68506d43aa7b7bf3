// Keeps the main window from dead ends: a renderer that ends abnormally is reloaded (and
// the launcher's error view shown when it ends again soon after), and a site that cannot
// be reached gets the launcher's own view, which tries again by itself and loads the site
// as soon as it answers.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>

class QNetworkAccessManager;
class QNetworkReply;
class QWebEngineView;

namespace shell {

class ErrorView;

class PageRecovery : public QObject {
    Q_OBJECT
public:
    // A renderer that ends again within this long of the last reload shows the error view.
    static constexpr int CRASH_AGAIN_MS = 10000;

    // Watches `view`'s page; `site_host` marks the site's pages (only they get the
    // unreachable view). Owned by `view`.
    PageRecovery(QWebEngineView *view, const QString &site_host, const QUrl &probe_url);

    ErrorView *error_view() const { return error_view_; }
    // Seconds until each try after the site was found unreachable; the last repeats.
    static int retry_delay_s(int attempt);

private:
    void _on_renderer_ended(QWebEnginePage::RenderProcessTerminationStatus status, int exit_code);
    void _on_load_started();
    void _on_load_finished(bool ok);
    void _show_unreachable(const QUrl &failed);
    void _schedule_retry();
    void _probe();
    void _load_again(const QString &why);
    void _tick();

    QWebEngineView *view_;
    QString site_host_;
    QUrl probe_url_;
    ErrorView *error_view_;
    QNetworkAccessManager *network_ = nullptr;
    QPointer<QNetworkReply> probe_;
    QElapsedTimer since_crash_reload_;
    QUrl failed_url_;
    bool loading_ = false;
    int attempt_ = 0;
    QTimer retry_timer_;
    QTimer countdown_;
};

} // namespace shell
