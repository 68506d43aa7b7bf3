// Silent sign-in against an in-process HTTPS site whose CA the test makes and hands in.
#include "credentials/credentials.h"
#include "devsite.h"
#include "shell/silent_login_p.h"
#include "shell/window.h"
#include "test_env.h"
#include "tls_site.h"
#include "trace_capture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <gtest/gtest.h>
#include <httplib.h>

using tls_site::Site;
using trace_capture::autologin_lines;
using trace_capture::StdoutCapture;

namespace {

// Credentials that the fixtures store before each test and that the site's POST handler compares
// with. Both hold characters that form encoding has to escape, so a wrong encoding shows up as a
// refused sign-in.
const QString EMAIL = QStringLiteral("user@example.com");
// "\xa4" ends at the "s" because that is no hex digit. In UTF-8 the second letter is the two bytes
// C3 A4, so the form body must carry this value as p%C3%A4ss+w%2Fd%26.
const QString PASSWORD = QString::fromUtf8("p\xc3\xa4ss w/d&");
const std::string TOKEN = "LT-9f8e7d6c5b4a";

const tls_site::Pki &pki()
{
    static std::unique_ptr<tls_site::Pki> p = tls_site::make_pki(QStringLiteral("IP:127.0.0.1"));
    EXPECT_TRUE(p);
    return *p;
}

// How the test site behaves; the defaults sign in with a redirect and issue TOKEN.
struct Shape {
    // The hidden value c-77 equals expected_csrf below, so the default form is accepted. A test
    // that changes only expected_csrf gets a refusal even though e-mail and password are right.
    std::string login_html = R"(<form method="post"><input type="hidden" name="csrf" value="c-77">
<input name="email"><input name="password" type="password"></form>)";
    std::string expected_csrf = "c-77";
    // Sets the cookie v5s=early on the form page. It has the session cookie's name but not the
    // value the token page looks for, so a client can hold a "session" that the site does not
    // honour.
    bool session_on_form = false;
    int signed_in_status = 302; // 200: the page itself, no redirect
    int refused_status = 200;
    int login_status = 200;
    int token_status = 200;
    std::string token_body = R"({"token": ")" + TOKEN + R"("})";
};

void build_site(Site &site, const Shape &shape)
{
    site.on_get("/LoginPage.php", [shape](const httplib::Request &, httplib::Response &res) {
        res.status = shape.login_status;
        if (shape.session_on_form)
            res.set_header("Set-Cookie", "v5s=early; Path=/");
        res.set_content(shape.login_html, "text/html; charset=utf-8");
    });
    site.on_post("/LoginPage.php", [shape](const httplib::Request &req, httplib::Response &res) {
        const bool ok = req.get_param_value("email") == EMAIL.toStdString() &&
                        req.get_param_value("password") == PASSWORD.toStdString() && req.has_param("csrf") &&
                        req.get_param_value("csrf") == shape.expected_csrf;
        if (!ok) {
            res.status = shape.refused_status;
            res.set_content(shape.login_html, "text/html");
            return;
        }
        res.set_header("Set-Cookie", "v5s=good; Path=/; HttpOnly");
        res.status = shape.signed_in_status;
        if (shape.signed_in_status / 100 == 3)
            res.set_header("Location", "/index.php");
        res.set_content("signed in", "text/plain");
    });
    site.on_get("/index.php", [](const httplib::Request &, httplib::Response &res) {
        res.set_content("<html>home</html>", "text/html");
    });
    site.on_get("/create_launcher_token.php", [shape](const httplib::Request &req, httplib::Response &res) {
        res.status = shape.token_status;
        if (req.get_header_value("Cookie").find("v5s=good") == std::string::npos)
            res.set_content(R"({"error": "not signed in"})", "application/json");
        else
            res.set_content(shape.token_body, "application/json");
    });
}

struct Row {
    const char *name;
    Shape shape;
    std::vector<QString> expected; // %B is the base URL; a line ending in "*" is a prefix
    bool token;
};

