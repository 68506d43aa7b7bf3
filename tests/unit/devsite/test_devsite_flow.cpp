// The development site's sign-in, token and logout flow, driven over real HTTP.
#include "devsite.h"
#include "site_client.h"
#include "test_env.h"

#include <gtest/gtest.h>

using sitetest::Browser;

namespace {

// Each test gets its own site on a free port, so token and session counts start from zero and no
// account or cookie carries over between tests.
class SiteFlow : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so tests can rely on a running
    // site.
    void SetUp() override { ASSERT_TRUE(site.start(testenv::free_port())); }

    // Each call gives an empty jar, so one test can play several unrelated visitors.
    Browser browser() { return Browser("127.0.0.1", site.port()); }

    // Signs the demo account in and returns a launch token.
    std::string demo_token(Browser &b)
    {
        // The checks are EXPECT because ASSERT returns without a value and cannot be used in a
        // function that returns a string. Callers see a failure as an empty token.
        auto res = b.sign_in(site.demo_email(), site.demo_password());
        EXPECT_TRUE(res);
        EXPECT_TRUE(b.has("v5s"));
        auto token = b.get("/create_launcher_token.php");
        EXPECT_TRUE(token);
        std::smatch m;
        static const std::regex TOKEN(R"re(^\{"token": "([A-Za-z0-9_-]+)"\}$)re");
        // The result is tested before its body is read. The match points into that body, so str()
        // copies the token out before the response goes away.
        return token && std::regex_match(token->body, m, TOKEN) ? m[1].str() : std::string();
    }

    // A launch request the site does not take, from a fresh browser: back to the login
    // page, no session started.
    void expect_sent_to_login(const std::string &query)
    {
        // The empty jar matters: the absence of v5s afterwards then shows that this request
        // started no session.
        Browser b = browser();
        auto res = b.get("/launcher_auth.php" + query);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 303);
        EXPECT_EQ(res->get_header_value("Location"), "/LoginPage.php");
        EXPECT_FALSE(b.has("v5s"));
    }

    devsite::DevSite site;
};

// The same browser loads the form twice. The second request returns the v5pre cookie from the
// first, and the csrf value must still change.
TEST_F(SiteFlow, LoginFormCarriesFreshCsrfTiedToVisitorCookie)
{
    Browser b = browser();
    auto first = b.get("/LoginPage.php");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_NE(first->body.find("method=\"POST\""), std::string::npos);
    EXPECT_NE(first->body.find("name=\"email\""), std::string::npos);
    EXPECT_NE(first->body.find("name=\"password\""), std::string::npos);
    const std::string csrf1 = sitetest::csrf_of(first->body);
    EXPECT_FALSE(csrf1.empty());
    EXPECT_TRUE(b.has("v5pre"));
    // The form page must not look signed in to a client that tests for "v5s".
    EXPECT_FALSE(b.has("v5s"));

    auto second = b.get("/LoginPage.php");
    ASSERT_TRUE(second);
    EXPECT_NE(sitetest::csrf_of(second->body), csrf1);
}

// Follows the whole path: password sign-in, signed-in home page, launch token, then a second
// browser that gets its own session from the token alone.
TEST_F(SiteFlow, SignInTokenAndLauncherAuth)
{
    Browser launcher = browser();
    auto login = launcher.sign_in(site.demo_email(), site.demo_password());
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 303);
    EXPECT_EQ(login->get_header_value("Location"), "/");
    ASSERT_TRUE(launcher.has("v5s"));
    // The full Set-Cookie line is needed here, since the jar itself keeps just the value and drops
    // the attributes.
    EXPECT_NE(launcher.set_cookie_lines["v5s"].find("HttpOnly"), std::string::npos);
    EXPECT_NE(launcher.set_cookie_lines["v5s"].find("Path=/"), std::string::npos);

    // sign_in makes a GET and then a POST to this path, so the last recorded request must be the
    // POST.
    auto seen = site.last_request("/LoginPage.php");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->method, "POST");
    EXPECT_EQ(seen->content_type, "application/x-www-form-urlencoded");
    // The recorded body is still encoded, so '@' shows as %40.
    EXPECT_NE(seen->body.find("email=demo%40vorlan5.test"), std::string::npos);

    auto home = launcher.get("/");
    ASSERT_TRUE(home);
    EXPECT_NE(home->body.find("<span id=\"v5-dev-signed-in\">" + site.demo_email() + "</span>"), std::string::npos);
    EXPECT_NE(home->body.find("<a href=\"logout.php\">"), std::string::npos);

    auto token_page = launcher.get("/create_launcher_token.php");
    ASSERT_TRUE(token_page);
    EXPECT_EQ(token_page->status, 200);
    EXPECT_EQ(token_page->get_header_value("Content-Type"), "application/json");
    std::smatch m;
    // Stricter than demo_token: the token must have at least 20 characters from the URL-safe
    // alphabet, so it can go into the query below without escaping.
    ASSERT_TRUE(std::regex_match(token_page->body, m, std::regex(R"re(^\{"token": "([A-Za-z0-9_-]{20,})"\}$)re")))
        << token_page->body;
    const std::string token = m[1].str();
    EXPECT_EQ(site.tokens_issued(), 1);

    // The web view has none of the launcher's cookies: the token alone signs it in.
    Browser view = browser();
    // The answer is a 200 page that moves on by script, not a redirect, so the session cookie
    // arrives with the page itself.
    auto auth = view.get("/launcher_auth.php?token=" + token);
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->status, 200);
    EXPECT_NE(auth->body.find("id=\"v5-dev-signed-in\""), std::string::npos);
    EXPECT_NE(auth->body.find("location.replace('/')"), std::string::npos);
    ASSERT_TRUE(view.has("v5s"));
    // Different values show that the token opened a session of its own instead of sharing the
    // launcher's.
    EXPECT_NE(view.cookies["v5s"], launcher.cookies["v5s"]);
    auto view_home = view.get("/");
    ASSERT_TRUE(view_home);
    EXPECT_NE(view_home->body.find("id=\"v5-dev-signed-in\""), std::string::npos);

    // One use only.
    SCOPED_TRACE("the token once more");
    // The view has already spent this token, so a third browser must be sent to the login page.
    expect_sent_to_login("?token=" + token);
}

