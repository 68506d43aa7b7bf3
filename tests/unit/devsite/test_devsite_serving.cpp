// The development site's pages, served files, HTTPS mode and the program itself.
#include "devsite.h"
#include "site_client.h"
#include "test_certs.h"
#include "test_env.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <signal.h>

using sitetest::Browser;

namespace {

// Checks the raw HTML of each page for the strings in its table row. Markup is compared as text,
// so a change of quotes or of attribute spacing in a page fails here too.
TEST(DevSitePages, PagesCarryTheElementsTheLauncherAdjusts)
{
    devsite::DevSite site;
    ASSERT_TRUE(site.start(testenv::free_port()));
    struct Case {
        const char *path;
        std::vector<const char *> needles;
    };
    const Case cases[] = {
        {"/",
         {"id=\"top-bar\"",
          "id=\"top-bar-right\"",
          "id=\"side-panel\"",
          "id=\"main-content\"",
          "id=\"panel-overlay\"",
          "id=\"page-wrap\"",
          "id=\"bg-layer\"",
          "class=\"card engine-promo\"",
          "download=launcher",
          "download=engine",
          "href=\"/LoginPage.php\"",
          "href=\"/RegisterPage.php\"",
          "href=\"/ServicesPage.php\"",
          "href=\"/ToolsPage.php\"",
          "href=\"/ClipMorph.php\"",
          "href=\"/ToneMorph.php\"",
          "href=\"/PixMorph.php\"",
          "href=\"/ClipShrink.php\"",
          "id=\"v5-dev-signed-out\">Not signed in<",
          "#FFE000"}},
        {"/ServicesPage.php", {"id=\"main-content\"", "ClipMorph", "ToneMorph", "PixMorph", "ClipShrink"}},
        {"/ClipMorph.php", {"id=\"v5-dev-tool\"", "ClipMorph"}},
        {"/ToneMorph.php", {"id=\"v5-dev-tool\"", "ToneMorph"}},
        {"/PixMorph.php", {"id=\"v5-dev-tool\"", "PixMorph"}},
        {"/ClipShrink.php", {"id=\"v5-dev-tool\"", "ClipShrink"}},
        {"/RegisterPage.php", {"method=\"POST\"", "name=\"email\"", "name=\"password\"", "name=\"csrf\""}},
        {"/ToolsPage.php",
         {"window.__v5_host", "Launcher bridge not available", "__v5_dev_results", "textContent", "id=\"v5-dev-path\"",
          "check_ffmpeg", "ensure_ffmpeg", "get_video_info", "convert_local", "compress_video", "get_compress_progress",
          "get_credentials", "trigger_file_dialog", "pick_files", "open_file_folder"}},
    };
    // This client sends no cookies, so each page comes as a signed-out visitor gets it; that is
    // why the front page must say "Not signed in".
    httplib::Client cli("127.0.0.1", site.port());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        auto res = cli.Get(c.path);
        // The result is empty when no answer came at all, so it is asserted before it is
        // dereferenced.
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
        // Page script runs inline; nothing may forbid it.
        EXPECT_FALSE(res->has_header("Content-Security-Policy"));
        for (const char *needle : c.needles)
            EXPECT_NE(res->body.find(needle), std::string::npos) << needle;
        // Results go in as text, never as markup.
        EXPECT_EQ(res->body.find("innerHTML"), std::string::npos);
    }
    // An unknown page must be a real 404, not a front page sent with status 200.
    auto missing = cli.Get("/NoSuchPage.php");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

// Gives each test a file of random bytes on disk (`path`) and the same bytes in memory (`content`)
// to compare with what the server sends. The size is 300 * 1024 + 77 = 307277 bytes.
class ServedFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Not a multiple of the server's block size, so the last block is short.
        content.resize(300 * 1024 + 77);
        // Values from 0 to 255 bring in zero bytes and line ends, so a server that handled the
        // file as text would change or cut it.
        for (char &c : content)
            c = static_cast<char>(QRandomGenerator::global()->bounded(256));
        path = dir.filePath("ffmpeg-dev.zip").toStdString();
        QFile f(QString::fromStdString(path));
        // The file is closed, and its buffer written out, when `f` goes out of scope at the end of
        // SetUp, before a test can ask for it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(content.data(), static_cast<qint64>(content.size())), static_cast<qint64>(content.size()));
    }

    QTemporaryDir dir;
    std::string content;
    std::string path;
};

