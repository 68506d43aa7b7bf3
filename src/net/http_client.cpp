#include "net/http_client.h"

#include <QDeadlineTimer>
#include <QNetworkRequest>
#include <QTimer>
#include <algorithm>
#include <string>

namespace net {

namespace {

bool same_origin(const QUrl &a, const QUrl &b)
{
    // A port left out reads as -1, so it does not equal the same port written out.
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}

bool is_http(const QUrl &url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

// The Location of a reply that is to be followed, or nothing.
std::optional<QByteArray> followed_location(const QNetworkReply &reply)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray location = reply.rawHeader("Location");
    // A redirect status without a Location has nowhere to go and counts as the final answer.
    if (!is_redirect(status) || location.isEmpty())
        return std::nullopt;
    return location;
}

} // namespace

bool is_redirect(int status)
{
    // Other 3xx codes, such as 304, are answers for the caller.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

RedirectRefused::RedirectRefused(Why why_, const QUrl &from_, const QUrl &to_)
    : std::runtime_error("redirect refused: " + to_.toString().toStdString()), why(why_), from(from_), to(to_)
{
}

LimitExceeded::LimitExceeded(Why why_, const QUrl &url_, qint64 limit_)
    : std::runtime_error(
          why_ == Why::deadline
              ? "no complete answer within " + std::to_string(limit_) + " ms from " + url_.toString().toStdString()
              : "answer larger than " + std::to_string(limit_) + " bytes from " + url_.toString().toStdString()),
      why(why_), url(url_), limit(limit_)
{
}

HttpClient::HttpClient(Options options) : options_(std::move(options)) {}

Reply HttpClient::send(Request request, const Hooks &hooks)
{
    // One clock for every hop: a chain of redirects shares the request's time.
    const QDeadlineTimer deadline =
        options_.deadline_ms > 0 ? QDeadlineTimer(options_.deadline_ms) : QDeadlineTimer(QDeadlineTimer::Forever);
    const qint64 max_body = options_.max_body_bytes;
    for (int hop = 0;; ++hop) {
        if (deadline.hasExpired())
            throw LimitExceeded(LimitExceeded::Why::deadline, request.url, options_.deadline_ms);
        QNetworkRequest outgoing(request.url);
        outgoing.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // Qt restarts this timer whenever data moves, so it bounds the connection and each
        // wait for data rather than the whole transfer.
        if (options_.transfer_timeout_ms > 0)
            outgoing.setTransferTimeout(options_.transfer_timeout_ms);
        if (options_.ssl && request.url.scheme() == QLatin1String("https"))
            outgoing.setSslConfiguration(*options_.ssl);
        for (const auto &h : request.headers)
            outgoing.setRawHeader(h.first, h.second);

        Reply reply(request.verb == "GET"    ? nam_.get(outgoing)
                    : request.verb == "POST" ? nam_.post(outgoing, request.body)
                                             : nam_.sendCustomRequest(outgoing, request.verb, request.body));
        if (hooks.on_reply)
            hooks.on_reply(*reply);
        QNetworkReply *const r = reply.get();

        std::optional<LimitExceeded::Why> exceeded;
        const auto give_up = [r, &exceeded](LimitExceeded::Why why) {
            exceeded = why;
            r->abort();
        };
        // Bytes of this hop's body taken from the reply so far; with what it still holds,
        // all that has arrived.
        qint64 consumed = 0;
        const auto too_large = [r, max_body, &consumed] {
            if (max_body <= 0)
                return false;
            bool known = false;
            const qint64 announced = r->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            return (known && announced > max_body) || consumed + r->bytesAvailable() > max_body;
        };
        // A redirect's own body is never the answer. Nothing past a bound is kept or handed on.
        const auto take = [&] {
            if (exceeded)
                return;
            if (too_large()) {
                give_up(LimitExceeded::Why::body_too_large);
                return;
            }
            if (followed_location(*r)) {
                consumed += r->readAll().size();
            } else if (hooks.on_data) {
                const qint64 before = r->bytesAvailable();
                hooks.on_data(*r);
                consumed += before - r->bytesAvailable();
            }
        };
        QTimer timer;
        if (!deadline.isForever()) {
            timer.setSingleShot(true);
            QObject::connect(&timer, &QTimer::timeout, &loop_, [&give_up] { give_up(LimitExceeded::Why::deadline); });
            timer.start(std::max<qint64>(0, deadline.remainingTime()));
        }
        QObject::connect(r, &QNetworkReply::metaDataChanged, &loop_, [&] {
            if (!exceeded && too_large())
                give_up(LimitExceeded::Why::body_too_large);
        });
        QObject::connect(r, &QNetworkReply::readyRead, &loop_, take);
        QObject::connect(r, &QNetworkReply::finished, &loop_, &QEventLoop::quit);
        if (!r->isFinished())
            loop_.exec();
        timer.stop();
        take();
        QObject::disconnect(r, nullptr, &loop_, nullptr);
        if (exceeded)
            throw LimitExceeded(*exceeded, request.url,
                                *exceeded == LimitExceeded::Why::deadline ? options_.deadline_ms : max_body);

        const std::optional<QByteArray> location = followed_location(*r);
        if (!location)
            return reply;
        const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QUrl next = request.url.resolved(QUrl::fromEncoded(*location));
        if (hop >= options_.max_redirects)
            throw RedirectRefused(RedirectRefused::Why::too_many, request.url, next);
        if (!next.isValid() || !is_http(next))
            throw RedirectRefused(RedirectRefused::Why::unusable_target, request.url, next);
        // Cookies and forms must not travel in the clear after an encrypted start.
        if (request.url.scheme() == QLatin1String("https") && next.scheme() == QLatin1String("http"))
            throw RedirectRefused(RedirectRefused::Why::https_to_http, request.url, next);
        if (status == 307 || status == 308) {
            // A form goes again only to the site it was meant for.
            if (request.verb == "POST" && !same_origin(request.url, next))
                throw RedirectRefused(RedirectRefused::Why::resend_elsewhere, request.url, next);
        } else {
            request.verb = "GET";
            request.body.clear();
            request.headers.erase(
                std::remove_if(request.headers.begin(), request.headers.end(),
                               [](const auto &h) { return h.first.compare("Content-Type", Qt::CaseInsensitive) == 0; }),
                request.headers.end());
        }
        request.url = next;
    }
}

} // namespace net