// Starts from a default Shape and lets edit change it, so each row states only how its site
// differs from one that signs in. Without an edit the std::function is empty and is skipped.
Row row(const char *name, std::vector<QString> expected, bool token, const std::function<void(Shape &)> &edit = {})
{
    Shape s;
    if (edit)
        edit(s);
    return Row{name, s, std::move(expected), token};
}

// Building blocks of the expected traces. They keep %B open because the base URL is known only
// when a test has its own Site running, long after the rows are built.
const QString CSRF_TRUE = QStringLiteral("[AUTOLOGIN] csrf found: True");
const QString TO_HOME = QStringLiteral("[AUTOLOGIN] redirected to: %B/index.php");
const QString TO_LOGIN = QStringLiteral("[AUTOLOGIN] redirected to: %B/LoginPage.php");
const QString SESSION = QStringLiteral("[AUTOLOGIN] session obtained");
// Only the start is fixed; the trailing "*" makes expect_lines accept whatever reason follows.
const QString ERROR = QStringLiteral("[AUTOLOGIN] error: *");

std::vector<Row> trace_rows()
{
    return {
        row("signed_in", {CSRF_TRUE, TO_HOME, SESSION, "[AUTOLOGIN] launch token obtained"}, true),
        row("signed_in_without_redirect", {CSRF_TRUE, TO_LOGIN, SESSION, "[AUTOLOGIN] launch token obtained"}, true,
            [](Shape &s) { s.signed_in_status = 200; }),
        row("no_csrf_input_still_posts_the_field",
            {"[AUTOLOGIN] csrf found: False", TO_HOME, SESSION, "[AUTOLOGIN] launch token obtained"}, true,
            [](Shape &s) {
                s.login_html = "<form><input name=\"email\"></form>";
                s.expected_csrf = "";
            }),
        row("refused_pair",
            {CSRF_TRUE, TO_LOGIN, QString::fromUtf8("[AUTOLOGIN] login failed \u2014 no session cookie")}, false,
            [](Shape &s) { s.expected_csrf = "something else"; }),
        row("session_cookie_from_the_form_page_then_the_token_page_decides",
            {CSRF_TRUE, TO_LOGIN, SESSION, R"([AUTOLOGIN] token request failed: {"error": "not signed in"})"}, false,
            [](Shape &s) {
                s.expected_csrf = "something else";
                s.session_on_form = true;
            }),
        row("token_missing", {CSRF_TRUE, TO_HOME, SESSION, R"([AUTOLOGIN] token request failed: {"ok": true})"}, false,
            [](Shape &s) { s.token_body = R"({"ok": true})"; }),
        row("token_empty",
            {CSRF_TRUE, TO_HOME, SESSION, R"([AUTOLOGIN] token request failed: {"reason": "x", "token": ""})"}, false,
            [](Shape &s) { s.token_body = R"({"token": "", "reason": "x"})"; }),
        row("token_null", {CSRF_TRUE, TO_HOME, SESSION, R"([AUTOLOGIN] token request failed: {"token": null})"}, false,
            [](Shape &s) { s.token_body = R"({"token": null})"; }),
        row("token_page_not_json", {CSRF_TRUE, TO_HOME, SESSION, ERROR}, false,
            [](Shape &s) { s.token_body = "<html>Internal error</html>"; }),
        row("token_page_json_but_no_object", {CSRF_TRUE, TO_HOME, SESSION, ERROR}, false,
            [](Shape &s) { s.token_body = R"(["token"])"; }),
        row("token_page_500", {CSRF_TRUE, TO_HOME, SESSION, ERROR}, false, [](Shape &s) { s.token_status = 500; }),
        row("sign_in_403", {CSRF_TRUE, ERROR}, false,
            [](Shape &s) {
                s.expected_csrf = "x";
                s.refused_status = 403;
            }),
        row("sign_in_500", {CSRF_TRUE, ERROR}, false,
            [](Shape &s) {
                s.expected_csrf = "x";
                s.refused_status = 500;
            }),
        row("login_page_404", {ERROR}, false, [](Shape &s) { s.login_status = 404; }),
    };
}

