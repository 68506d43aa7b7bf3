#include "shell/silent_login.h"

#include "core/trace.h"
#include "credentials/credentials.h"
#include "shell/window.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <stdexcept>

namespace window {

namespace {

constexpr int MAX_REDIRECTS = 30;

class SystemProxy : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        return systemProxyForQuery(query);
    }
};

// The jar of one attempt; the whole jar is searched for the session cookie.
class AttemptJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    bool holds(const QByteArray &name) const
    {
        for (const QNetworkCookie &c : allCookies())
            if (c.name() == name)
                return true;
        return false;
    }
};

struct Answer {
    QUrl url; // of the last answer, after redirects
    QByteArray body;
};

class Failure : public std::runtime_error {
public:
    explicit Failure(const QString &what) : std::runtime_error(what.toStdString()) {}
};

// One attempt's HTTP client: its own cookie jar, the system's proxy, redirects followed
// by hand so that a POST turned GET loses its body and Content-Type but keeps the rest.
class Client {
public:
    Client(const QList<QSslCertificate> &extra_ca, int timeout_ms) : timeout_ms_(timeout_ms)
    {
        jar_ = new AttemptJar(&nam_);
        nam_.setCookieJar(jar_);
        nam_.setProxyFactory(new SystemProxy);
        ssl_ = QSslConfiguration::defaultConfiguration();
        if (!extra_ca.isEmpty())
            ssl_.addCaCertificates(extra_ca);
    }

    const AttemptJar &jar() const { return *jar_; }

    Answer get(const QUrl &url) { return send("GET", url, {}, {}); }

    Answer post(const QUrl &url, const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &headers)
    {
        return send("POST", url, body, headers);
    }

private:
    Answer send(QByteArray verb, QUrl url, QByteArray body, QList<QPair<QByteArray, QByteArray>> headers)
    {
        for (int hop = 0;; ++hop) {
            QNetworkRequest request(url);
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
            // Qt restarts this timer whenever data moves, so it bounds the connection and
            // each wait for data rather than the whole transfer.
            request.setTransferTimeout(timeout_ms_);
            if (url.scheme() == QLatin1String("https"))
                request.setSslConfiguration(ssl_);
            for (const auto &h : headers)
                request.setRawHeader(h.first, h.second);

            std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
                verb == "POST" ? nam_.post(request, body) : nam_.get(request),
                [](QNetworkReply *r) { r->deleteLater(); });
            QStringList ssl_problems;
            QObject::connect(reply.get(), &QNetworkReply::sslErrors, reply.get(),
                             [&ssl_problems](const QList<QSslError> &errors) {
                                 for (const QSslError &e : errors)
                                     ssl_problems << e.errorString();
                             });
            // Before the main window exists nothing else needs this thread, so a local
            // loop is the simplest way to wait.
            QEventLoop loop;
            QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
            if (!reply->isFinished())
                loop.exec();

            const QVariant status_attr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status_attr.isValid())
                throw Failure(transport_error(*reply, url, ssl_problems));
            const int status = status_attr.toInt();
            const QByteArray location = reply->rawHeader("Location");
            const bool redirect =
                (status == 301 || status == 302 || status == 303 || status == 307 || status == 308)
                && !location.isEmpty();
            if (redirect) {
                if (hop >= MAX_REDIRECTS)
                    throw Failure(QStringLiteral("more than %1 redirects from %2").arg(MAX_REDIRECTS).arg(url.toString()));
                const QUrl next = url.resolved(QUrl::fromEncoded(location));
                check_redirect(url, next);
                if (status == 307 || status == 308) {
                    // The form goes again only to the site it was meant for.
                    if (verb == "POST" && !same_origin(url, next))
                        throw Failure(QStringLiteral("refused to resend the sign-in form to %1").arg(next.toString()));
                } else {
                    verb = "GET";
                    body.clear();
                    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                                 [](const auto &h) {
                                                     return h.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
                                                 }),
                                  headers.end());
                }
                url = next;
                continue;
            }
            if (status < 200 || status > 299) {
                const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
                throw Failure(QStringLiteral("HTTP %1%2 from %3")
                                  .arg(status)
                                  .arg(reason.isEmpty() ? QString() : QLatin1Char(' ') + reason)
                                  .arg(url.toString()));
            }
            return Answer{url, reply->readAll()};
        }
    }

    static bool same_origin(const QUrl &a, const QUrl &b)
    {
        return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
    }

    static void check_redirect(const QUrl &from, const QUrl &to)
    {
        const QString scheme = to.scheme();
        if (!to.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            throw Failure(QStringLiteral("redirect to an unusable address: %1").arg(to.toString()));
        // The session cookie must not travel in the clear after an encrypted start.
        if (from.scheme() == QLatin1String("https") && scheme == QLatin1String("http"))
            throw Failure(QStringLiteral("refused a redirect from HTTPS to %1").arg(to.toString()));
    }

    QString transport_error(const QNetworkReply &reply, const QUrl &url, const QStringList &ssl_problems) const
    {
        QString what = reply.errorString();
        if (reply.error() == QNetworkReply::OperationCanceledError || reply.error() == QNetworkReply::TimeoutError)
            what = QStringLiteral("no answer within %1 s").arg(timeout_ms_ / 1000.0);
        if (!ssl_problems.isEmpty())
            what += QStringLiteral(" (") + ssl_problems.join(QStringLiteral("; ")) + QLatin1Char(')');
        return what + QStringLiteral(" [") + url.toString() + QLatin1Char(']');
    }

    QNetworkAccessManager nam_;
    AttemptJar *jar_ = nullptr; // owned by nam_
    QSslConfiguration ssl_;
    int timeout_ms_;
};