// The second request uses the same session, so a new token does not need a new sign-in. The count
// of 2 shows that both were really issued.
TEST_F(SiteFlow, EachTokenRequestGivesANewToken)
{
    Browser b = browser();
    const std::string t1 = demo_token(b);
    auto res = b.get("/create_launcher_token.php");
    ASSERT_TRUE(res);
    EXPECT_FALSE(t1.empty());
    EXPECT_EQ(res->body.find(t1), std::string::npos);
    EXPECT_EQ(site.tokens_issued(), 2);
}

// Each case sends the right email and password, so the 403 can come only from the csrf check. The
// flags say what is wrong with the csrf or its cookie.
TEST_F(SiteFlow, BadCsrfIsRefused)
{
    struct Case {
        const char *name;
        bool keep_visitor_cookie;
        bool send_csrf;
        bool tamper;
    };
    const Case cases[] = {
        {"wrong value", true, true, true},
        {"missing csrf", true, false, false},
        {"csrf without its visitor cookie", false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Browser b = browser();
        auto form = b.get("/LoginPage.php");
        ASSERT_TRUE(form);
        std::string csrf = sitetest::csrf_of(form->body);
        // Changes one character and keeps the length and alphabet: "x7" becomes "A7", and "A7"
        // becomes "B7".
        if (c.tamper)
            csrf[0] = csrf[0] == 'A' ? 'B' : 'A';
        // Without v5pre in the jar, the POST carries a genuine csrf value that no cookie ties to
        // this visitor.
        if (!c.keep_visitor_cookie)
            b.cookies.erase("v5pre");
        std::map<std::string, std::string> fields = {{"email", site.demo_email()}, {"password", site.demo_password()}};
        if (c.send_csrf)
            fields["csrf"] = csrf;
        auto res = b.post_form("/LoginPage.php", fields);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 403);
        EXPECT_FALSE(b.has("v5s"));
    }
    // Checked on the server after all three cases, so a session opened without sending a cookie
    // would show as well.
    EXPECT_EQ(site.sessions_open(), 0);
}

// Posts the same fields twice from one browser. The first post uses up the csrf value, so the
// second gets 403 although the account is right.
TEST_F(SiteFlow, CsrfValueWorksOnce)
{
    Browser b = browser();
    auto form = b.get("/LoginPage.php");
    ASSERT_TRUE(form);
    const std::string csrf = sitetest::csrf_of(form->body);
    std::map<std::string, std::string> fields = {
        {"email", site.demo_email()}, {"password", site.demo_password()}, {"csrf", csrf}};
    auto first = b.post_form("/LoginPage.php", fields);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 303);
    // Dropping the session from the first post lets the last check show whether the replay opened
    // a new one.
    b.cookies.erase("v5s");
    auto replay = b.post_form("/LoginPage.php", fields);
    ASSERT_TRUE(replay);
    EXPECT_EQ(replay->status, 403);
    EXPECT_FALSE(b.has("v5s"));
}

// Covers a wrong password, an unknown email with a valid password, and an empty password. A
// refused account gets status 200 with the form, unlike the 403 for a bad csrf.
TEST_F(SiteFlow, WrongAccountShowsTheFormAgainWithoutSession)
{
    const std::pair<std::string, std::string> wrong[] = {
        {site.demo_email(), "not-the-password"},
        {"nobody@vorlan5.test", site.demo_password()},
        {site.demo_email(), ""},
    };
    for (const auto &[email, password] : wrong) {
        SCOPED_TRACE(email + " / " + password);
        Browser b = browser();
        auto res = b.sign_in(email, password);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_FALSE(b.has("v5s"));
        EXPECT_NE(res->body.find("id=\"v5-dev-error\""), std::string::npos);
        // The error page must carry a new csrf value, since the one just posted is used up and the
        // visitor needs another to try again.
        EXPECT_FALSE(sitetest::csrf_of(res->body).empty());
        auto token = b.get("/create_launcher_token.php");
        ASSERT_TRUE(token);
        EXPECT_EQ(token->body, R"({"token": null, "error": "not signed in"})");
    }
}