// Compares trace lines with a row's pattern, after putting the running site's base URL in place of
// %B.
void expect_lines(const QStringList &got, const std::vector<QString> &expected, const QString &base)
{
    // Equal sizes are what make got[i] valid in the loop. A failed ASSERT leaves only this helper;
    // the calling test carries on with its own checks.
    ASSERT_EQ(static_cast<size_t>(got.size()), expected.size()) << got.join('\n').toStdString();
    for (size_t i = 0; i < expected.size(); ++i) {
        QString want = expected[i];
        want.replace(QLatin1String("%B"), base);
        // For example "[AUTOLOGIN] error: *" loses its last character and then has to be the start
        // of the line. Patterns without the star must match in full.
        if (want.endsWith('*'))
            EXPECT_TRUE(got[int(i)].startsWith(want.chopped(1))) << got[int(i)].toStdString();
        else
            EXPECT_EQ(got[int(i)], want);
    }
}

class SilentLogin : public ::testing::Test {
protected:
    void SetUp() override { credentials::save_credentials(EMAIL, PASSWORD); }
};

class TraceTable : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override { credentials::save_credentials(EMAIL, PASSWORD); }
};

} // namespace

// Runs one row: a site of that shape, one login attempt, then the trace and the result. The
// capture is closed by lines() before the expectations, so their messages go straight to the test
// log.
TEST_P(TraceTable, WritesTheLinesOfItsOutcome)
{
    const Row &r = GetParam();
    Site site(pki());
    build_site(site, r.shape);
    ASSERT_TRUE(site.start());

    StdoutCapture capture;
    const auto token = shell::detail::_silent_login_at(site.base_url(), pki().ca());
    const QStringList lines = capture.lines();
    expect_lines(autologin_lines(lines), r.expected, site.base_url());
    // Looks through all captured output, not just the [AUTOLOGIN] lines, so a token printed under
    // another prefix is found as well.
    EXPECT_FALSE(lines.join('\n').contains(QString::fromStdString(TOKEN))) << "the token reached a trace line";
    if (r.token) {
        EXPECT_EQ(token, QString::fromStdString(TOKEN));
        EXPECT_EQ(shell::launch_token(), QString::fromStdString(TOKEN));
    } else {
        EXPECT_FALSE(token.has_value());
    }
}

// The row's name becomes part of the test name, so it has to be unique and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, TraceTable, ::testing::ValuesIn(trace_rows()),
                         [](const auto &info) { return std::string(info.param.name); });

// Every value but a missing member, null and the empty text is a token, kept as the answer
// gives it: text as it reads, any other value as it stands in the answer.
struct TokenForm {
    const char *name;
    const char *body;
    const char *token; // as UTF-8
};

class TokenForms : public ::testing::TestWithParam<TokenForm> {
protected:
    void SetUp() override { credentials::save_credentials(EMAIL, PASSWORD); }
};

// The sign-in itself runs with the default shape, and only the token page's body varies. The value
// must arrive unchanged both as the return value and in launch_token().
TEST_P(TokenForms, AreTakenAsGiven)
{
    const TokenForm &f = GetParam();
    Site site(pki());
    Shape shape;
    shape.token_body = f.body;
    build_site(site, shape);
    ASSERT_TRUE(site.start());
    StdoutCapture capture;
    const auto token = shell::detail::_silent_login_at(site.base_url(), pki().ca());
    const QStringList lines = autologin_lines(capture.lines());
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), "[AUTOLOGIN] launch token obtained") << lines.join('\n').toStdString();
    EXPECT_EQ(token, QString::fromUtf8(f.token));
    EXPECT_EQ(shell::launch_token(), QString::fromUtf8(f.token));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, TokenForms,
    ::testing::Values(TokenForm{"long_number_keeps_every_digit", R"({"token": 12345678901234567890123})",
                                "12345678901234567890123"},
                      TokenForm{"zero", R"({"token": 0})", "0"},
                      TokenForm{"number_as_written", R"({"ok": 1, "token":-1.50e3})", "-1.50e3"},
                      TokenForm{"false", R"({"token": false})", "false"},
                      TokenForm{"true_before_other_members", R"({"token":true,"x":"y"})", "true"},
                      TokenForm{"list", R"({"token": [1, "a,b]"] , "x": 1})", R"([1, "a,b]"])"},
                      TokenForm{"object_beside_a_nested_token", R"({"a": {"token": "inner"}, "token": {"k": "}\"{"}})",
                                R"({"k": "}\"{"})"},
                      TokenForm{"text_with_url_characters", R"({"token": " a+b/c=d&e?f#g%41 "})", " a+b/c=d&e?f#g%41 "},
                      TokenForm{"escaped_text", R"({"token": "\u00e9t\u00e9\/x"})", "\xc3\xa9t\xc3\xa9/x"}),
    [](const auto &info) { return std::string(info.param.name); });

