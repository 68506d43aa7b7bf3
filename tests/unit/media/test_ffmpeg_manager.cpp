// Fetching the managed ffmpeg from an in-process HTTP server that serves real zip archives.
#include "media/ffmpeg_manager_p.h"

#include "core/paths.h"
#include "media/converter.h"
#include "media_fixtures.h"
#include "test_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <thread>
#include <zip.h>

namespace {

using Members = std::vector<std::pair<std::string, QByteArray>>;

// A zip archive of the members, in the order given, made with libzip.
QByteArray make_zip(const Members &members)
{
    // The archive is built in a scratch file in the test home and read back whole. It is removed
    // before and after, so a second call in the same test starts from nothing.
    const QString path = testenv::home() + "/made.zip";
    QFile::remove(path);
    int code = 0;
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    EXPECT_NE(za, nullptr);
    if (!za)
        return {};
    for (const auto &[name, bytes] : members) {
        // A name ending in a slash becomes a directory entry, and the bytes paired with it are
        // ignored.
        if (!name.empty() && name.back() == '/') {
            EXPECT_GE(zip_dir_add(za, name.c_str(), ZIP_FL_ENC_UTF_8), 0) << name;
            continue;
        }
        // The last argument 0 tells libzip not to take ownership of the buffer. libzip reads it
        // when the archive is closed, so the members must stay alive and unchanged until
        // zip_close.
        zip_source_t *src = zip_source_buffer(za, bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0);
        EXPECT_GE(zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0) << name;
    }
    // Closing is the step that writes the archive to disk, so the file can be read back only after
    // it.
    EXPECT_EQ(zip_close(za), 0);
    const QByteArray zip = testenv::read_file(path);
    QFile::remove(path);
    return zip;
}

QString sha256_hex(const QByteArray &bytes)
{
    // The digest is lower-case hex, which is also the form looked for in the checksum error text.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// One call of the progress callback, kept so that a test can check the texts, the percentages and
// their order after the run.
struct Report {
    QString msg;
    // Runs from 0 to 100, or is -1 on a report of failure.
    int pct;
};

// Serves one archive at /ffmpeg.zip (with or without Content-Length) and a redirect to it.
class FfmpegManagerTest : public ::testing::Test {
protected:
    // The order matters: routes are registered first, then the port is bound so that its number is
    // known, then the listening thread starts, and the test body waits until the server answers
    // for itself.
    void SetUp() override
    {
        // Real programs are packed because the manager judges a file by its executable headers,
        // and one test also runs what was extracted.
        ffmpeg = testenv::read_file("/usr/bin/ffmpeg");
        ffprobe = testenv::read_file("/usr/bin/ffprobe");
        ASSERT_FALSE(ffmpeg.isEmpty());
        ASSERT_FALSE(ffprobe.isEmpty());

        server.Get("/ffmpeg.zip", [this](const httplib::Request &, httplib::Response &res) {
            // Counted before the delay, so a request that is still waiting has already been seen.
            ++requests;
            std::this_thread::sleep_for(delay);
            // The chunked provider runs after this handler has returned, so it captures its own
            // copy of the body instead of referring to a local.
            const std::string body(archive.constData(), static_cast<size_t>(archive.size()));
            if (!chunked) {
                res.set_content(body, "application/zip");
                return;
            }
            res.set_chunked_content_provider("application/zip", [body](size_t offset, httplib::DataSink &sink) {
                // Sends at most 5000 bytes a call. A body of 12000 bytes goes out as 5000, 5000
                // and 2000, and the third call reaches the end and closes the stream.
                const size_t n = std::min<size_t>(5000, body.size() - offset);
                sink.write(body.data() + offset, n);
                if (offset + n == body.size())
                    sink.done();
                return true;
            });
        });
        // A body that never ends, whatever the archive's size.
        server.Get("/endless", [this](const httplib::Request &, httplib::Response &res) {
            ++requests;
            res.set_chunked_content_provider("application/zip", [](size_t, httplib::DataSink &sink) {
                static const std::string block(64 * 1024, 'z');
                // Returning the result of the write ends the stream once the client has hung up.
                // With a fixed true the provider would go on for ever and stopping the server
                // could hang.
                return sink.write(block.data(), block.size());
            });
        });
        server.Get("/latest",
                   [](const httplib::Request &, httplib::Response &res) { res.set_redirect("/ffmpeg.zip"); });
        // Redirects that are never followed to the end.
        server.Get("/loop", [this](const httplib::Request &, httplib::Response &res) {
            // Counts the first request as well as those that come from following the redirect.
            ++loop_requests;
            res.set_redirect("/loop");
        });
        server.Get("/to-file",
                   [](const httplib::Request &, httplib::Response &res) { res.set_redirect("file:///etc/passwd"); });
        // The system picks a free port, so tests running side by side do not collide on a fixed
        // one.
        port = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        listener = std::thread([this] { server.listen_after_bind(); });
        // stop() is a no-op before the server runs.
        ASSERT_TRUE(testenv::wait_until([this] { return server.is_running(); }));
        // Reports arrive on the download's thread while the test thread reads them, hence the
        // lock. Setting the callback for each test also replaces the one that pointed at the
        // previous fixture.
        ffmpeg_manager::set_progress_callback([this](const QString &msg, int pct) {
            std::lock_guard<std::mutex> hold(lock);
            reports.push_back({msg, pct});
        });
    }

    void TearDown() override
    {
        // Stopping makes listen_after_bind return, and only then can the thread be joined. The
        // joinable check covers a SetUp that gave up before the thread was started, since TearDown
        // runs then too.
        server.stop();
        if (listener.joinable())
            listener.join();
    }

    // Sets what the server hands out and points the manager at it. The archive is replaced without
    // a lock, so call this only while no request is being answered. A test picks another route
    // through the path. The default size of -1 sets no limit on the body, while a real size makes
    // a longer body fail.
    void serve(const QByteArray &zip, const QString &sha256, const char *path = "/ffmpeg.zip", qint64 size = -1)
    {
        archive = zip;
        ffmpeg_manager::_set_source(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path), sha256, size);
    }

    // What is in the ffmpeg folder, hidden files included.
    QStringList ffmpeg_dir_files() const
    {
        // The Hidden flag matters: a partial file under a dotted name would otherwise go
        // unnoticed.
        return QDir(core::ffmpeg_dir()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
    }

    // Starts a download and waits for its outcome.
    void fetch()
    {
        // Returns as soon as either callback has run. The lists are not cleared here, so a test
        // that fetches more than once must empty them first, or the wait ends at once on the old
        // outcome. The manager reports its last progress before it calls back, which is why tests
        // can look at the last report right after this.
        ffmpeg_manager::ensure_ffmpeg(
            [this](const QString &path) {
                std::lock_guard<std::mutex> hold(lock);
                ready_paths << path;
            },
            [this](const QString &error) {
                std::lock_guard<std::mutex> hold(lock);
                errors << error;
            });
        ASSERT_TRUE(testenv::wait_until([this] {
            std::lock_guard<std::mutex> hold(lock);
            return ready_paths.size() + errors.size() > 0;
        }));
    }

    std::vector<Report> taken_reports()
    {
        // Hands out a copy made under the lock, so the caller can walk it while the download
        // thread may still be adding reports.
        std::lock_guard<std::mutex> hold(lock);
        return reports;
    }

    QString ffprobe_path() const { return core::ffmpeg_dir() + "/ffprobe"; }
    QString zip_path() const { return core::ffmpeg_dir() + "/ffmpeg.zip"; }

    // The whole bytes of the installed programs, both packed into archives and compared with what
    // is extracted.
    QByteArray ffmpeg, ffprobe;
    httplib::Server server;
    std::thread listener;
    int port = 0;
    // The body of /ffmpeg.zip, read by the handler on a server thread.
    QByteArray archive;
    // When true the body goes out without a Content-Length, so the client cannot know the total.
    bool chunked = false;
    // How long the archive's handler waits before answering, used to keep one download open while
    // another is asked for.
    std::chrono::milliseconds delay{0};
    // Requests for the archive or the endless body. Redirects are not counted here.
    std::atomic<int> requests{0};
    std::atomic<int> loop_requests{0};

    // Guards the reports and both outcome lists, which the callbacks fill.
    std::mutex lock;
    std::vector<Report> reports;
    QStringList ready_paths, errors;
};

Members dev_members(const QByteArray &ffmpeg, const QByteArray &ffprobe)
{
    // Laid out like a release archive: a top folder, a file to be passed over, and the programs
    // under bin. The programs are matched by the end of their names, so the name of the top folder
    // is of no importance.
    return {{"ffmpeg-test/", {}},
            {"ffmpeg-test/README.txt", "not a program"},
            {"ffmpeg-test/bin/ffprobe", ffprobe},
            {"ffmpeg-test/bin/ffmpeg", ffmpeg}};
}

TEST_F(FfmpegManagerTest, DownloadsThroughRedirectWithContentLength)
{
    const QByteArray zip = make_zip(dev_members(ffmpeg, ffprobe));
    // The last block overshoots the total: its percentage must still read 95.
    ASSERT_NE(zip.size() % 8192, 0);
    // Starts at the redirect, while the checksum is that of the archive it leads to.
    serve(zip, sha256_hex(zip), "/latest");
    // Without this a program already in place would be answered at once and nothing would be
    // downloaded.
    ASSERT_FALSE(ffmpeg_manager::is_available());
    fetch();

    ASSERT_EQ(errors, QStringList());
    EXPECT_EQ(ready_paths, QStringList{ffmpeg_manager::get_path()});
    EXPECT_EQ(ffmpeg_manager::get_path(), testenv::home() + "/Documents/Vorlan5/ffmpeg/ffmpeg");

    const auto got = taken_reports();
    // The number of 8192-byte blocks, rounded up: 20000 bytes give 28191 / 8192 = 3.
    const int blocks = (zip.size() + 8191) / 8192;
    // One opening report, one for each block count from 0 to blocks, then extraction and ready.
    // For 3 blocks that makes 1 + 4 + 2 = 7.
    ASSERT_EQ(got.size(), static_cast<size_t>(1 + (blocks + 1) + 2));
    EXPECT_EQ(got.front().msg, "Downloading ffmpeg...");
    EXPECT_EQ(got.front().pct, 0);
    int last = 0;
    for (int i = 0; i <= blocks; ++i) {
        const Report &r = got[1 + i];
        // The share is counted in full blocks, truncated and capped at 95. An archive of 20000
        // bytes reads 0, 40, 81 and then 95, because 3 * 8192 = 24576 would be 122 percent.
        const int want = std::min(95, static_cast<int>(static_cast<double>(i) * 8192 / zip.size() * 100));
        EXPECT_EQ(r.pct, want) << i;
        EXPECT_EQ(r.msg, QStringLiteral("Downloading ffmpeg... %1%").arg(want)) << i;
        EXPECT_LE(r.pct, 95);
        EXPECT_GE(r.pct, last);
        last = r.pct;
    }
    // The download stops at 95 so that 96 is left for the extraction and 100 for the end.
    EXPECT_EQ(last, 95);
    EXPECT_EQ(got[got.size() - 2].msg, "Extracting ffmpeg...");
    EXPECT_EQ(got[got.size() - 2].pct, 96);
    EXPECT_EQ(got.back().msg, "ffmpeg ready.");
    EXPECT_EQ(got.back().pct, 100);

    EXPECT_EQ(testenv::read_file(ffmpeg_manager::get_path()), ffmpeg);
    EXPECT_EQ(testenv::read_file(ffprobe_path()), ffprobe);
    EXPECT_FALSE(QFileInfo::exists(zip_path()));
    // The list comes sorted by name. README.txt and the archive's folders must not show up in it.
    EXPECT_EQ(QDir(core::ffmpeg_dir()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              (QStringList{"ffmpeg", "ffprobe"}));
    // The archive is made without setting file modes, so the executable bits have to come from the
    // extraction.
    EXPECT_TRUE(QFileInfo(ffmpeg_manager::get_path()).isExecutable());
    EXPECT_TRUE(QFileInfo(ffprobe_path()).isExecutable());
    // The extracted programs run.
    EXPECT_EQ(media_fixtures::run(ffmpeg_manager::get_path(), {"-version"}).exit_code, 0);
    EXPECT_EQ(media_fixtures::run(ffprobe_path(), {"-version"}).exit_code, 0);
}

TEST_F(FfmpegManagerTest, WithoutContentLengthOnlyThreeReports)
{
    const QByteArray zip = make_zip(dev_members(ffmpeg, ffprobe));
    // With no total there is nothing to take a percentage of, so the block reports drop out and
    // three fixed ones remain.
    chunked = true;
    serve(zip, sha256_hex(zip));
    // The capture has to span the whole run, since the manager prints from the download's thread.
    testing::internal::CaptureStdout();
    fetch();
    const std::string trace = testing::internal::GetCapturedStdout();

    ASSERT_EQ(errors, QStringList());
    // Each report is also printed with a prefix and without its percentage. The exact comparison
    // shows that nothing else reaches standard output.
    EXPECT_EQ(trace, "[FFMPEG] Downloading ffmpeg...\n[FFMPEG] Extracting ffmpeg...\n[FFMPEG] ffmpeg ready.\n");
    const auto got = taken_reports();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].msg, "Downloading ffmpeg...");
    EXPECT_EQ(got[0].pct, 0);
    EXPECT_EQ(got[1].msg, "Extracting ffmpeg...");
    EXPECT_EQ(got[1].pct, 96);
    EXPECT_EQ(got[2].msg, "ffmpeg ready.");
    EXPECT_EQ(got[2].pct, 100);
    EXPECT_EQ(testenv::read_file(ffmpeg_manager::get_path()), ffmpeg);
}

TEST_F(FfmpegManagerTest, ChecksumMismatchExtractsNothing)
{
    const QByteArray zip = make_zip(dev_members(ffmpeg, ffprobe));
    // The digest of another valid archive: well formed, but not that of the bytes that are served.
    const QByteArray other = make_zip({{"x/bin/ffmpeg", "other"}});
    serve(zip, sha256_hex(other));
    fetch();

    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("mismatch")) << errors[0].toStdString();
    // The message names the digest of what really arrived, so that the two can be compared from
    // the error alone.
    EXPECT_TRUE(errors[0].contains(sha256_hex(zip))) << errors[0].toStdString();
    EXPECT_TRUE(ready_paths.isEmpty());
    const auto got = taken_reports();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().msg, "Download failed: " + errors[0]);
    EXPECT_EQ(got.back().pct, -1);
    // No report of extraction shows that the checksum is tested before the archive is opened.
    for (const Report &r : got)
        EXPECT_NE(r.msg, "Extracting ffmpeg...");
    EXPECT_FALSE(ffmpeg_manager::is_available());
    EXPECT_FALSE(QFileInfo::exists(ffprobe_path()));
    EXPECT_FALSE(QFileInfo::exists(zip_path()));
}