TEST_F(ServedFile, SameBytesWithAndWithoutContentLength)
{
    devsite::Options options;
    // A route pairs the URL path with the file on disk that answers it.
    options.routes.push_back({"/dev/ffmpeg-dev.zip", path});
    devsite::DevSite site(options);
    ASSERT_TRUE(site.start(testenv::free_port()));
    httplib::Client cli("127.0.0.1", site.port());

    auto sized = cli.Get("/dev/ffmpeg-dev.zip");
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->status, 200);
    // A body announces its length or comes in chunks, not both; the two halves of this test check
    // each header's presence and the other's absence.
    EXPECT_EQ(sized->get_header_value("Content-Length"), std::to_string(content.size()));
    EXPECT_FALSE(sized->has_header("Transfer-Encoding"));
    EXPECT_EQ(sized->get_header_value("Content-Type"), "application/zip");
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print some 300 KB of binary data on a
    // failure.
    EXPECT_TRUE(sized->body == content);

    auto chunked = cli.Get("/dev/ffmpeg-dev.zip?chunked=1");
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->status, 200);
    EXPECT_FALSE(chunked->has_header("Content-Length"));
    EXPECT_EQ(chunked->get_header_value("Transfer-Encoding"), "chunked");
    EXPECT_TRUE(chunked->body == content);

    // Requests are recorded by path without the query, so both downloads count under one entry:
    // count is 2, and the query is that of the later one.
    auto rec = site.last_request("/dev/ffmpeg-dev.zip");
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->count, 2);
    EXPECT_EQ(rec->query, "chunked=1");
}

TEST_F(ServedFile, RouteAddedWhileRunningAndMissingFile)
{
    devsite::DevSite site;
    ASSERT_TRUE(site.start(testenv::free_port()));
    httplib::Client cli("127.0.0.1", site.port());
    // Asked before the route exists, so the 200 further down can come only from add_route().
    auto before = cli.Get("/later.bin");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->status, 404);

    site.add_route({"/later.bin", path});
    // A route to a file that does not exist is accepted here and shows itself as a 404 when it is
    // asked for.
    site.add_route({"/gone.bin", dir.filePath("does-not-exist").toStdString()});
    auto after = cli.Get("/later.bin");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
    EXPECT_TRUE(after->body == content);
    auto gone = cli.Get("/gone.bin");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 404);
}

TEST(DevSiteHttps, SignsInOverTlsWithTheGivenCertificate)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    testcerts::Files certs;
    ASSERT_TRUE(testcerts::make_ca_and_server(dir.path().toStdString(), certs));

    devsite::Options options;
    options.cert_file = certs.server_cert;
    options.key_file = certs.server_key;
    devsite::DevSite site(options);
    ASSERT_TRUE(site.start(testenv::free_port()));
    EXPECT_TRUE(site.https());
    EXPECT_EQ(site.base_url(), "https://127.0.0.1:" + std::to_string(site.port()));

    // The client is handed the CA file because the CA was made a moment ago and is in no system
    // store.
    Browser b("127.0.0.1", site.port(), certs.ca_cert);
    auto login = b.sign_in(site.demo_email(), site.demo_password());
    ASSERT_TRUE(login) << httplib::to_string(login.error());
    // The 303 itself is the answer checked here: the client reports the redirect and does not
    // follow it.
    EXPECT_EQ(login->status, 303);
    ASSERT_TRUE(b.has("v5s"));
    // Over HTTPS the session cookie never goes out in the clear.
    EXPECT_NE(b.set_cookie_lines["v5s"].find("; Secure"), std::string::npos);
    auto token = b.get("/create_launcher_token.php");
    ASSERT_TRUE(token);
    EXPECT_NE(token->body.find("\"token\": \""), std::string::npos);

    // Plain HTTP gets no answer from a TLS port.
    httplib::Client plain("127.0.0.1", site.port());
    // The server may sit waiting for a TLS handshake, so the read gives up after two seconds and
    // the test cannot hang.
    plain.set_read_timeout(2, 0);
    auto res = plain.Get("/");
    // Both outcomes pass: no answer at all, or an answer with a status other than 200.
    EXPECT_FALSE(res && res->status == 200);
}