// Follows the whole exchange from the site's side. Four requests are expected: the form, the POST,
// the page the 302 leads to and the token page.
TEST_F(SilentLogin, SignsInThroughTheFormAndStoresTheToken)
{
    Site site(pki());
    build_site(site, Shape{});
    ASSERT_TRUE(site.start());
    ASSERT_FALSE(shell::launch_token().has_value()); // each test runs in a process of its own

    const auto token = shell::detail::_silent_login_at(site.base_url(), pki().ca());
    ASSERT_EQ(token, QString::fromStdString(TOKEN));
    EXPECT_EQ(shell::launch_token(), token); // what build_window opens launcher_auth with

    const auto seen = site.seen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].method + " " + seen[0].path, "GET /LoginPage.php");
    EXPECT_EQ(seen[1].method + " " + seen[1].path, "POST /LoginPage.php");
    // The fields keep the order email, password, csrf. In the values "@" becomes %40, the space
    // "+", "/" %2F and "&" %26; an unescaped "&" would split the password into two fields.
    EXPECT_EQ(seen[1].body, "email=user%40example.com&password=p%C3%A4ss+w%2Fd%26&csrf=c-77");
    EXPECT_EQ(seen[1].content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[1].referer, (site.base_url() + "/LoginPage.php").toStdString());
    EXPECT_EQ(seen[1].user_agent, "Mozilla/5.0");
    EXPECT_EQ(seen[2].method + " " + seen[2].path, "GET /index.php");
    EXPECT_EQ(seen[3].method + " " + seen[3].path, "GET /create_launcher_token.php");
    EXPECT_NE(seen[3].cookie.find("v5s=good"), std::string::npos);
}

// Runs two attempts against one site and looks at the cookies each request brought.
TEST_F(SilentLogin, EachAttemptStartsWithAnEmptyCookieJar)
{
    Site site(pki());
    Shape shape;
    // Makes the very first answer set a cookie, so a jar that outlived the first attempt would
    // have something to show in the second.
    shape.session_on_form = true;
    build_site(site, shape);
    ASSERT_TRUE(site.start());
    ASSERT_TRUE(shell::detail::_silent_login_at(site.base_url(), pki().ca()).has_value());
    ASSERT_TRUE(shell::detail::_silent_login_at(site.base_url(), pki().ca()).has_value());
    const auto seen = site.seen();
    // Four requests per attempt, so index 4 is the second attempt's form request and index 5 its
    // POST.
    ASSERT_EQ(seen.size(), 8u);
    EXPECT_EQ(seen[0].cookie, "");
    EXPECT_EQ(seen[4].path, "/LoginPage.php");
    EXPECT_EQ(seen[4].cookie, "") << "cookies of the first attempt reached the second";
    // Counterpart to the empty cookie above: within one attempt the form page's cookie must be
    // sent on with the POST.
    EXPECT_NE(seen[5].cookie.find("v5s=early"), std::string::npos);
}