TEST_F(FfmpegManagerTest, ArchiveWithoutTheProgram)
{
    // The programs lie at the archive's root: no name ends in "/ffmpeg".
    const QByteArray zip = make_zip({{"ffmpeg", ffmpeg}, {"build/bin/ffprobe", ffprobe}});
    serve(zip, sha256_hex(zip));
    fetch();

    // The bare name "ffmpeg" has no slash before it and so does not match, although its bytes are
    // the right program.
    ASSERT_EQ(errors, QStringList{"ffmpeg not found in zip"});
    const auto got = taken_reports();
    EXPECT_EQ(got.back().msg, "Download failed: ffmpeg not found in zip");
    EXPECT_EQ(got.back().pct, -1);
    EXPECT_FALSE(ffmpeg_manager::is_available());
    // The run failed, yet the member that did match was extracted and stays. Without ffmpeg beside
    // it the manager still counts as not available.
    EXPECT_EQ(testenv::read_file(ffprobe_path()), ffprobe);
    EXPECT_FALSE(QFileInfo::exists(zip_path()));
}

TEST_F(FfmpegManagerTest, MemberNamesNeverBecomePaths)
{
    // Later matches overwrite earlier ones; a climbing name lands on the fixed name only.
    const QByteArray zip =
        make_zip({{"a/bin/ffmpeg", "first"}, {"../../../escaped/ffmpeg", ffmpeg}, {"/abs/ffprobe", ffprobe}});
    serve(zip, sha256_hex(zip));
    fetch();

    ASSERT_EQ(errors, QStringList());
    // Two members match ffmpeg, and the bytes of the second one are in place at the end.
    EXPECT_EQ(testenv::read_file(ffmpeg_manager::get_path()), ffmpeg);
    EXPECT_EQ(testenv::read_file(ffprobe_path()), ffprobe);
    // Three levels up from Documents/Vorlan5/ffmpeg is the test home, so a climb taken literally
    // would create "escaped" there. The check in Documents covers a climb that starts one folder
    // deeper.
    EXPECT_FALSE(QFileInfo::exists(testenv::home() + "/Documents/escaped"));
    EXPECT_FALSE(QFileInfo::exists(testenv::home() + "/escaped"));
    EXPECT_FALSE(QFileInfo::exists(core::ffmpeg_dir() + "/a"));
    EXPECT_FALSE(QFileInfo::exists("/abs"));
}

