// Credential capture and logout in the real web view, storing through the real bridge
// into the real credential store. The page server notes whether the credential file
// existed when each request arrived, which shows the order of storing and submitting.
#include "core/paths.h"
#include "credentials/credentials.h"
#include "page_harness.h"
#include "test_env.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <gtest/gtest.h>

using namespace pagetest;

namespace {

// The listener counts submit events in sessionStorage, which outlives the navigation to the answer
// page where the test reads it. A missing key counts as 0, so one submission gives "1";
// form.submit() called from a script raises no submit event and leaves the count alone.
std::string page(const std::string &body)
{
    return "<!doctype html><html><head><meta charset=\"utf-8\"><script>"
           "document.addEventListener('submit', function () {"
           "  sessionStorage.setItem('site_submits', String(Number(sessionStorage.getItem('site_submits')) + 1));"
           "});"
           "</script></head><body>" +
           body + "</body></html>";
}

const std::string LOGIN_FORM = R"(
<form id="f1" method="post" action="/login-post">
  <input name="email"><input name="password" type="password">
  <input type="hidden" name="csrf" value="tok">
  <button id="go1" type="submit">Log in</button>
</form>)";

// Uses the same field names as LOGIN_FORM, so that its place after the other form is what matters;
// its own action shows which of the two was sent.
const std::string SECOND_FORM = R"(
<form id="f2" method="POST" action="/second-post">
  <input name="email"><input name="password" type="password">
  <button id="go2" type="submit">Subscribe</button>
</form>)";

struct CaptureCase {
    const char *label;
    const char *path;   // the page's path
    std::string body;   // its forms
    const char *form;   // the form the user submits
    const char *action; // where that form posts
    const char *email;
    const char *password;
    bool bridge;
    bool stored;
};

class Capture : public ::testing::TestWithParam<CaptureCase> {
protected:
    // A credential file left by an earlier case would fail the cases that expect nothing stored,
    // and would spoil the check made when the request arrives.
    void SetUp() override { QDir(core::data_dir()).removeRecursively(); }
};

TEST_P(Capture, StoresThePairBeforeSubmittingOrLeavesTheFormAlone)
{
    const CaptureCase &c = GetParam();
    PageServer server;
    server.page(c.path, page(c.body));
    Browser browser(site_of(server), Routing::window_module, c.bridge);
    ASSERT_TRUE(browser.load(server.url(c.path)));
    const QString form = QString("document.getElementById('%1')").arg(c.form);
    // The second name in the selector serves the case whose field is called mail. The values go
    // into single-quoted strings as they are, so a case must not hold quotes or backslashes.
    // click() raises the submit event as a user's click does.
    browser.eval(QString("%1.querySelector('[name=email], [name=mail]').value = '%2';"
                         "%1.querySelector('[name=password]').value = '%3';"
                         "%1.querySelector('button').click(); true")
                     .arg(form, c.email, c.password));
    ASSERT_TRUE(testenv::wait_until([&] { return !server.requests(c.action).empty(); }))
        << "the form was never submitted";
    ASSERT_TRUE(browser.wait_js("document.getElementById('posted')"));
    const auto posts = server.requests(c.action);
    ASSERT_EQ(posts.size(), 1u) << "one submission per click";
    // Form encoding writes a space as +, where percent encoding gives %20: "fresh pw" is sent as
    // fresh+pw and "s3cret!" as s3cret%21. With the empty password this only asks that the field
    // is in the body.
    const QByteArray encoded = QUrl::toPercentEncoding(c.password).replace("%20", "+");
    EXPECT_NE(posts[0].body.find("password=" + encoded.toStdString()), std::string::npos) << posts[0].body;
    // The site's own submit listener heard the user's submission once, stopped or not.
    EXPECT_EQ(browser.eval("sessionStorage.getItem('site_submits')").toString(), "1");

    const auto saved = credentials::load_credentials();
    if (c.stored) {
        // The server took this note when the request arrived; looking at the file now would not
        // tell which came first.
        EXPECT_TRUE(posts[0].credentials_file_existed) << "stored before the form went out";
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->value("email").toString(), c.email);
        EXPECT_EQ(saved->value("password").toString(), c.password);
        EXPECT_TRUE(browser.page()->lines().contains("[CREDS] saved, submitting form"))
            << browser.page()->lines().join("\n").toStdString();
    } else {
        EXPECT_FALSE(saved.has_value());
        EXPECT_FALSE(QFileInfo::exists(core::credentials_file()));
        EXPECT_FALSE(browser.page()->lines().contains("[CREDS] saved, submitting form"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    PageScript, Capture,
    ::testing::Values(CaptureCase{"login_form", "/LoginPage.php", LOGIN_FORM, "f1", "/login-post", "me@example.com",
                                  "s3cret!", true, true},
                      CaptureCase{"registration_form", "/RegisterPage.php", LOGIN_FORM, "f1", "/login-post",
                                  "new@example.com", "fresh pw", true, true},
                      CaptureCase{"empty_password", "/LoginPage.php", LOGIN_FORM, "f1", "/login-post", "me@example.com",
                                  "", true, false},
                      CaptureCase{"email_input_named_otherwise", "/LoginPage.php",
                                  R"(<form id="f1" method="POST" action="/login-post"><input name="mail">
                       <input name="password"><button>go</button></form>)",
                                  "f1", "/login-post", "me@example.com", "pw", true, false},
                      CaptureCase{"second_post_form_untouched", "/LoginPage.php", LOGIN_FORM + SECOND_FORM, "f2",
                                  "/second-post", "news@example.com", "pw", true, false},
                      CaptureCase{"first_post_form_after_a_get_form", "/site/LoginPage.php",
                                  R"(<form id="search" method="get" action="/search"><input name="q"></form>)" +
                                      LOGIN_FORM,
                                  "f1", "/login-post", "me@example.com", "pw", true, true},
                      CaptureCase{"input_named_submit", "/LoginPage.php",
                                  R"(<form id="f1" method="post" action="/login-post"><input name="email">
                       <input name="password"><input type="hidden" name="submit" value="1">
                       <button>go</button></form>)",
                                  "f1", "/login-post", "me@example.com", "pw", true, true},
                      CaptureCase{"not_a_sign_in_page", "/AccountPage.php", LOGIN_FORM, "f1", "/login-post",
                                  "me@example.com", "pw", true, false},
                      CaptureCase{"without_the_bridge", "/LoginPage.php", LOGIN_FORM, "f1", "/login-post",
                                  "me@example.com", "pw", false, false}),
    [](const auto &info) { return std::string(info.param.label); });