// An absent store and a pair with either half empty must all count as no credentials. The site is
// running, so an empty request log means that nothing was sent, not that nobody was listening.
TEST(SilentLoginNoCredentials, NoRequestGoesOut)
{
    const struct {
        const char *name;
        std::optional<std::pair<QString, QString>> saved;
    } cases[] = {
        {"no file", std::nullopt},
        {"empty password", std::make_pair(EMAIL, QString())},
        {"empty e-mail", std::make_pair(QString(), PASSWORD)},
    };
    Site site(pki());
    build_site(site, Shape{});
    ASSERT_TRUE(site.start());
    for (const auto &c : cases) {
        // Removes what the previous case saved; a case with nullopt then runs with nothing stored
        // at all.
        credentials::clear_credentials();
        if (c.saved)
            credentials::save_credentials(c.saved->first, c.saved->second);
        StdoutCapture capture;
        EXPECT_FALSE(shell::detail::_silent_login_at(site.base_url(), pki().ca()).has_value()) << c.name;
        EXPECT_EQ(autologin_lines(capture.lines()), QStringList{"[AUTOLOGIN] no saved credentials"}) << c.name;
    }
    EXPECT_TRUE(site.seen().empty());
}

// This entry point takes no site address, so the test runs it only with the credentials cleared,
// where it stops before any request. Its outcome is read from launch_token().
TEST(SilentLoginNoCredentials, TheRealEntryPointWithoutCredentialsStaysQuiet)
{
    credentials::clear_credentials();
    StdoutCapture capture;
    shell::_silent_login();
    EXPECT_EQ(autologin_lines(capture.lines()), QStringList{"[AUTOLOGIN] no saved credentials"});
    EXPECT_FALSE(shell::launch_token().has_value());
}

// Puts a plain file where the Documents folder belongs, so reading the credentials fails. The
// failure must end in an error line and an empty result rather than an exception reaching the
// caller.
TEST(SilentLoginStoreFailure, AFailingStoreGivesTheErrorLine)
{
    const QString documents = testenv::home() + "/Documents";
    QDir(documents).removeRecursively();
    {
        QFile f(documents);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)); // the data folder cannot be made
    }
    StdoutCapture capture;
    EXPECT_FALSE(shell::detail::_silent_login_at(QStringLiteral("https://127.0.0.1:1"), {}).has_value());
    const QStringList lines = autologin_lines(capture.lines());
    // Done before the assertions, because a failing ASSERT returns at once and would leave the
    // file in place of the folder.
    QFile::remove(documents);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("[AUTOLOGIN] error: ")) << lines[0].toStdString();
}

class PostRedirect : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { credentials::save_credentials(EMAIL, PASSWORD); }
};

// The parameter is the status that answers the POST. Index 0 is the form, 1 the POST and 2 the
// request that follows the redirect, which must have dropped the form body and its content type
// but kept referer and user agent.
TEST_P(PostRedirect, ContinuesAsAGetWithoutBodyOrContentType)
{
    Site site(pki());
    Shape shape;
    shape.signed_in_status = GetParam();
    build_site(site, shape);
    ASSERT_TRUE(site.start());
    ASSERT_TRUE(shell::detail::_silent_login_at(site.base_url(), pki().ca()).has_value());
    const auto seen = site.seen();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[2].method, "GET");
    EXPECT_EQ(seen[2].path, "/index.php");
    EXPECT_EQ(seen[2].body, "");
    EXPECT_EQ(seen[2].content_type, "");
    EXPECT_EQ(seen[2].referer, (site.base_url() + "/LoginPage.php").toStdString());
    EXPECT_EQ(seen[2].user_agent, "Mozilla/5.0");
    EXPECT_NE(seen[2].cookie.find("v5s=good"), std::string::npos) << "the redirect's own cookie is sent on";
}

INSTANTIATE_TEST_SUITE_P(Statuses, PostRedirect, ::testing::Values(301, 302, 303));

