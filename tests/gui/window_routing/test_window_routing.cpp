// The main window in the real web view against the development site at the built-in URL:
// tool pages turn into the services page and open a converter; only site pages get the
// page script.
#include "site_window.h"
#include "test_env.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class WindowRouting : public ::testing::Test, protected testenv::SiteWindow {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(open_window());
        ASSERT_TRUE(testenv::wait_until([&] { return out.text().contains(loaded_line(shell::URL() + "/")); }))
            << out.text().toStdString();
    }
    void TearDown() override
    {
        close_window();
        out.restore_and_show_on_failure();
    }

    testenv::CapturedStdout out;
};

} // namespace

TEST_F(WindowRouting, ToolPageEndsOnTheServicesPageAndOpensItsConverterLater)
{
    struct Case {
        const char *path;
        const char *type;
    } cases[] = {{"/ClipMorph.php", "video"}, {"/ClipShrink.php", "compress"}};

    for (const auto &c : cases) {
        const QString intercept = QStringLiteral("[LAUNCHER] intercepting ") + c.type;
        const QString opened = QStringLiteral("[CONVERT] open_converter(%1)").arg(c.type);
        const int before = out.text().count(intercept);
        win->load_url(shell::URL() + c.path);

        QElapsedTimer since_intercept;
        ASSERT_TRUE(testenv::wait_until([&] { return out.text().count(intercept) > before; })) << c.path;
        since_intercept.start();
        ASSERT_TRUE(testenv::wait_until([&] { return out.text().contains(opened); })) << out.text().toStdString();
        // The converter opens only after its 0.2 s delay (a lower bound: noise only adds).
        EXPECT_GE(since_intercept.elapsed(), 150) << c.path;

        ASSERT_TRUE(testenv::wait_until([&] { return win->current_url() == shell::URL() + "/ServicesPage.php"; }))
            << win->current_url().toStdString();
        // The address changes when the navigation commits; the load finishes a little later.
        const QString services_loaded = loaded_line(shell::URL() + "/ServicesPage.php");
        EXPECT_TRUE(testenv::wait_until([&] { return out.text().count(services_loaded) == (&c - cases) + 1; }));
        // Drop the converter line so the next case waits for its own.
        EXPECT_EQ(out.text().count(opened), 1);
    }
    EXPECT_EQ(site.last_request("/ClipMorph.php").value_or(devsite::RequestRecord{}).count, 1);
}

TEST_F(WindowRouting, OnlySitePagesReceiveThePageScript)
{
    // The site page was routed through _on_loaded and carries the page script's mark.
    ASSERT_TRUE(testenv::wait_until([&] { return evaluate("window.__v5 === true").toBool(); }));
    EXPECT_FALSE(evaluate("document.getElementById('v5-launcher-bar') === null").toBool());

    // Same server program, other host name: not the site.
    devsite::DevSite other;
    ASSERT_TRUE(other.start(0));
    const QString foreign = QStringLiteral("http://localhost:%1/").arg(other.port());
    win->load_url(foreign);
    ASSERT_TRUE(testenv::wait_until([&] { return out.text().contains(loaded_line(foreign)); }));
    // Give a wrongly evaluated script every chance to arrive before looking.
    QTest::qWait(500);
    EXPECT_EQ(evaluate("typeof window.__v5").toString(), "undefined");
    EXPECT_TRUE(evaluate("document.getElementById('v5-launcher-bar') === null").toBool());
    EXPECT_EQ(evaluate("typeof window.__v5_host").toString(), "undefined");
    other.stop();
}

// With a launch token the first request is launcher_auth, the token in its query exactly as
// the site gave it: characters that an encoding of the query would change arrive as they are.
TEST(WindowStart, TheLaunchTokenReachesLauncherAuthAsGiven)
{
    testenv::CapturedStdout out;
    testenv::SiteWindow sw;
    devsite::DevSite &site = sw.site;
    const QString token = QStringLiteral("Ab9-._~+/=!$()*,;:@?");
    shell::set_launch_token(token);
    ASSERT_TRUE(sw.open_window());
    ASSERT_TRUE(testenv::wait_until([&] { return site.last_request("/launcher_auth.php").has_value(); }));
    EXPECT_EQ(QString::fromStdString(site.last_request("/launcher_auth.php")->query), "token=" + token);
    EXPECT_EQ(site.last_request("/launcher_auth.php")->count, 1);
    // The site does not know this token and sends the view on to its login page.
    EXPECT_TRUE(testenv::wait_until([&] { return out.text().contains(testenv::SiteWindow::loaded_line("")); }));
    EXPECT_FALSE(out.text().contains(token)) << out.text().toStdString();
    sw.close_window();
    out.restore_and_show_on_failure();
}
