#include "shell/silent_login_p.h"

#include "core/trace.h"
#include "credentials/credentials.h"
#include "net/http_client.h"
#include "shell/window.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrl>
#include <stdexcept>

namespace shell {

namespace {

constexpr int MAX_REDIRECTS = 30;

class SystemProxy : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override { return systemProxyForQuery(query); }
};

// The jar of one attempt; the whole jar is searched for the session cookie.
class AttemptJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    bool holds(const QByteArray &name) const
    {
        // allCookies() is protected in QNetworkCookieJar, hence the subclass. Only the name is
        // compared, not domain, path or value.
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
// by hand (net::HttpClient) so that a POST turned GET loses its body and Content-Type but
// keeps the rest.
class Client {
public:
    Client(const QList<QSslCertificate> &extra_ca, int timeout_ms) : http_(options(extra_ca, timeout_ms))
    {
        jar_ = new AttemptJar(&http_.manager());
        http_.manager().setCookieJar(jar_);
        http_.manager().setProxyFactory(new SystemProxy);
    }

    const AttemptJar &jar() const { return *jar_; }

    Answer get(const QUrl &url) { return send({"GET", url, {}, {}}); }

    Answer post(const QUrl &url, const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &headers)
    {
        return send({"POST", url, body, headers});
    }

private:
    static net::Options options(const QList<QSslCertificate> &extra_ca, int timeout_ms)
    {
        net::Options o;
        o.max_redirects = MAX_REDIRECTS;
        // A whole-request bound: one that restarts with every byte lets a site that sends a
        // byte now and then hold the start for ever.
        o.deadline_ms = timeout_ms;
        // Every answer is read whole into memory; a site that never stops must not fill it.
        o.max_body_bytes = detail::SIGN_IN_MAX_BODY_BYTES;
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        if (!extra_ca.isEmpty())
            ssl.addCaCertificates(extra_ca);
        o.ssl = ssl;
        return o;
    }

    Answer send(const net::Request &request)
    {
        QStringList ssl_problems;
        net::HttpClient::Hooks hooks;
        hooks.on_reply = [&ssl_problems](QNetworkReply &reply) {
            ssl_problems.clear();
            QObject::connect(&reply, &QNetworkReply::sslErrors, &reply,
                             [&ssl_problems](const QList<QSslError> &errors) {
                                 for (const QSslError &e : errors)
                                     ssl_problems << e.errorString();
                             });
        };
        // Before the main window exists nothing else needs this thread, so the client's
        // local loop is the simplest way to wait.
        net::Reply reply;
        try {
            reply = http_.send(request, hooks);
        } catch (const net::RedirectRefused &refused) {
            throw Failure(refusal_text(refused));
        } catch (const net::LimitExceeded &exceeded) {
            throw Failure(limit_text(exceeded));
        }
        const QUrl url = reply->url();
        const QVariant status_attr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status_attr.isValid())
            throw Failure(transport_error(*reply, url, ssl_problems));
        const int status = status_attr.toInt();
        if (status < 200 || status > 299) {
            const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
            throw Failure(QStringLiteral("HTTP %1%2 from %3")
                              .arg(status)
                              .arg(reason.isEmpty() ? QString() : QLatin1Char(' ') + reason)
                              .arg(url.toString()));
        }
        // The status came, then the connection failed: part of an answer is no answer.
        if (reply->error() != QNetworkReply::NoError)
            throw Failure(transport_error(*reply, url, ssl_problems));
        return Answer{url, reply->readAll()};
    }

    static QString refusal_text(const net::RedirectRefused &refused)
    {
        using Why = net::RedirectRefused::Why;
        switch (refused.why) {
        case Why::too_many:
            return QStringLiteral("more than %1 redirects from %2").arg(MAX_REDIRECTS).arg(refused.from.toString());
        case Why::unusable_target:
            return QStringLiteral("redirect to an unusable address: %1").arg(refused.to.toString());
        case Why::https_to_http:
            // The session cookie must not travel in the clear after an encrypted start.
            return QStringLiteral("refused a redirect from HTTPS to %1").arg(refused.to.toString());
        case Why::resend_elsewhere:
            // The form goes again only to the site it was meant for.
            return QStringLiteral("refused to resend the sign-in form to %1").arg(refused.to.toString());
        }
        return QString::fromUtf8(refused.what());
    }