// Both sites use the same CA, so the second one would pass the TLS check; what must stop the
// client is the change of origin, here a different port.
TEST_F(SilentLogin, A307AfterThePostToAnotherSiteIsRefused)
{
    Site site(pki());
    Shape shape;
    build_site(site, shape);
    ASSERT_TRUE(site.start());
    // A site whose answer to the form is a 307 to another origin.
    Site relay(pki());
    relay.on_get("/LoginPage.php", [&shape](const httplib::Request &, httplib::Response &res) {
        res.set_content(shape.login_html, "text/html");
    });
    // The address is read when the request arrives, by which time site is running. relay is
    // declared after site and shape and so is destroyed first, which keeps the references in its
    // handlers valid.
    relay.on_post("/LoginPage.php", [&site](const httplib::Request &, httplib::Response &res) {
        res.status = 307;
        res.set_header("Location", (site.base_url() + "/LoginPage.php").toStdString());
    });
    ASSERT_TRUE(relay.start());

    StdoutCapture capture;
    EXPECT_FALSE(shell::detail::_silent_login_at(relay.base_url(), pki().ca()).has_value());
    const QStringList lines = autologin_lines(capture.lines());
    // Another origin: the password is not sent there.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith("[AUTOLOGIN] error: refused to resend")) << lines[1].toStdString();
    // The log of the second site shows directly that no form reached it, whatever the trace says.
    for (const auto &s : site.seen())
        EXPECT_NE(s.method, "POST");
}

TEST_F(SilentLogin, A307OnTheSameSiteKeepsTheMethodAndBody)
{
    Site site(pki());
    Shape shape;
    // The first POST is bounced once to the same path with a marker query. Handlers
    // registered first take precedence over the standard site's.
    site.on_post("/LoginPage.php",
                 [shape, bounced = std::make_shared<bool>(false)](const httplib::Request &req, httplib::Response &res) {
                     if (!*bounced) {
                         *bounced = true;
                         res.status = 307;
                         res.set_header("Location", "/LoginPage.php?again=1");
                         return;
                     }
                     if (req.get_param_value("email") == EMAIL.toStdString() && req.get_param_value("csrf") == "c-77") {
                         res.set_header("Set-Cookie", "v5s=good; Path=/");
                         res.status = 303;
                         res.set_header("Location", "/index.php");
                     }
                 });
    build_site(site, shape);
    ASSERT_TRUE(site.start());
    EXPECT_TRUE(shell::detail::_silent_login_at(site.base_url(), pki().ca()).has_value());
    const auto seen = site.seen();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[2].method, "POST");
    EXPECT_EQ(seen[2].body, seen[1].body);
    EXPECT_EQ(seen[2].content_type, "application/x-www-form-urlencoded");
}

// The landing page is registered before build_site, so it replaces the standard one. The POST
// succeeds and leads there, and the landing page then points to plain HTTP.
TEST_F(SilentLogin, ARedirectFromHttpsToHttpIsRefused)
{
    Site site(pki());
    site.on_get("/index.php", [&site](const httplib::Request &, httplib::Response &res) {
        res.status = 302;
        res.set_header("Location", QStringLiteral("http://127.0.0.1:%1/index.php").arg(site.port()).toStdString());
    });
    build_site(site, Shape{});
    ASSERT_TRUE(site.start());
    StdoutCapture capture;
    EXPECT_FALSE(shell::detail::_silent_login_at(site.base_url(), pki().ca()).has_value());
    const QStringList lines = autologin_lines(capture.lines());
    // The csrf line and the error. The session cookie has already arrived by then, yet the refused
    // redirect ends the attempt before a session is reported.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith("[AUTOLOGIN] error: refused a redirect from HTTPS")) << lines[1].toStdString();
}