TEST_F(FfmpegManagerTest, HttpErrorFails)
{
    const QByteArray zip = make_zip(dev_members(ffmpeg, ffprobe));
    // No route answers this path, so the server replies 404. The checksum is right, which leaves
    // the status as the reason for the failure.
    serve(zip, sha256_hex(zip), "/missing.zip");
    fetch();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_FALSE(ffmpeg_manager::is_available());
    const auto got = taken_reports();
    // Only the opening report and the failure: the error page must not be counted as download
    // progress.
    ASSERT_EQ(got.size(), 2u) << got.back().msg.toStdString();
    EXPECT_EQ(got[1].msg, "Download failed: " + errors[0]);
}

TEST_F(FfmpegManagerTest, RedirectsThatAreNotFollowedFail)
{
    const QByteArray zip = make_zip(dev_members(ffmpeg, ffprobe));
    const struct {
        const char *path;
        QString error;
    } cases[] = {
        {"/loop", QStringLiteral("too many redirects")},
        {"/to-file", QStringLiteral("redirect to an unusable address: file:///etc/passwd")},
    };
    for (const auto &c : cases) {
        {
            // The error of the previous case would otherwise end the wait in fetch before the new
            // run has finished.
            std::lock_guard<std::mutex> hold(lock);
            errors.clear();
        }
        serve(zip, sha256_hex(zip), c.path);
        fetch();
        ASSERT_EQ(errors, QStringList{c.error}) << c.path;
        EXPECT_EQ(taken_reports().back().msg, "Download failed: " + c.error) << c.path;
        // Neither chain of redirects may reach the archive's own route.
        EXPECT_EQ(requests.load(), 0) << c.path;
        EXPECT_FALSE(ffmpeg_manager::is_available());
    }
    // The count runs over both cases, but only /loop adds to it.
    EXPECT_EQ(loop_requests.load(), 11) << "the first request and ten redirects";
}