// Uses a bare client to control the Cookie header exactly: first no header at all, then a session
// id that the site did not issue.
TEST_F(SiteFlow, NoSessionGivesNoToken)
{
    const char *cookies[] = {"", "v5s=made-up-session"};
    for (const char *cookie : cookies) {
        SCOPED_TRACE(cookie);
        httplib::Client cli("127.0.0.1", site.port());
        httplib::Headers h;
        if (*cookie)
            h.emplace("Cookie", cookie);
        auto res = cli.Get("/create_launcher_token.php", h);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        // The refusal also has status 200, so a client has to look at the token field and not at
        // the status.
        EXPECT_EQ(res->body, R"({"token": null, "error": "not signed in"})");
    }
    EXPECT_EQ(site.tokens_issued(), 0);
}

// Covers an unknown token, an empty one and no token parameter at all; all three must end the same
// way.
TEST_F(SiteFlow, UnknownLaunchTokenGoesToLogin)
{
    for (const char *query : {"?token=not-a-token", "?token=", ""}) {
        SCOPED_TRACE(query);
        expect_sent_to_login(query);
    }
}

TEST_F(SiteFlow, LogoutEndsTheSession)
{
    Browser b = browser();
    ASSERT_FALSE(demo_token(b).empty());
    // Saved before the logout, because the logout response removes v5s from the jar.
    const std::string old_session = b.cookies["v5s"];
    auto res = b.get("/logout.php");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 303);
    EXPECT_EQ(res->get_header_value("Location"), "/");
    EXPECT_FALSE(b.has("v5s"));
    auto home = b.get("/");
    ASSERT_TRUE(home);
    EXPECT_NE(home->body.find("id=\"v5-dev-signed-out\""), std::string::npos);
    EXPECT_EQ(home->body.find("href=\"logout.php\""), std::string::npos);

    // The old cookie is dead on the server too, not just dropped by the browser.
    b.cookies["v5s"] = old_session;
    auto token = b.get("/create_launcher_token.php");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->body, R"({"token": null, "error": "not signed in"})");
}

// The inputs test the form decoding as well: the '+' in the email must arrive from %2B, as a bare
// '+' would mean a space, and the password is sent as "p%40ss+word+%C3%BC" when the source is
// UTF-8.
TEST_F(SiteFlow, RegistrationCreatesAccountAndSignsIn)
{
    const std::string email = "new.user+test@vorlan5.test";
    const std::string password = "p@ss word ü";
    Browser b = browser();
    auto form = b.get("/RegisterPage.php");
    ASSERT_TRUE(form);
    EXPECT_NE(form->body.find("method=\"POST\""), std::string::npos);
    // The registration form uses the same field names as the login form, so sign_in works with
    // just another path.
    auto res = b.sign_in(email, password, "/RegisterPage.php");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 303);
    ASSERT_TRUE(b.has("v5s"));
    auto token = b.get("/create_launcher_token.php");
    ASSERT_TRUE(token);
    EXPECT_NE(token->body.find("\"token\": \""), std::string::npos);

    Browser again = browser();
    auto login = again.sign_in(email, password);
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 303);
    EXPECT_TRUE(again.has("v5s"));

    Browser twice = browser();
    // Registering the same email with another password must show a page with status 200, open no
    // session and leave the account unchanged.
    auto dup = twice.sign_in(email, "other", "/RegisterPage.php");
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->status, 200);
    EXPECT_FALSE(twice.has("v5s"));
    // The first password still holds.
    Browser check = browser();
    // This asserts only that a response arrived; the missing v5s below is what shows that the
    // second password was refused.
    ASSERT_TRUE(check.sign_in(email, "other"));
    EXPECT_FALSE(check.has("v5s"));
}

// The address holds markup and is accepted at registration. The home page must show it as text, so
// the escaped form is present and the raw tag is absent.
TEST_F(SiteFlow, SignedInNameIsEscaped)
{
    const std::string email = "<b>x</b>@vorlan5.test";
    Browser b = browser();
    ASSERT_TRUE(b.sign_in(email, "pw", "/RegisterPage.php"));
    auto home = b.get("/");
    ASSERT_TRUE(home);
    EXPECT_NE(home->body.find("&lt;b&gt;x&lt;/b&gt;@vorlan5.test"), std::string::npos);
    EXPECT_EQ(home->body.find("<b>x</b>"), std::string::npos);
}

} // namespace