// Three ways to fail before any page is exchanged. Each must give exactly one trace line, the
// error, since the csrf line needs a form page that was received.
TEST_F(SilentLogin, TransportFailuresGiveTheErrorLine)
{
    // Unreachable: a port that nothing listens on.
    {
        StdoutCapture capture;
        EXPECT_FALSE(shell::detail::_silent_login_at(QStringLiteral("https://127.0.0.1:%1").arg(testenv::free_port()),
                                                     pki().ca())
                         .has_value());
        const QStringList lines = autologin_lines(capture.lines());
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith("[AUTOLOGIN] error: ")) << lines[0].toStdString();
    }
    // A certificate from a CA that nobody handed in.
    {
        Site site(pki());
        build_site(site, Shape{});
        ASSERT_TRUE(site.start());
        StdoutCapture capture;
        // The CA argument is left out here, so nothing vouches for the test certificate and the
        // handshake has to fail.
        EXPECT_FALSE(shell::detail::_silent_login_at(site.base_url()).has_value());
        const QStringList lines = autologin_lines(capture.lines());
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith("[AUTOLOGIN] error: ")) << lines[0].toStdString();
        ASSERT_EQ(site.seen().size(), 0u) << "a request went through an unverified connection";
    }
    // A trusted CA, but a certificate for another host name.
    {
        // Its own CA is handed to the login below, so the chain is accepted and only the name is
        // wrong: the certificate says other.test while the client connects to the site's own
        // address.
        const auto other = tls_site::make_pki(QStringLiteral("DNS:other.test"));
        ASSERT_TRUE(other);
        Site site(*other);
        build_site(site, Shape{});
        ASSERT_TRUE(site.start());
        StdoutCapture capture;
        EXPECT_FALSE(shell::detail::_silent_login_at(site.base_url(), other->ca()).has_value());
        const QStringList lines = autologin_lines(capture.lines());
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith("[AUTOLOGIN] error: ")) << lines[0].toStdString();
        EXPECT_EQ(site.seen().size(), 0u);
    }
}

TEST_F(SilentLogin, ASiteThatStopsAnsweringGivesTheErrorLine)
{
    Site site(pki());
    site.on_get("/LoginPage.php", [](const httplib::Request &, httplib::Response &res) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        res.set_content("late", "text/plain");
    });
    build_site(site, Shape{});
    ASSERT_TRUE(site.start());
    StdoutCapture capture;
    // A short limit stands in for the 10 s one; the mechanism is the same.
    EXPECT_FALSE(shell::detail::_silent_login_at(site.base_url(), pki().ca(), 300).has_value());
    const QStringList lines = autologin_lines(capture.lines());
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("[AUTOLOGIN] error: no complete answer within")) << lines[0].toStdString();
}

// An empty expected string stands for a page from which no token is taken.
struct CsrfCase {
    const char *name;
    const char *page;
    const char *expected;
};

class Csrf : public ::testing::TestWithParam<CsrfCase> {};