struct LogoutCase {
    const char *label;
    // The text of the href attribute; {base} is replaced by the server's address, whose port is
    // known only at run time.
    const char *href;
    const char *lands_on; // the path requested after the click
    bool bridge;
    // Whether the stored pair must be gone by the time the request arrives, and still be gone at
    // the end.
    bool cleared;
};

class Logout : public ::testing::TestWithParam<LogoutCase> {};

TEST_P(Logout, ClearsThenNavigatesOnlyForTheExactLink)
{
    const LogoutCase &c = GetParam();
    QDir(core::data_dir()).removeRecursively();
    PageServer server;
    const QString href = QString(c.href).replace("{base}", server.url());
    server.page("/account/home.php", page("<a id=\"out\" href=\"" + href.toStdString() + "\">Log out</a>"));
    // The target page carries the id posted, so the wait below can tell it from the page with the
    // link.
    server.page(c.lands_on, page("<p id=\"posted\">bye</p>"));
    Browser browser(site_of(server), Routing::window_module, c.bridge);
    // The pair must be there before the click, or the case that expects clearing would pass with
    // nothing to clear.
    credentials::save_credentials("me@example.com", "pw");
    ASSERT_TRUE(browser.load(server.url("/account/home.php")));
    browser.eval("document.getElementById('out').click(); true");
    ASSERT_TRUE(testenv::wait_until([&] { return !server.requests(c.lands_on).empty(); }));
    ASSERT_TRUE(browser.wait_js("document.getElementById('posted')"));
    EXPECT_EQ(browser.win()->url().toString(), server.url(c.lands_on));
    const auto arrived = server.requests(c.lands_on).front();
    EXPECT_EQ(arrived.credentials_file_existed, !c.cleared);
    EXPECT_EQ(QFileInfo::exists(core::credentials_file()), !c.cleared);
}

// Exact refers to the attribute's text: from /account/home.php, logout.php and the full address
// both lead to /account/logout.php, but only the first clears the pair, and only with the bridge.
// /logout.php leads to the root instead and keeps it.
INSTANTIATE_TEST_SUITE_P(
    PageScript, Logout,
    ::testing::Values(LogoutCase{"exact_href", "logout.php", "/account/logout.php", true, true},
                      LogoutCase{"leading_slash", "/logout.php", "/logout.php", true, false},
                      LogoutCase{"full_address", "{base}/account/logout.php", "/account/logout.php", true, false},
                      LogoutCase{"without_the_bridge", "logout.php", "/account/logout.php", false, false}),
    [](const auto &info) { return std::string(info.param.label); });

} // namespace