void trace(const QString &message)
{
    core::trace(QStringLiteral("[AUTOLOGIN] ") + message);
}

std::optional<QString> attempt(const QString &base_url, const QList<QSslCertificate> &extra_ca, int timeout_ms)
{
    const std::optional<QVariantMap> saved = credentials::load_credentials();
    const QString email = saved ? saved->value(QStringLiteral("email")).toString() : QString();
    const QString password = saved ? saved->value(QStringLiteral("password")).toString() : QString();
    if (email.isEmpty() || password.isEmpty()) {
        trace(QStringLiteral("no saved credentials"));
        return std::nullopt;
    }

    Client client(extra_ca, timeout_ms);
    const QUrl login_url(base_url + QStringLiteral("/LoginPage.php"));
    const Answer form = client.get(login_url);
    const QString csrf = _find_csrf(QString::fromUtf8(form.body));
    trace(QStringLiteral("csrf found: ") + (csrf.isEmpty() ? QStringLiteral("False") : QStringLiteral("True")));

    const QByteArray body = _form_encode({{QStringLiteral("email"), email},
                                          {QStringLiteral("password"), password},
                                          {QStringLiteral("csrf"), csrf}});
    const Answer signed_in = client.post(login_url, body,
                                         {{"Content-Type", "application/x-www-form-urlencoded"},
                                          {"Referer", login_url.toEncoded()},
                                          {"User-Agent", "Mozilla/5.0"}});
    trace(QStringLiteral("redirected to: ") + signed_in.url.toString());

    if (!client.jar().holds("v5s")) {
        trace(QString::fromUtf8("login failed \u2014 no session cookie"));
        return std::nullopt;
    }
    trace(QStringLiteral("session obtained"));

    const Answer answer = client.get(QUrl(base_url + QStringLiteral("/create_launcher_token.php")));
    const TokenAnswer read = _read_token_answer(answer.body);
    if (read.token) {
        set_launch_token(*read.token);
        trace(QStringLiteral("launch token obtained"));
        return read.token;
    }
    trace(QStringLiteral("token request failed: ") + read.rendered);
    return std::nullopt;
}

} // namespace

std::optional<QString> _silent_login_at(const QString &base_url, const QList<QSslCertificate> &extra_ca,
                                        int timeout_ms)
{
    try {
        return attempt(base_url, extra_ca, timeout_ms);
    } catch (const std::exception &e) {
        trace(QStringLiteral("error: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        trace(QStringLiteral("error: unknown failure"));
    }
    return std::nullopt;
}

void _silent_login()
{
    _silent_login_at(URL());
}

} // namespace window