TEST_F(FfmpegManagerTest, OverlappingRequestsDownloadOnce)
{
    const QByteArray zip = make_zip(dev_members(ffmpeg, ffprobe));
    delay = std::chrono::milliseconds(500); // the second request starts while the first waits
    serve(zip, sha256_hex(zip));
    std::mutex m;
    QStringList first, second;
    // The two requests keep separate lists, so a callback that was lost can be told from one that
    // was called twice. They use a local mutex because they do not touch the fixture's lists.
    ffmpeg_manager::ensure_ffmpeg([&](const QString &p) {
        std::lock_guard<std::mutex> hold(m);
        first << p;
    });
    ffmpeg_manager::ensure_ffmpeg([&](const QString &p) {
        std::lock_guard<std::mutex> hold(m);
        second << p;
    });
    ASSERT_TRUE(testenv::wait_until([&] {
        std::lock_guard<std::mutex> hold(m);
        return first.size() == 1 && second.size() == 1;
    }));
    // The second request joined the running download instead of starting its own.
    EXPECT_EQ(requests.load(), 1);
    const auto got = taken_reports();
    // The reports belong to the download, not to the callers, so two requests still give one start
    // and one end.
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const Report &r) { return r.msg == "Downloading ffmpeg..."; }),
              1);
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const Report &r) { return r.msg == "ffmpeg ready."; }), 1);
    EXPECT_EQ(got.back().msg, "ffmpeg ready.");
}

