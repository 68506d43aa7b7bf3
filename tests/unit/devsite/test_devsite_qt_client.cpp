// The sign-in as the launcher's own client makes it: QNetworkAccessManager with a fresh cookie
// jar, redirects followed, over HTTPS with a CA the test makes.
#include "devsite.h"
#include "test_certs.h"
#include "test_env.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

// Runs the whole sign-in twice, once over plain HTTP (parameter false) and once over TLS (true).
// The requests of one test share `nam` and so its cookie jar: what one reply sets goes out with
// the next request. Members are destroyed in reverse order, so the client goes before the server,
// and the server before the folder that holds its certificate.
class QtClientFlow : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        devsite::Options options;
        if (GetParam()) {
            // A fatal failure in SetUp keeps the test body from running, so the body can count on
            // a started site.
            ASSERT_TRUE(testcerts::make_ca_and_server(dir.path().toStdString(), certs));
            options.cert_file = certs.server_cert;
            options.key_file = certs.server_key;
        }
        site = std::make_unique<devsite::DevSite>(options);
        ASSERT_TRUE(site->start(testenv::free_port()));
        base = QString::fromStdString(site->base_url());
        nam.setCookieJar(new QNetworkCookieJar(&nam));
        // Follows redirects from HTTP to HTTP or HTTPS and from HTTPS to HTTPS, but refuses one
        // from HTTPS down to HTTP, which would end the reply with an error.
        nam.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }

    // Takes a path with its leading slash, as `base` has none at its end. Over HTTPS the CA list
    // is replaced, not extended, so a server certificate signed by any other CA fails the
    // handshake.
    QNetworkRequest request(const QString &path)
    {
        QNetworkRequest req{QUrl(base + path)};
        if (GetParam()) {
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            ssl.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(certs.ca_cert)));
            req.setSslConfiguration(ssl);
        }
        return req;
    }

    // Waits for the reply; gives its body, with `final_url` and `status` of the last hop.
    QByteArray finish(QNetworkReply *reply, QUrl *final_url = nullptr, int *status = nullptr)
    {
        // These are EXPECT checks because ASSERT needs a function that returns void; a failed
        // reply still gives its body to the caller.
        EXPECT_TRUE(testenv::wait_until([reply] { return reply->isFinished(); }));
        EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
        if (final_url)
            *final_url = reply->url();
        if (status)
            *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        return body;
    }

    // The jar matches the cookies against the URL, so a cookie marked Secure is found here just
    // when `base` is an https address.
    bool jar_has_session() const
    {
        for (const QNetworkCookie &c : nam.cookieJar()->cookiesForUrl(QUrl(base + "/")))
            if (c.name() == "v5s")
                return true;
        return false;
    }

    QTemporaryDir dir;
    testcerts::Files certs;
    std::unique_ptr<devsite::DevSite> site;
    QString base;
    QNetworkAccessManager nam;
};

TEST_P(QtClientFlow, SignInTokenAndWebViewAuth)
{
    const QString page = QString::fromUtf8(finish(nam.get(request("/LoginPage.php"))));
    // Accepts either kind of quote, and other attributes between name and value. Without a match
    // captured(1) is empty, so the check below covers a missing field and an empty one.
    const QRegularExpression csrf_re(R"re(name=["']csrf["'][^>]*value=["']([^"']+)["'])re");
    const QString csrf = csrf_re.match(page).captured(1);
    ASSERT_FALSE(csrf.isEmpty());
    EXPECT_FALSE(jar_has_session());

    QUrlQuery form;
    form.addQueryItem("email", QString::fromStdString(site->demo_email()));
    form.addQueryItem("password", QString::fromStdString(site->demo_password()));
    form.addQueryItem("csrf", csrf);
    QNetworkRequest post = request("/LoginPage.php");
    post.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    post.setRawHeader("Referer", (base + "/LoginPage.php").toUtf8());
    post.setRawHeader("User-Agent", "Mozilla/5.0");
    QUrl final_url;
    int status = 0;
    const QByteArray home = finish(nam.post(post, form.toString(QUrl::FullyEncoded).toUtf8()), &final_url, &status);
    EXPECT_EQ(final_url, QUrl(base + "/"));
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(home.contains("id=\"v5-dev-signed-in\""));
    ASSERT_TRUE(jar_has_session());
    // The redirect after the POST arrived as a plain GET.
    auto home_seen = site->last_request("/");
    ASSERT_TRUE(home_seen);
    EXPECT_EQ(home_seen->method, "GET");
    EXPECT_TRUE(home_seen->body.empty());

    const QJsonObject answer = QJsonDocument::fromJson(finish(nam.get(request("/create_launcher_token.php")))).object();
    const QString token = answer.value("token").toString();
    ASSERT_FALSE(token.isEmpty());

    // The web view starts with none of these cookies.
    QNetworkAccessManager view;
    view.setCookieJar(new QNetworkCookieJar(&view));
    view.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    const QByteArray view_home = finish(view.get(request("/launcher_auth.php?token=" + token)), &final_url, &status);
    // The address still carries the token, so the page came as the direct answer and not through a
    // redirect.
    EXPECT_EQ(final_url, QUrl(base + "/launcher_auth.php?token=" + token));
    // The e-mail stands right behind the marker, which shows that the token alone signed in this
    // account.
    EXPECT_TRUE(view_home.contains("id=\"v5-dev-signed-in\">" + QByteArray::fromStdString(site->demo_email())));
}

INSTANTIATE_TEST_SUITE_P(Transport, QtClientFlow, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Https" : "Http"; });

} // namespace
