// Links that ask for a new window: the address goes to the platform's open-URL call (its
// test hook here), never into a launcher window; only http and https go out.
#include "desktop_fixture.h"
#include "platform/platform.h"
#include "shell/browser.h"

#include <mutex>

namespace {

class NewWindow : public desktop::DesktopWindow {
protected:
    void SetUp() override
    {
        platform::set_open_url_hook([this](const std::string &url) {
            std::lock_guard<std::mutex> hold(lock_);
            opened_.push_back(QString::fromStdString(url));
            return true;
        });
        DesktopWindow::SetUp();
    }
    void TearDown() override
    {
        platform::set_open_url_hook({});
        DesktopWindow::TearDown();
    }
    QStringList opened()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return opened_;
    }

    std::mutex lock_;
    QStringList opened_;
};

} // namespace

TEST_F(NewWindow, BlankTargetAndWindowOpenGoToTheBrowser)
{
    open_page("/desktop/links.php");
    const struct {
        const char *element, *url;
    } cases[] = {
        {"v5-dev-blank", "http://127.0.0.1:9/desktop/outside?via=blank"},
        {"v5-dev-open", "https://127.0.0.1:9/desktop/outside?via=open"},
    };
    for (const auto &c : cases) {
        const int before = opened().size();
        evaluate(QStringLiteral("document.getElementById('%1').click()").arg(c.element));
        ASSERT_TRUE(testenv::wait_until([&] { return opened().size() > before; })) << c.element;
        EXPECT_EQ(opened().last(), c.url);
        EXPECT_TRUE(out.text().contains(QStringLiteral("[LAUNCHER] new window opened in the browser: ") + c.url));
    }
    // The page stays where it was and no second window appeared.
    EXPECT_EQ(win->current_url(), shell::URL() + "/desktop/links.php");
    EXPECT_EQ(other_visible_windows(), 0);
    EXPECT_EQ(opened().size(), 2);
}

TEST_F(NewWindow, OtherSchemesAreRefused)
{
    open_page("/desktop/links.php");
    // From the page: neither a file: window.open nor a javascript: link reaches the browser.
    evaluate("document.getElementById('v5-dev-open-file').click()");
    evaluate("document.getElementById('v5-dev-blank-js').click()");
    // Something that did get through would have arrived by now (the cases above take ms).
    QTest::qWait(1500);
    EXPECT_TRUE(opened().isEmpty()) << opened().join(", ").toStdString();
    EXPECT_EQ(other_visible_windows(), 0);
    EXPECT_EQ(win->current_url(), shell::URL() + "/desktop/links.php");

    // The same addresses handed over directly: refused, traced, never at the hook.
    for (const char *url : {"file:///etc/hostname", "javascript:alert(1)", "ftp://127.0.0.1/x", "data:text/html,x"}) {
        EXPECT_FALSE(shell::open_in_browser(QUrl(url))) << url;
        EXPECT_TRUE(out.text().contains(QStringLiteral("[LAUNCHER] new window refused: ") + url)) << url;
    }
    // The seam refuses on its own too, whatever its caller checked.
    for (const char *url : {"file:///etc/hostname", "javascript:alert(1)", "http://", "http://a b", "--help",
                            "http://x\n--y", "HTTPS:"}) {
        EXPECT_FALSE(platform::open_url(url)) << url;
    }
    EXPECT_TRUE(opened().isEmpty()) << opened().join(", ").toStdString();
    EXPECT_TRUE(platform::open_url("HTTP://127.0.0.1:9/upper"));
    EXPECT_EQ(opened(), QStringList{"HTTP://127.0.0.1:9/upper"});
}