TEST_P(Csrf, FindsTheFormTokenAsTheSiteWritesIt)
{
    EXPECT_EQ(shell::detail::_find_csrf(QString::fromUtf8(GetParam().page)).toStdString(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Csrf,
    ::testing::Values(
        CsrfCase{"double_quotes", R"(<input type="hidden" name="csrf" value="abc123">)", "abc123"},
        CsrfCase{"single_quotes", R"(<input type='hidden' name='csrf' value='abc123'>)", "abc123"},
        CsrfCase{"mixed_quotes", R"(<input name='csrf" value="a-b'>)", "a-b"},
        CsrfCase{"value_before_name", R"(<input value="v9" type="hidden" name="csrf">)", "v9"},
        CsrfCase{"line_breaks_inside_the_tag", "<input name=\"csrf\"\n  type=\"hidden\"\n  value=\"nl\">", "nl"},
        CsrfCase{"blanks_around_equals", R"(<input name = "csrf" value = "abc">)", ""},
        CsrfCase{"blank_after_equals_only", R"(<input name="csrf" value= "abc">)", ""},
        CsrfCase{"upper_case_attribute_names", R"(<input NAME="csrf" VALUE="abc">)", ""},
        CsrfCase{"upper_case_field_name", R"(<input name="CSRF" value="abc">)", ""},
        CsrfCase{"several_values_the_last_non_empty_wins", R"(<input name="csrf" value="a" value="b" value="">)", "b"},
        CsrfCase{"value_of_the_next_tag_not_taken", R"(<input name="csrf"><input name="x" value="other">)", ""},
        CsrfCase{"empty_value_never_taken", R"(<input name="csrf" value="">)", ""},
        CsrfCase{"empty_value_then_a_later_form", R"(<input name="csrf" value=""><input name="csrf" value="z">)", "z"},
        CsrfCase{"name_first_preferred_over_value_first",
                 R"(<input value="first" name="csrf"><input name="csrf" value="second">)", "second"},
        CsrfCase{"value_first_earliest_wins", R"(<input value="one" name="csrf"><input value="two" name="csrf">)",
                 "one"},
        CsrfCase{"no_token", R"(<form><input name="email"></form>)", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Escaping works on the UTF-8 bytes, not on characters: the accented letter gives two escapes and
// the emoji four. A blank becomes "+", so a real "+" has to become %2B, and "*" is escaped while
// "~" is kept.
TEST(FormEncoding, KeepsTheUnreservedSetAndEscapesEveryOtherByte)
{
    const struct {
        QString value;
        const char *expected;
    } cases[] = {
        {"AZaz09_.-~", "AZaz09_.-~"},
        {"a b", "a+b"},
        {"a+b", "a%2Bb"},
        {"&=%/?#@*!'()", "%26%3D%25%2F%3F%23%40%2A%21%27%28%29"},
        {QString::fromUtf8("\xc3\xa9\xF0\x9F\x98\x80"), "%C3%A9%F0%9F%98%80"},
        {"\n\t", "%0A%09"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shell::detail::_form_encode({{"k", c.value}}), QByteArray("k=") + c.expected) << c.expected;
    // Pairs are joined with "&" in the order given. The empty csrf still yields "csrf=", which the
    // site relies on when the form had no token.
    EXPECT_EQ(shell::detail::_form_encode({{"email", "a@b"}, {"password", "p w"}, {"csrf", ""}}),
              "email=a%40b&password=p+w&csrf=");
}

TEST(SilentLoginDevSite, SignsInToTheDevelopmentSiteOverHttps)
{
    // The development site ties its form token to a cookie of the form page, so this also
    // shows that the attempt's jar carries cookies from request to request.
    devsite::Options options;
    // The development site serves the same certificate as the other tests, so pki().ca() is enough
    // for the login to accept it.
    options.cert_file = pki().server_cert.toStdString();
    options.key_file = pki().server_key.toStdString();
    devsite::DevSite site(options);
    ASSERT_TRUE(site.start());
    credentials::save_credentials(QString::fromStdString(site.demo_email()),
                                  QString::fromStdString(site.demo_password()));

    StdoutCapture capture;
    const auto token = shell::detail::_silent_login_at(QString::fromStdString(site.base_url()), pki().ca());
    const QStringList lines = autologin_lines(capture.lines());
    ASSERT_TRUE(token.has_value()) << lines.join('\n').toStdString();
    // This site redirects to its root, not to /index.php. The comparison is of the full list, so
    // an extra or missing trace line fails too.
    EXPECT_EQ(lines, (QStringList{"[AUTOLOGIN] csrf found: True",
                                  "[AUTOLOGIN] redirected to: " + QString::fromStdString(site.base_url()) + "/",
                                  "[AUTOLOGIN] session obtained", "[AUTOLOGIN] launch token obtained"}));
    EXPECT_EQ(site.tokens_issued(), 1);

    // A wrong password is refused by the site: no session, no token.
    credentials::save_credentials(QString::fromStdString(site.demo_email()), QStringLiteral("wrong"));
    // A second capture is needed because lines() ended the first. The first one's destructor finds
    // nothing left to restore.
    StdoutCapture again;
    EXPECT_FALSE(shell::detail::_silent_login_at(QString::fromStdString(site.base_url()), pki().ca()).has_value());
    // The third line, after the csrf and redirect lines. value(2) gives an empty string if the
    // trace is shorter, so the test then fails on the comparison instead of reading past the end.
    EXPECT_EQ(autologin_lines(again.lines()).value(2),
              QString::fromUtf8("[AUTOLOGIN] login failed \u2014 no session cookie"));
    // Still the one from the first attempt: the refused sign-in did not get a token issued.
    EXPECT_EQ(site.tokens_issued(), 1);
}