    static QString limit_text(const net::LimitExceeded &exceeded)
    {
        const QString where = QStringLiteral(" [") + exceeded.url.toString() + QLatin1Char(']');
        if (exceeded.why == net::LimitExceeded::Why::deadline)
            return QStringLiteral("no complete answer within %1 s").arg(exceeded.limit / 1000.0) + where;
        constexpr qint64 MIB = 1024 * 1024;
        const QString size = exceeded.limit % MIB == 0 ? QStringLiteral("%1 MiB").arg(exceeded.limit / MIB)
                                                       : QStringLiteral("%1 bytes").arg(exceeded.limit);
        return QStringLiteral("answer larger than ") + size + where;
    }

    static QString transport_error(const QNetworkReply &reply, const QUrl &url, const QStringList &ssl_problems)
    {
        QString what = reply.errorString();
        if (!ssl_problems.isEmpty())
            what += QStringLiteral(" (") + ssl_problems.join(QStringLiteral("; ")) + QLatin1Char(')');
        return what + QStringLiteral(" [") + url.toString() + QLatin1Char(']');
    }

    net::HttpClient http_;
    AttemptJar *jar_ = nullptr; // owned by the manager
};

void trace(const QString &message)
{
    core::trace(QStringLiteral("[AUTOLOGIN] ") + message);
}

// Gives none for the expected dead ends (no credentials, no session cookie, no usable token), each
// with its trace line; HTTP and parsing failures leave as exceptions.
std::optional<QString> attempt(const QString &base_url, const QList<QSslCertificate> &extra_ca, int timeout_ms)
{
    const std::optional<QVariantMap> saved = credentials::load_credentials();
    const QString email = saved ? saved->value(QStringLiteral("email")).toString() : QString();
    const QString password = saved ? saved->value(QStringLiteral("password")).toString() : QString();
    // Half a pair counts as none, and this is settled before any request goes out.
    if (email.isEmpty() || password.isEmpty()) {
        trace(QStringLiteral("no saved credentials"));
        return std::nullopt;
    }

    Client client(extra_ca, timeout_ms);
    const QUrl login_url(base_url + QStringLiteral("/LoginPage.php"));
    const Answer form = client.get(login_url);
    // An empty csrf does not stop the attempt: the form is posted with an empty field, and the
    // cookie check below decides.
    const QString csrf = detail::_find_csrf(QString::fromUtf8(form.body));
    trace(QStringLiteral("csrf found: ") + (csrf.isEmpty() ? QStringLiteral("False") : QStringLiteral("True")));

    const QByteArray body = detail::_form_encode(
        {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}, {QStringLiteral("csrf"), csrf}});
    const Answer signed_in = client.post(login_url, body,
                                         {{"Content-Type", "application/x-www-form-urlencoded"},
                                          {"Referer", login_url.toEncoded()},
                                          {"User-Agent", "Mozilla/5.0"}});
    trace(QStringLiteral("redirected to: ") + signed_in.url.toString());

    // Success is judged by the cookie, since a login page that rejects the form can also answer
    // with 200. The token request below depends on this session.
    if (!client.jar().holds("v5s")) {
        trace(QString::fromUtf8("login failed \u2014 no session cookie"));
        return std::nullopt;
    }
    trace(QStringLiteral("session obtained"));

    // Has to go through the same client: its jar supplies the session cookie, and nothing else in
    // this request tells who signed in.
    const Answer answer = client.get(QUrl(base_url + QStringLiteral("/create_launcher_token.php")));
    const detail::TokenAnswer read = detail::_read_token_answer(answer.body);
    if (read.token) {
        set_launch_token(*read.token);
        trace(QStringLiteral("launch token obtained"));
        return read.token;
    }
    trace(QStringLiteral("token request failed: ") + read.rendered);
    return std::nullopt;
}

} // namespace

namespace detail {

std::optional<QString> _silent_login_at(const QString &base_url, const QList<QSslCertificate> &extra_ca, int timeout_ms)
{
    // Failure and the token reader's runtime_error both derive from std::exception, so their text
    // reaches the trace; anything else gets a fixed line. Either way control falls through to the
    // empty result.
    try {
        return attempt(base_url, extra_ca, timeout_ms);
    } catch (const std::exception &e) {
        trace(QStringLiteral("error: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        trace(QStringLiteral("error: unknown failure"));
    }
    return std::nullopt;
}

} // namespace detail

void _silent_login()
{
    // The returned token can be dropped: attempt() has already stored it with set_launch_token.
    detail::_silent_login_at(URL());
}

} // namespace shell