// The constructor takes paths that cannot be loaded without complaint; start() is where the
// failure is reported, as false.
TEST(DevSiteHttps, UnloadableCertificateFailsToStart)
{
    devsite::Options options;
    options.cert_file = "/nonexistent/cert.pem";
    options.key_file = "/nonexistent/key.pem";
    devsite::DevSite site(options);
    EXPECT_FALSE(site.start(testenv::free_port()));
}

TEST(DevSiteStart, BusyPortFailsAndStopFreesIt)
{
    const int port = testenv::free_port();
    devsite::DevSite first;
    ASSERT_TRUE(first.start(port));
    devsite::DevSite second;
    // The failed start must leave `second` usable, as the same object is started again once the
    // port is free.
    EXPECT_FALSE(second.start(port));
    first.stop();
    EXPECT_TRUE(second.start(port));
    httplib::Client cli("127.0.0.1", port);
    auto res = cli.Get("/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

// The program: prints the account and URL, serves routes, stops cleanly on SIGTERM and SIGINT.
TEST_F(ServedFile, ProgramServesAndStopsOnSignal)
{
    // Each signal gets a process and a port of its own, so the second round does not depend on how
    // fast the first port is released.
    for (int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        const int port = testenv::free_port();
        QProcess proc;
        proc.setProgram(testenv::bin_dir() + "/vorlan5-devsite");
        proc.setArguments({"--port", QString::number(port), "--serve",
                           QString::fromStdString("/dev/ffmpeg-dev.zip=" + path), "--demo-password", "pw-from-cli"});
        proc.start();
        ASSERT_TRUE(proc.waitForStarted());
        QByteArray out;
        // Output can arrive in pieces and each read removes what it returns, so the pieces are
        // gathered in `out` until the account line shows. The 50 ms wait lets QProcess take in new
        // data between looks.
        ASSERT_TRUE(testenv::wait_until([&] {
            proc.waitForReadyRead(50);
            out += proc.readAllStandardOutput();
            return out.contains("Demo account:");
        })) << out.toStdString();
        // Reading stopped at the account line, so the address must have been printed by then.
        EXPECT_TRUE(out.contains(QByteArray("http://127.0.0.1:") + QByteArray::number(port)));
        EXPECT_TRUE(out.contains("Demo account: demo@vorlan5.test / pw-from-cli"));

        Browser b("127.0.0.1", port);
        auto file = b.get("/dev/ffmpeg-dev.zip");
        ASSERT_TRUE(file);
        // The bytes must match through the program's --serve argument too, which is written as URL
        // path, equals sign, file path.
        EXPECT_TRUE(file->body == content);
        ASSERT_TRUE(b.sign_in("demo@vorlan5.test", "pw-from-cli"));
        EXPECT_TRUE(b.has("v5s"));

        ::kill(static_cast<pid_t>(proc.processId()), signal_number);
        ASSERT_TRUE(proc.waitForFinished(10000));
        // A process killed by the signal's default action would be reported as CrashExit, so a
        // normal exit with code 0 shows that the program handled the signal and ended itself.
        EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(proc.exitCode(), 0);
    }
}

TEST(DevSiteProgram, BadArgumentsAreRefused)
{
    // In order: a port that is not a number, a route without its equals sign, a certificate
    // without its key, and an unknown option.
    const QStringList cases[] = {
        {"--port", "notanumber"},
        {"--serve", "no-equals-sign"},
        {"--cert", "only-cert.pem"},
        {"--bogus"},
    };
    for (const QStringList &args : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QProcess proc;
        proc.start(testenv::bin_dir() + "/vorlan5-devsite", args);
        // A program that took the arguments and began to serve would not end, and this wait would
        // fail after ten seconds.
        ASSERT_TRUE(proc.waitForFinished(10000));
        EXPECT_EQ(proc.exitCode(), 2);
    }
}

} // namespace
