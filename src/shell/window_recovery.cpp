/*
 * Listens to the view's page and answers two kinds of trouble. A renderer that ends abnormally is
 * reloaded once, and a second end soon after brings up the error view. A failed load of the site's
 * host starts a cycle: _show_unreachable arms the retry timer, _probe asks the server for a sign
 * of life, and an answer leads to _load_again while silence arms the timer again. The cycle ends
 * when a load finishes well, which hides the view and resets the shared attempt count.
 */
#include "shell/window_recovery.h"

#include "core/trace.h"
#include "shell/window_error_view.h"
#include "shell/window_p.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QWebEngineView>

namespace shell {

namespace {

// A probe that gets no answer in this long counts as a failed try.
constexpr int PROBE_TIMEOUT_MS = 10000;

QString status_words(QWebEnginePage::RenderProcessTerminationStatus status)
{
    switch (status) {
    case QWebEnginePage::NormalTerminationStatus:
        return QStringLiteral("ended normally");
    case QWebEnginePage::AbnormalTerminationStatus:
        return QStringLiteral("ended abnormally");
    case QWebEnginePage::CrashedTerminationStatus:
        return QStringLiteral("crashed");
    case QWebEnginePage::KilledTerminationStatus:
        return QStringLiteral("was killed");
    }
    return QStringLiteral("ended");
}

} // namespace

int PageRecovery::retry_delay_s(int attempt)
{
    // Quick at first, for a site that is only restarting; then backing off to a minute.
    static const int DELAYS[] = {3, 5, 10, 20, 40, 60};
    const int last = int(std::size(DELAYS)) - 1;
    // Clamped at both ends: attempt 1 gives 5 s, attempt 9 gives the last entry, 60 s, and a
    // negative one gives 3 s.
    return DELAYS[attempt < 0 ? 0 : (attempt > last ? last : attempt)];
}

PageRecovery::PageRecovery(QWebEngineView *view, const QString &site_host, const QUrl &probe_url)
    : QObject(view), view_(view), site_host_(site_host), probe_url_(probe_url), error_view_(new ErrorView(view))
{
    // The page is fetched once, here, so the view must already have the page that is to be
    // watched.
    QWebEnginePage *page = view->page();
    connect(page, &QWebEnginePage::renderProcessTerminated, this, &PageRecovery::_on_renderer_ended);
    connect(page, &QWebEnginePage::loadStarted, this, &PageRecovery::_on_load_started);
    connect(page, &QWebEnginePage::loadFinished, this, &PageRecovery::_on_load_finished);

    retry_timer_.setSingleShot(true);
    connect(&retry_timer_, &QTimer::timeout, this, &PageRecovery::_probe);
    countdown_.setInterval(1000);
    connect(&countdown_, &QTimer::timeout, this, &PageRecovery::_tick);

    connect(error_view_, &ErrorView::primary_clicked, this, [this] {
        if (error_view_->kind() == ErrorView::Kind::unreachable)
            _load_again(QStringLiteral("retry"));
        else
            _load_again(QStringLiteral("reload"));
    });
    connect(error_view_, &ErrorView::tool_clicked, view,
            [view](const QString &type) { _open_converter_soon(view, type); });
}

void PageRecovery::_on_renderer_ended(QWebEnginePage::RenderProcessTerminationStatus status, int exit_code)
{
    if (status == QWebEnginePage::NormalTerminationStatus)
        return;
    const QString what =
        QStringLiteral("[LAUNCHER] page renderer %1 (exit code %2)").arg(status_words(status)).arg(exit_code);
    // The clock is invalid until the first reload, so a first crash is always reloaded. After
    // that, an end 4 s after the reload shows the view, while one 12 s after it reloads again and
    // restarts the clock.
    if (since_crash_reload_.isValid() && since_crash_reload_.elapsed() < CRASH_AGAIN_MS) {
        core::trace(what + QStringLiteral(" again within %1 s: showing the error view").arg(CRASH_AGAIN_MS / 1000));
        // A countdown left running would write its retry text over this view's status.
        retry_timer_.stop();
        countdown_.stop();
        error_view_->show_for(ErrorView::Kind::renderer_ended);
        return;
    }
    core::trace(what + QStringLiteral(": reloading"));
    since_crash_reload_.start();
    // Not from inside the engine's own notice.
    QTimer::singleShot(0, view_, [this] { view_->reload(); });
}

void PageRecovery::_on_load_started()
{
    loading_ = true;
}

void PageRecovery::_on_load_finished(bool ok)
{
    loading_ = false;
    if (ok) {
        if (error_view_->isVisible()) {
            core::trace(QStringLiteral("[LAUNCHER] page shown again"));
            error_view_->hide();
            view_->setFocus(Qt::OtherFocusReason);
        }
        retry_timer_.stop();
        countdown_.stop();
        attempt_ = 0;
        return;
    }
    // The requested URL is used because a failed load need not have become the view's current URL.
    const QUrl failed = view_->page()->requestedUrl();
    if (failed.host() != site_host_)
        return;
    // A load that only gave way to a newer one also ends "not ok": wait for the loop to
    // tell whether another load has started in its place.
    QTimer::singleShot(0, this, [this, failed] {
        if (!loading_)
            _show_unreachable(failed);
    });
}

void PageRecovery::_show_unreachable(const QUrl &failed)
{
    failed_url_ = failed;
    // Only the first failure of an outage resets the count; repeated ones keep it, so the waits go
    // on growing.
    if (!error_view_->isVisible() || error_view_->kind() != ErrorView::Kind::unreachable) {
        core::trace(QStringLiteral("[LAUNCHER] site cannot be reached: ") +
                    detail::mask_token(failed.toString(QUrl::FullyEncoded)));
        attempt_ = 0;
        error_view_->show_for(ErrorView::Kind::unreachable);
    }
    _schedule_retry();
}

void PageRecovery::_schedule_retry()
{
    if (probe_)
        return; // a try is under way; its answer schedules the next
    retry_timer_.start(retry_delay_s(attempt_) * 1000);
    countdown_.start();
    // Called directly so that the countdown's text shows at once, not after the first second.
    _tick();
}

void PageRecovery::_tick()
{
    if (!retry_timer_.isActive()) {
        countdown_.stop();
        return;
    }
    // Rounded up: 2001 ms left reads as 3 s and 2000 ms as 2 s, so 0 appears only when no time is
    // left.
    const int left = (retry_timer_.remainingTime() + 999) / 1000;
    error_view_->set_status(QStringLiteral("Trying again in %1 s").arg(left));
}

void PageRecovery::_probe()
{
    countdown_.stop();
    // Counted before the answer comes, so that a failed first try is followed by a wait of 5 s,
    // not 3 s again.
    ++attempt_;
    error_view_->set_status(QStringLiteral("Trying again now\u2026"));
    if (!network_)
        network_ = new QNetworkAccessManager(this);
    QNetworkRequest request(probe_url_);
    request.setTransferTimeout(PROBE_TIMEOUT_MS);
    // A redirect is itself an answer with a status code, so there is no need to follow it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    probe_ = network_->head(request);
    connect(probe_, &QNetworkReply::finished, this, [this, reply = probe_.data()] {
        reply->deleteLater();
        // Any answer of the server counts, an error page included: it is up again.
        const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        // Must come before _schedule_retry, which does nothing while a probe is set.
        probe_ = nullptr;
        // The page may have loaded, or its renderer ended, while the probe was out; its answer
        // then no longer matters.
        if (!error_view_->isVisible() || error_view_->kind() != ErrorView::Kind::unreachable)
            return;
        if (answered)
            _load_again(QStringLiteral("site answers again"));
        else
            _schedule_retry();
    });
}

void PageRecovery::_load_again(const QString &why)
{
    retry_timer_.stop();
    countdown_.stop();
    error_view_->set_status(QStringLiteral("Loading\u2026"));
    const QUrl target =
        error_view_->kind() == ErrorView::Kind::unreachable && failed_url_.isValid() ? failed_url_ : view_->url();
    core::trace(QStringLiteral("[LAUNCHER] loading the page again (%1): ").arg(why) +
                detail::mask_token(target.toString(QUrl::FullyEncoded)));
    // A reload from the view counts like an automatic one: another crash within the limit shows
    // the view again.
    if (error_view_->kind() == ErrorView::Kind::renderer_ended)
        since_crash_reload_.start();
    view_->load(target);
}

} // namespace shell
