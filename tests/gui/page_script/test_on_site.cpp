// The launcher's main window, as build_window makes it, on the development site at the
// built-in URL: page script, bridge, sign-in capture feeding the next silent sign-in,
// logout, and the download notice from another thread.
#include "core/paths.h"
#include "credentials/credentials.h"
#include "shell/download_notice.h"
#include "shell/silent_login.h"
#include "site_window.h"
#include "test_env.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <thread>

namespace {

class OnSite : public ::testing::Test, protected testenv::SiteWindow {
protected:
    void SetUp() override
    {
        QDir(core::data_dir()).removeRecursively();
        ASSERT_TRUE(open_window());
        ASSERT_TRUE(wait_js("document.getElementById('v5-launcher-bar')"));
    }
    void TearDown() override { close_window(); }

    // Loads a site page and waits until its page script has run.
    bool open(const QString &path)
    {
        evaluate("window.__t_old_page = true");
        win->load_url(shell::URL() + path);
        return wait_js("!window.__t_old_page && location.pathname === '" + path +
                       "' && document.getElementById('v5-launcher-bar')");
    }
};

TEST_F(OnSite, ChromeAndBridgeOnTheSitesPages)
{
    for (const char *id : {"v5-launcher-bar", "v5-shield", "v5-dl-panel", "v5-dl-badge"})
        EXPECT_TRUE(evaluate(QString("!!document.getElementById('%1')").arg(id)).toBool()) << id;
    EXPECT_EQ(evaluate("document.getElementById('v5-shield').style.zIndex").toString(), "2147483647");
    EXPECT_EQ(evaluate("typeof window.__v5_host").toString(), "object");

    // The next page: the navigation shield, and the marker cookie goes to the site.
    ASSERT_TRUE(open("/ServicesPage.php"));
    const auto seen = site.last_request("/ServicesPage.php");
    ASSERT_TRUE(seen.has_value());
    EXPECT_NE(seen->cookie.find("v5launcher=1"), std::string::npos) << seen->cookie;
    EXPECT_NE(evaluate("sessionStorage.getItem('v5_booted')").toString(), QString());
}

TEST_F(OnSite, SignInThroughTheSiteStoresThePairForTheNextSilentSignIn)
{
    ASSERT_TRUE(open("/LoginPage.php"));
    const QString email = QString::fromStdString(site.demo_email());
    const QString password = QString::fromStdString(site.demo_password());
    evaluate(QString("var f = document.querySelector('form.account');"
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
    shell::_silent_login();
    EXPECT_TRUE(shell::launch_token().has_value());
    EXPECT_EQ(site.tokens_issued(), tokens_before + 1);

    // Logging out through the site's link clears the pair.
    ASSERT_TRUE(open("/"));
    ASSERT_TRUE(evaluate("!!document.querySelector('a[href=\"logout.php\"]')").toBool());
    evaluate("document.querySelector('a[href=\"logout.php\"]').click(); true");
    EXPECT_TRUE(testenv::wait_until([&] { return site.last_request("/logout.php").has_value(); }));
    EXPECT_FALSE(QFileInfo::exists(core::credentials_file()));
}

TEST_F(OnSite, DownloadNoticeFromAnotherThreadListsTheFile)
{
    std::thread([] {
        shell::send_download_notice("it's done.mp4", 2048, "/home/u/Documents/Vorlan5/Downloads/it's done.mp4");
    }).join();
    ASSERT_TRUE(wait_js("window.__v5_downloads.length === 1"));
    EXPECT_EQ(evaluate("__v5_downloads[0].name").toString(), "it's done.mp4");
    EXPECT_EQ(evaluate("__v5_downloads[0].path").toString(), "/home/u/Documents/Vorlan5/Downloads/it's done.mp4");
    EXPECT_EQ(evaluate("document.getElementById('v5-dl-badge').textContent").toString(), "1");
}

} // namespace