TEST_F(FfmpegManagerTest, ThrowingProgressCallbackDoesNotStopTheDownload)
{
    const QByteArray zip = make_zip(dev_members(ffmpeg, ffprobe));
    serve(zip, sha256_hex(zip));
    std::atomic<int> calls{0};
    // Takes the place of the fixture's callback, so the fixture's own reports stay empty in this
    // test.
    ffmpeg_manager::set_progress_callback([&](const QString &, int) {
        ++calls;
        throw std::runtime_error("listener broke");
    });
    fetch();
    EXPECT_EQ(errors, QStringList());
    EXPECT_EQ(ready_paths, QStringList{ffmpeg_manager::get_path()});
    // More than the three fixed reports, so the callback went on being called after its first
    // exception.
    EXPECT_GT(calls.load(), 3);
    EXPECT_EQ(testenv::read_file(ffmpeg_manager::get_path()), ffmpeg);
}

TEST_F(FfmpegManagerTest, ThrowingReadyCallbackIsAFailedDownload)
{
    // The caller's own last step belongs to the run: its failure is reported like any other.
    const QByteArray zip = make_zip(dev_members(ffmpeg, ffprobe));
    serve(zip, sha256_hex(zip));
    // Called directly instead of through fetch, because here the ready callback itself has to
    // throw.
    ffmpeg_manager::ensure_ffmpeg([](const QString &) { throw std::runtime_error("window is gone"); },
                                  [this](const QString &error) {
                                      std::lock_guard<std::mutex> hold(lock);
                                      errors << error;
                                  });
    ASSERT_TRUE(testenv::wait_until([this] {
        std::lock_guard<std::mutex> hold(lock);
        return !errors.isEmpty();
    }));
    // The text of the exception is passed on unchanged as the error.
    EXPECT_EQ(errors, QStringList{"window is gone"});
    const auto got = taken_reports();
    ASSERT_GE(got.size(), 2u);
    // The ready report was already out when the callback threw, so a listener sees success first
    // and then the failure.
    EXPECT_EQ(got[got.size() - 2].msg, "ffmpeg ready.");
    EXPECT_EQ(got.back().msg, "Download failed: window is gone");
    EXPECT_EQ(got.back().pct, -1);
}

