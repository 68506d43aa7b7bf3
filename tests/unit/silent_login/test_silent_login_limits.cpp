// Silent sign-in against sites that never stop sending, send a byte now and then, or stop
// half-way: the attempt ends with its error line, its memory stays small, and the start is
// not held.
#include "credentials/credentials.h"
#include "shell/silent_login_p.h"
#include "tls_site.h"
#include "trace_capture.h"

#include <QFile>
#include <atomic>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <thread>

using trace_capture::autologin_lines;
using trace_capture::StdoutCapture;

namespace {

constexpr bool _under_address_sanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

const QString EMAIL = QStringLiteral("user@example.com");
const QString PASSWORD = QStringLiteral("secret");

const tls_site::Pki &pki()
{
    static std::unique_ptr<tls_site::Pki> p = tls_site::make_pki(QStringLiteral("IP:127.0.0.1"));
    EXPECT_TRUE(p);
    return *p;
}

// The highest resident memory of this process so far, in KiB (VmHWM): what the attempt took
// at its worst, even when it gave the memory back before it ended.
qint64 peak_resident_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

enum class Flow {
    endless, // as fast as the connection takes it, with no end in sight
    drip,    // one byte every second
    cut_off, // a start, then the connection ends in the middle of the body
};

// A chunked body of the given flow that stops once `stop` is set or the client is gone. The
// endless one ends after 128 MiB, so that a client without a bound ends too (and shows it).
httplib::ContentProviderWithoutLength hostile_body(Flow flow, std::shared_ptr<std::atomic<bool>> stop)
{
    return [flow, stop](std::size_t offset, httplib::DataSink &sink) {
        constexpr std::size_t ENDLESS_CAP = 128u << 20;
        constexpr std::size_t DRIP_BYTES = 45;
        if (flow == Flow::cut_off) {
            static const std::string start = R"(<form><input name="csrf" value="c-1">)";
            return offset == 0 && sink.write(start.data(), start.size()); // then false: cut
        }
        if (*stop || offset >= (flow == Flow::endless ? ENDLESS_CAP : DRIP_BYTES)) {
            sink.done();
            return true;
        }
        if (flow == Flow::endless) {
            static const std::string block = "<p>" + std::string(65536 - 7, 'a') + "</p>";
            return sink.write(block.data(), block.size());
        }
        if (!sink.write("a", 1))
            return false;
        for (int i = 0; i < 20 && !*stop; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return true;
    };
}

struct HostileCase {
    const char *label;
    const char *method; // of the answer that misbehaves
    const char *path;
    Flow flow;
    QStringList before; // the lines before the error line; %B is the base URL
};

void PrintTo(const HostileCase &c, std::ostream *os)
{
    *os << c.label;
}

// The answers of a site that signs in; the hostile one is registered first and so wins.
void build_site(tls_site::Site &site, const HostileCase &c, const std::shared_ptr<std::atomic<bool>> &stop)
{
    // A type the test server does not compress: compressed, a drip would leave in one piece
    // at the end.
    const auto hostile = [flow = c.flow, stop](const httplib::Request &, httplib::Response &res) {
        res.set_chunked_content_provider("application/octet-stream", hostile_body(flow, stop));
    };
    if (std::string(c.method) == "POST")
        site.on_post(c.path, hostile);
    else
        site.on_get(c.path, hostile);
    site.on_get("/LoginPage.php", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(R"(<form method="post"><input type="hidden" name="csrf" value="c-1"></form>)", "text/html");
    });
    site.on_post("/LoginPage.php", [](const httplib::Request &, httplib::Response &res) {
        res.set_header("Set-Cookie", "v5s=good; Path=/");
        res.status = 302;
        res.set_header("Location", "/index.php");
    });
    site.on_get("/index.php",
                [](const httplib::Request &, httplib::Response &res) { res.set_content("home", "text/html"); });
    site.on_get("/create_launcher_token.php", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(R"({"token": "LT-1"})", "application/json");
    });
}

class HostileSite : public ::testing::TestWithParam<HostileCase> {
protected:
    void SetUp() override
    {
        // The site writes on after the launcher has dropped the connection.
        std::signal(SIGPIPE, SIG_IGN);
        credentials::save_credentials(EMAIL, PASSWORD);
    }
};

