// The launcher's main window, as build_window makes it, on the development site at the
// built-in URL: page script, bridge, sign-in capture feeding the next silent sign-in,
// logout, and the download notice from another thread.
#include "core/paths.h"
#include "credentials/credentials.h"
#include "devsite.h"
#include "page_harness.h"
#include "shell/download_notice.h"
#include "shell/silent_login.h"
#include "shell/window.h"
#include "test_env.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <thread>

using namespace pagetest;

namespace {

class OnSite : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir(core::data_dir()).removeRecursively();
        ASSERT_TRUE(site.start(8470)) << "the built-in site port 8470 is taken";
        win = window::build_window();
        win->show();
        ASSERT_TRUE(wait_js("document.getElementById('v5-launcher-bar')"));
    }
    void TearDown() override
    {
        delete win;
        site.stop();
    }

    QVariant eval(const QString &js)
    {
        QVariant result;
        bool done = false;
        win->page()->runJavaScript(js, [&](const QVariant &v) {
            result = v;
            done = true;
        });
        testenv::wait_until([&] { return done; });
        return result;
    }
    bool wait_js(const QString &expr)
    {
        return testenv::wait_until([&] { return eval("!!(" + expr + ")").toBool(); });
    }
    // Loads a site page and waits until its page script has run.
    bool open(const QString &path)
    {
        eval("window.__t_old_page = true");
        win->load_url(window::URL() + path);
        return wait_js("!window.__t_old_page && location.pathname === '" + path +
                       "' && document.getElementById('v5-launcher-bar')");
    }

    devsite::DevSite site;
    window::MainWindow *win = nullptr;
};

TEST_F(OnSite, ChromeAndBridgeOnTheSitesPages)
{
    for (const char *id : {"v5-launcher-bar", "v5-shield", "v5-dl-panel", "v5-dl-badge"})
        EXPECT_TRUE(eval(QString("!!document.getElementById('%1')").arg(id)).toBool()) << id;
    EXPECT_EQ(eval("document.getElementById('v5-shield').style.zIndex").toString(), "2147483647");
    EXPECT_EQ(eval("typeof window.__v5_host").toString(), "object");

    // The next page: the navigation shield, and the marker cookie goes to the site.
    ASSERT_TRUE(open("/ServicesPage.php"));
    const auto seen = site.last_request("/ServicesPage.php");
    ASSERT_TRUE(seen.has_value());
    EXPECT_NE(seen->cookie.find("v5launcher=1"), std::string::npos) << seen->cookie;
    EXPECT_NE(eval("sessionStorage.getItem('v5_booted')").toString(), QString());
}

TEST_F(OnSite, SignInThroughTheSiteStoresThePairForTheNextSilentSignIn)
{
    ASSERT_TRUE(open("/LoginPage.php"));
    const QString email = QString::fromStdString(site.demo_email());
    const QString password = QString::fromStdString(site.demo_password());
    eval(QString("var f = document.querySelector('form.account');"
                 "f.querySelector('[name=email]').value = '%1';"
                 "f.querySelector('[name=password]').value = '%2';"
                 "f.querySelector('button').click(); true")
             .arg(email, password));
    ASSERT_TRUE(testenv::wait_until([&] { return site.sessions_open() > 0; })) << "the site never signed us in";
    const auto saved = credentials::load_credentials();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->value("email").toString(), email);
    EXPECT_EQ(saved->value("password").toString(), password);

    // The next start signs in silently with the stored pair.
    const int tokens_before = site.tokens_issued();
    window::_silent_login();
    EXPECT_TRUE(window::launch_token().has_value());
    EXPECT_EQ(site.tokens_issued(), tokens_before + 1);

    // Logging out through the site's link clears the pair.
    ASSERT_TRUE(open("/"));
    ASSERT_TRUE(eval("!!document.querySelector('a[href=\"logout.php\"]')").toBool());
    eval("document.querySelector('a[href=\"logout.php\"]').click(); true");
    EXPECT_TRUE(testenv::wait_until([&] { return site.last_request("/logout.php").has_value(); }));
    EXPECT_FALSE(QFileInfo::exists(core::credentials_file()));
}

TEST_F(OnSite, DownloadNoticeFromAnotherThreadListsTheFile)
{
    std::thread([] { window::send_download_notice("it's done.mp4", 2048, "/home/u/Documents/Vorlan5/Downloads/it's done.mp4"); })
        .join();
    ASSERT_TRUE(wait_js("window.__v5_downloads.length === 1"));
    EXPECT_EQ(eval("__v5_downloads[0].name").toString(), "it's done.mp4");
    EXPECT_EQ(eval("__v5_downloads[0].path").toString(), "/home/u/Documents/Vorlan5/Downloads/it's done.mp4");
    EXPECT_EQ(eval("document.getElementById('v5-dl-badge').textContent").toString(), "1");
}

} // namespace