TEST_F(FfmpegManagerTest, AlreadyPresentAnswersAtOnceOnTheCallersThread)
{
    QDir().mkpath(core::ffmpeg_dir());
    // A whole copy of a real program, as a file cut short would lead to a download.
    ASSERT_TRUE(QFile::copy("/usr/bin/ffmpeg", ffmpeg_manager::get_path()));
    serve(QByteArray("unused"), QString());

    bool returned = false;
    QStringList paths;
    std::thread::id on;
    ffmpeg_manager::ensure_ffmpeg([&](const QString &p) {
        // Still false here, which proves that the callback ran inside ensure_ffmpeg and not after
        // it returned. No lock is needed for the same reason.
        EXPECT_FALSE(returned);
        paths << p;
        on = std::this_thread::get_id();
    });
    returned = true;
    EXPECT_EQ(paths, QStringList{ffmpeg_manager::get_path()});
    EXPECT_EQ(on, std::this_thread::get_id());
    // An answer from disk is silent: no progress and no request.
    EXPECT_TRUE(taken_reports().empty());
    EXPECT_EQ(requests.load(), 0);
}

// Needs no server, so it stands outside the fixture: the check works on the path of a file alone.
TEST(FfmpegManagerComplete, AProgramIsCompleteOnlyAsLongAsItsHeadersSay)
{
    // Linux programs here, and a Windows one where wine is installed.
    QStringList programs = {"/usr/bin/ffmpeg", "/usr/bin/ffprobe"};
    const QString windows = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/attrib.exe";
    if (QFileInfo::exists(windows))
        programs << windows;
    const QString cut = testenv::home() + "/cut";
    // Truncates the scratch file each time, so a shorter case leaves no tail of a longer one.
    const auto write = [&](const QByteArray &bytes) {
        QFile f(cut);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    for (const QString &program : programs) {
        const QByteArray whole = testenv::read_file(program);
        ASSERT_FALSE(whole.isEmpty()) << program.toStdString();
        EXPECT_TRUE(ffmpeg_manager::_complete(program)) << program.toStdString();
        // From one missing byte down to an empty file. A cut at 60 falls inside the 64 bytes that
        // a 64-bit ELF header and a DOS header take up, so even the fields that lead to the rest
        // are incomplete.
        for (const int keep : {whole.size() - 1, whole.size() * 9 / 10, whole.size() / 2, 4096, 60, 0}) {
            write(whole.left(keep));
            EXPECT_FALSE(ffmpeg_manager::_complete(cut)) << program.toStdString() << " cut to " << keep;
        }
        // More bytes than the headers call for are accepted: the length they give is a minimum.
        write(whole + "trailing");
        EXPECT_TRUE(ffmpeg_manager::_complete(cut)) << program.toStdString();
    }
    // A script can be run but has no program headers to measure, so it does not count as complete.
    write("#!/bin/sh\nexec /usr/bin/ffmpeg \"$@\"\n");
    EXPECT_FALSE(ffmpeg_manager::_complete(cut));
    // A missing file gives false, not an exception.
    EXPECT_FALSE(ffmpeg_manager::_complete(testenv::home() + "/missing"));
}

TEST_F(FfmpegManagerTest, TruncatedProgramIsNotAvailable)
{
    // A program cut short (as a full disk left it before), ffmpeg or ffprobe beside a whole
    // ffmpeg: not ready, and the next request downloads again.
    const struct {
        const char *what;
        qint64 ffmpeg_bytes, ffprobe_bytes; // -1: whole; 0: absent
    } cases[] = {
        {"ffmpeg cut short", 270336, 0},
        {"ffmpeg cut inside its headers", 60, 0},
        {"empty ffmpeg", -2, 0},
        {"ffprobe cut short", -1, 100000},
    };
    const QByteArray zip = make_zip(dev_members(ffmpeg, ffprobe));
    serve(zip, sha256_hex(zip));
    for (const auto &c : cases) {
        // Clears what the previous case downloaded, or its whole programs would hide the broken
        // ones.
        QDir(core::ffmpeg_dir()).removeRecursively();
        QDir().mkpath(core::ffmpeg_dir());
        const auto place = [](const QString &path, const QByteArray &whole, qint64 bytes) {
            // Absent means that no file is created, unlike the empty file that -2 asks for.
            if (bytes == 0)
                return;
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // Any negative count other than -1 is raised to 0, so -2 leaves an empty file.
            f.write(bytes == -1 ? whole : whole.left(static_cast<int>(std::max<qint64>(0, bytes))));
        };
        place(ffmpeg_manager::get_path(), ffmpeg, c.ffmpeg_bytes);
        place(ffprobe_path(), ffprobe, c.ffprobe_bytes);
        EXPECT_FALSE(ffmpeg_manager::is_available()) << c.what;
        // The counter runs on through all the cases, so each one compares with its own starting
        // value.
        const int before = requests.load();
        {
            std::lock_guard<std::mutex> hold(lock);
            ready_paths.clear();
            errors.clear();
        }
        fetch();
        EXPECT_EQ(errors, QStringList()) << c.what;
        EXPECT_EQ(requests.load(), before + 1) << c.what;
        EXPECT_EQ(testenv::read_file(ffmpeg_manager::get_path()), ffmpeg) << c.what;
        // Both programs are replaced, also where only one of them was broken.
        EXPECT_EQ(testenv::read_file(ffprobe_path()), ffprobe) << c.what;
        EXPECT_TRUE(ffmpeg_manager::is_available()) << c.what;
    }
    // Whole programs, as placed by hand: ready, with or without ffprobe beside ffmpeg.
    QFile::remove(ffprobe_path());
    EXPECT_TRUE(ffmpeg_manager::is_available());
}

TEST_F(FfmpegManagerTest, FullDiskDuringExtractionLeavesNothingAndTheNextRunConverts)
{
    const QByteArray zip = make_zip(dev_members(ffmpeg, ffprobe));
    // Rounds up to whole pages of 4096 bytes, the way a tmpfs takes up space: 5000 bytes become
    // 8192.
    const auto pages = [](qint64 bytes) { return (bytes + 4095) / 4096 * 4096; };
    // Both sizes hold the complete archive but not both programs beside it, so the download
    // succeeds and the extraction is what runs out of room.
    const struct {
        const char *what;
        qint64 disk;
    } cases[] = {
        {"full inside ffmpeg", pages(zip.size()) + pages(ffmpeg.size() / 2)},
        {"full inside ffprobe", pages(zip.size()) + pages(ffmpeg.size()) + pages(ffprobe.size() / 2)},
    };
    for (const auto &c : cases) {
        QDir(core::ffmpeg_dir()).removeRecursively();
        media_fixtures::SmallDisk disk(core::ffmpeg_dir(), c.disk);
        // Where the small file system cannot be set up, the whole test is skipped instead of
        // failing.
        if (!disk.refused().isEmpty())
            GTEST_SKIP() << "needs a tmpfs of its own: " << disk.refused().toStdString();
        serve(zip, sha256_hex(zip));
        {
            std::lock_guard<std::mutex> hold(lock);
            ready_paths.clear();
            errors.clear();
        }
        const int before = requests.load();
        fetch();
        ASSERT_EQ(errors.size(), 1) << c.what;
        // The system's own text for a full disk has to reach the caller.
        EXPECT_TRUE(errors[0].contains("No space left on device")) << c.what << ": " << errors[0].toStdString();
        EXPECT_EQ(taken_reports().back().msg, "Download failed: " + errors[0]) << c.what;
        // No archive, no program, no partial member.
        EXPECT_EQ(ffmpeg_dir_files(), QStringList()) << c.what;
        EXPECT_FALSE(ffmpeg_manager::is_available()) << c.what;

        // Space freed: the next request downloads again, and ffmpeg converts.
        ASSERT_TRUE(disk.resize(64 << 20)) << c.what;
        {
            std::lock_guard<std::mutex> hold(lock);
            errors.clear();
        }
        fetch();
        ASSERT_EQ(errors, QStringList()) << c.what;
        // One request for the failed run and one for the run after the resize.
        EXPECT_EQ(requests.load(), before + 2) << c.what;
        EXPECT_TRUE(ffmpeg_manager::is_available()) << c.what;
        EXPECT_EQ(testenv::read_file(ffmpeg_manager::get_path()), ffmpeg) << c.what;
        EXPECT_EQ(testenv::read_file(ffprobe_path()), ffprobe) << c.what;
        const QVariantMap r = converter::convert(media_fixtures::make_wav(testenv::home() + "/media"), "mp3");
        EXPECT_TRUE(r.value("success").toBool()) << c.what << ": " << r.value("error").toString().toStdString();
        // Removed so that the next case converts into a free name.
        QFile::remove(r.value("output").toString());
    }
}

TEST_F(FfmpegManagerTest, BodyLargerThanTheArchiveFails)
{
    // The archive's size is known: a longer body is not it, whether announced or not, and an
    // endless one ends there too.
    const QByteArray zip = make_zip(dev_members(ffmpeg, ffprobe));
    const struct {
        const char *what;
        const char *path;
        bool chunked;
    } cases[] = {
        {"announced", "/ffmpeg.zip", false},
        {"not announced", "/ffmpeg.zip", true},
        {"endless", "/endless", true},
    };
    for (const auto &c : cases) {
        chunked = c.chunked;
        {
            std::lock_guard<std::mutex> hold(lock);
            errors.clear();
        }
        // The limit is one byte below the true size while the checksum is right, so the size alone
        // can cause the failure.
        serve(zip, sha256_hex(zip), c.path, zip.size() - 1);
        fetch();
        // The message gives the limit, not the number of bytes received, so it is the same for an
        // announced, an unannounced and an endless body. With an archive of 1000 bytes it says
        // more than 999.
        const QString want =
            QStringLiteral("the ffmpeg archive is larger than expected (more than %1 bytes)").arg(zip.size() - 1);
        EXPECT_EQ(errors, QStringList{want}) << c.what;
        EXPECT_EQ(taken_reports().back().msg, "Download failed: " + want) << c.what;
        EXPECT_FALSE(QFileInfo::exists(zip_path())) << c.what;
        EXPECT_FALSE(ffmpeg_manager::is_available()) << c.what;
    }
    // Exactly the archive's size passes.
    chunked = false;
    {
        std::lock_guard<std::mutex> hold(lock);
        errors.clear();
    }
    // The limit is inclusive: a body of just this size is not too large.
    serve(zip, sha256_hex(zip), "/ffmpeg.zip", zip.size());
    fetch();
    EXPECT_EQ(errors, QStringList());
    EXPECT_TRUE(ffmpeg_manager::is_available());
}

} // namespace