TEST_P(HostileSite, EndsTheAttemptWithTheErrorLineAndKeepsMemorySmall)
{
    const HostileCase &c = GetParam();
    const auto stop = std::make_shared<std::atomic<bool>>(false);
    tls_site::Site site(pki());
    build_site(site, c, stop);
    ASSERT_TRUE(site.start());

    // A short bound stands in for the 10 s one where the site drips; the mechanism is the same.
    const int timeout_ms = c.flow == Flow::drip ? 2000 : shell::detail::SIGN_IN_TIMEOUT_MS;
    const qint64 peak_before = peak_resident_kib();
    StdoutCapture capture;
    const auto started = std::chrono::steady_clock::now();
    const auto token = shell::detail::_silent_login_at(site.base_url(), pki().ca(), timeout_ms);
    const auto took = std::chrono::steady_clock::now() - started;
    const QStringList lines = autologin_lines(capture.lines());
    const qint64 peak_after = peak_resident_kib();
    *stop = true;

    EXPECT_FALSE(token.has_value());
    QStringList expected = c.before;
    expected.replaceInStrings(QStringLiteral("%B"), site.base_url());
    ASSERT_EQ(lines.size(), expected.size() + 1) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.mid(0, expected.size()), expected);
    const QString where = QStringLiteral(" [") + site.base_url() + QString::fromUtf8(c.path) + QLatin1Char(']');
    const QString error = QStringLiteral("[AUTOLOGIN] error: ");
    switch (c.flow) {
    case Flow::endless:
        EXPECT_EQ(lines.last(), error + QStringLiteral("answer larger than 4 MiB") + where);
        break;
    case Flow::drip:
        EXPECT_EQ(lines.last(), error + QStringLiteral("no complete answer within 2 s") + where);
        break;
    case Flow::cut_off: // the system's own words for it
        EXPECT_TRUE(lines.last().startsWith(error) && lines.last().endsWith(where)) << lines.last().toStdString();
        break;
    }
    // Generous: the attempt keeps at most 4 MiB of an answer, and a site that never stops
    // must not take more than a few times that.
    // Not under AddressSanitizer: its shadow memory and the quarantine of freed blocks grow
    // the peak by a few hundred MiB whatever the attempt keeps.
    ASSERT_GT(peak_before, 0);
    if (!_under_address_sanitizer()) {
        EXPECT_LT(peak_after - peak_before, 64 * 1024)
            << "peak resident memory grew by " << peak_after - peak_before << " KiB";
    }
    // Far above the bound of the attempt's requests, far below the drip's own 45 s: the
    // attempt ended because of its bound.
    EXPECT_LT(took, std::chrono::seconds(30));
}

const QString CSRF = QStringLiteral("[AUTOLOGIN] csrf found: True");
const QString REDIRECTED = QStringLiteral("[AUTOLOGIN] redirected to: %B/index.php");
const QString SESSION = QStringLiteral("[AUTOLOGIN] session obtained");

INSTANTIATE_TEST_SUITE_P(
    Table, HostileSite,
    ::testing::Values(
        HostileCase{"endless_login_page", "GET", "/LoginPage.php", Flow::endless, {}},
        HostileCase{"endless_sign_in_answer", "POST", "/LoginPage.php", Flow::endless, {CSRF}},
        HostileCase{"endless_page_after_the_redirect", "GET", "/index.php", Flow::endless, {CSRF}},
        HostileCase{
            "endless_token_answer", "GET", "/create_launcher_token.php", Flow::endless, {CSRF, REDIRECTED, SESSION}},
        HostileCase{"dripping_login_page", "GET", "/LoginPage.php", Flow::drip, {}},
        HostileCase{
            "dripping_token_answer", "GET", "/create_launcher_token.php", Flow::drip, {CSRF, REDIRECTED, SESSION}},
        HostileCase{"login_page_cut_off", "GET", "/LoginPage.php", Flow::cut_off, {}},
        HostileCase{
            "token_answer_cut_off", "GET", "/create_launcher_token.php", Flow::cut_off, {CSRF, REDIRECTED, SESSION}}),
    [](const auto &info) { return std::string(info.param.label); });

} // namespace
