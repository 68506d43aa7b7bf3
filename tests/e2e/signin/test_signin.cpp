// With credentials saved by the store, the real launcher signs in to the development site
// before its window opens and starts on launcher_auth, never on the login form.
#include "credentials/credentials.h"
#include "devsite.h"
#include "launcher_process.h"
#include "settings.h"
#include "test_env.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

const QUrl SITE_URL(QString::fromUtf8(settings::SITE_URL));

QStringList lines_with(const QString &output, const QString &prefix)
{
    QStringList out;
    for (const QString &line : output.split('\n'))
        if (line.startsWith(prefix))
            out << line.trimmed();
    return out;
}

} // namespace

TEST(SignIn, TheLauncherOpensOnTheSiteAlreadySignedIn)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs a display (xvfb-run)";
    const QUrl &site_url = SITE_URL;
    devsite::DevSite site;
    ASSERT_TRUE(site.start(site_url.port())) << "the site's port is taken";
    credentials::save_credentials(QString::fromStdString(site.demo_email()),
                                  QString::fromStdString(site.demo_password()));

    QTemporaryDir runtime;
    testenv::LauncherProcess launcher(testenv::home(), runtime.path());
    launcher.start();
    ASSERT_TRUE(launcher.wait_for_output("[LAUNCHER] page loaded:", std::chrono::seconds(60)))
        << launcher.output().toStdString();
    // launcher_auth moves the web view on to the home page, signed in.
    EXPECT_TRUE(
        launcher.wait_for_output("[LAUNCHER] page loaded: " + site_url.toString() + "/\n", std::chrono::seconds(20)))
        << launcher.output().toStdString();
    const QString output = launcher.output();
    launcher.kill();

    EXPECT_EQ(lines_with(output, "[AUTOLOGIN]"),
              (QStringList{"[AUTOLOGIN] csrf found: True", "[AUTOLOGIN] redirected to: " + site_url.toString() + "/",
                           "[AUTOLOGIN] session obtained", "[AUTOLOGIN] launch token obtained"}))
        << output.toStdString();
    // The first page is launcher_auth, its token masked in the page-loaded line.
    const QStringList loaded = lines_with(output, "[LAUNCHER] page loaded:");
    ASSERT_FALSE(loaded.isEmpty());
    const QString masked_auth = "[LAUNCHER] page loaded: " + site_url.toString() + "/launcher_auth.php?token=***";
    EXPECT_EQ(loaded.first(), masked_auth) << output.toStdString();

    // The token went to launcher_auth and nowhere into the output.
    const auto auth = site.last_request("/launcher_auth.php");
    ASSERT_TRUE(auth.has_value());
    EXPECT_EQ(auth->count, 1);
    const QString query = QString::fromStdString(auth->query);
    ASSERT_TRUE(query.startsWith("token=")) << auth->query;
    const QString token = query.mid(6);
    EXPECT_GE(token.size(), 16);
    EXPECT_FALSE(output.contains(token)) << "the launch token reached the output";
    EXPECT_EQ(site.tokens_issued(), 1);

    // The web view came to the home page with the session that launcher_auth opened; the
    // login form was fetched and posted once, by the sign-in client only.
    const auto home = site.last_request("/");
    ASSERT_TRUE(home.has_value());
    EXPECT_NE(home->cookie.find("v5s="), std::string::npos) << home->cookie;
    EXPECT_NE(home->user_agent, "Mozilla/5.0") << "the last home page request was not the web view's";
    EXPECT_EQ(site.sessions_open(), 2);
    const auto login = site.last_request("/LoginPage.php");
    ASSERT_TRUE(login.has_value());
    EXPECT_EQ(login->count, 2);
    EXPECT_EQ(login->method, "POST");
}

TEST(SignIn, WithoutCredentialsTheLauncherOpensOnTheSiteSignedOut)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs a display (xvfb-run)";
    devsite::DevSite site;
    ASSERT_TRUE(site.start(SITE_URL.port())) << "the site's port is taken";
    credentials::clear_credentials();

    QTemporaryDir runtime;
    testenv::LauncherProcess launcher(testenv::home(), runtime.path());
    launcher.start();
    ASSERT_TRUE(launcher.wait_for_output("[LAUNCHER] page loaded:", std::chrono::seconds(60)))
        << launcher.output().toStdString();
    const QString output = launcher.output();
    launcher.kill();

    EXPECT_EQ(lines_with(output, "[AUTOLOGIN]"), QStringList{"[AUTOLOGIN] no saved credentials"});
    EXPECT_EQ(lines_with(output, "[LAUNCHER] page loaded:").value(0),
              "[LAUNCHER] page loaded: " + SITE_URL.toString() + "/");
    EXPECT_FALSE(site.last_request("/LoginPage.php").has_value());
    EXPECT_FALSE(site.last_request("/launcher_auth.php").has_value());
    EXPECT_EQ(site.tokens_issued(), 0);
    const auto home = site.last_request("/");
    ASSERT_TRUE(home.has_value());
    EXPECT_EQ(home->cookie.find("v5s="), std::string::npos) << home->cookie;
}
