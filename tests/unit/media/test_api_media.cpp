// The host API's media operations, with Debian's ffmpeg and ffprobe from PATH.
#include "web/api.h"

#include "core/paths.h"
#include "media/conversion_job.h"
#include "media/ffmpeg_job.h"
#include "media/ffmpeg_manager_p.h"
#include "media/ffmpeg_tool.h"
#include "media/job_queue.h"
#include "media_fixtures.h"
#include "test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What get_video_info() shows in a text field it has no value for.
const QString DASH = QString::fromUtf8("\u2014");

// A host call on a thread of its own, as the bridge makes one. result() waits for its end.
class CallOnAThread {
public:
    // The result is stored before the flag is raised, so a thread that sees finished() as true
    // also finds the result complete.
    explicit CallOnAThread(std::function<QVariantMap()> call)
        : thread_([this, call = std::move(call)] {
              result_ = call();
              finished_ = true;
          })
    {
    }
    // A failed ASSERT can leave a test while the call still runs; destroying a joinable
    // std::thread would end the whole program.
    ~CallOnAThread()
    {
        if (thread_.joinable())
            thread_.join();
    }
    bool finished() const { return finished_; }
    const QVariantMap &result()
    {
        // Joins on the first use and just returns the stored map afterwards. The join runs no
        // events on the calling thread, so a call whose job needs them has to be finished() before
        // this is asked.
        if (thread_.joinable())
            thread_.join();
        return result_;
    }

private:
    QVariantMap result_;
    std::atomic<bool> finished_{false};
    std::thread thread_; // last: it starts once the others are there
};

// Gives each test its own LauncherApi and a media folder below the test's home. The folder is made
// by whichever helper writes the first file.
class ApiMediaTest : public ::testing::Test {
protected:
    QString media = testenv::home() + "/media";
    LauncherApi api;

    // Codec name and tag of the first video stream, as ffprobe reads the file.
    std::pair<QString, QString> video_codec(const QString &path)
    {
        const auto r = media_fixtures::run(
            "ffprobe", {"-v", "quiet", "-print_format", "json", "-show_streams", "-select_streams", "v:0", path});
        // When ffprobe finds no video stream, at(0) on the empty array gives an undefined value
        // and both strings come out empty, so a comparison fails and nothing crashes.
        const QJsonObject s = QJsonDocument::fromJson(r.out).object().value("streams").toArray().at(0).toObject();
        return {s.value("codec_name").toString(), s.value("codec_tag_string").toString()};
    }

    // Lossless H.264 at 320x240, 25 frames a second: a compression at crf 18, veryslow takes
    // long enough that ffmpeg writes progress before it ends.
    QString make_lossless(const QString &name, double seconds)
    {
        media_fixtures::Clip clip;
        clip.seconds = seconds;
        clip.size = "320x240";
        clip.rate = 25;
        clip.video = QStringList{"-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p"};
        return media_fixtures::make_clip(media, name, clip);
    }

    // Writes 4096 bytes of "x" under a media file's name. The file is closed before the caller
    // gets the path, so its content is complete by then.
    QString write_junk(const QString &name)
    {
        QDir().mkpath(media);
        QFile f(media + "/" + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
        return f.fileName();
    }
};

TEST_F(ApiMediaTest, CompressProgressIsIdleBeforeAnyCompression)
{
    const QVariantMap p = api.get_compress_progress();
    // Whole maps are compared here and in the tests below, so an extra or missing key fails as
    // well as a wrong value.
    EXPECT_EQ(p, (QVariantMap{{"pct", 0}, {"status", "Idle"}, {"done", false}}));
}

TEST_F(ApiMediaTest, CheckAndEnsureFfmpeg)
{
    // Nothing listens on this port: the download fails and says why.
    ffmpeg_manager::_set_source(QStringLiteral("http://127.0.0.1:%1/ffmpeg.zip").arg(testenv::free_port()),
                                QStringLiteral("00"));
    // The first checks need a home without ffmpeg, which is why the copy is made only afterwards.
    EXPECT_FALSE(api.check_ffmpeg());
    QVariantMap r = api.ensure_ffmpeg();
    EXPECT_EQ(r.value("success"), QVariant(false));
    EXPECT_FALSE(r.value("error").toString().isEmpty());
    EXPECT_FALSE(api.check_ffmpeg());

    QDir().mkpath(core::ffmpeg_dir());
    // QFile::copy() makes no folders and replaces no file, so the folder is made first.
    ASSERT_TRUE(QFile::copy("/usr/bin/ffmpeg", ffmpeg_manager::get_path()));
    EXPECT_TRUE(api.check_ffmpeg());
    r = api.ensure_ffmpeg();
    // The source still points at the dead port, so this success shows that the copy in place was
    // enough and nothing was downloaded.
    EXPECT_EQ(r, (QVariantMap{{"success", true}}));
}

TEST_F(ApiMediaTest, ConvertLocal)
{
    QDir().mkpath(core::ffmpeg_dir());
    // The conversion needs ffmpeg at the launcher's own place; the compression tests below manage
    // without this copy.
    ASSERT_TRUE(QFile::copy("/usr/bin/ffmpeg", ffmpeg_manager::get_path()));
    const QString in = media_fixtures::make_wav(media);
    testing::internal::CaptureStdout();
    const QVariantMap r = api.convert_local(in, "mp3");
    // Capturing ends before the first check, so that a failure message is not swallowed with the
    // trace.
    const std::string trace = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.value("success").toBool()) << r.value("error").toString().toStdString();
    EXPECT_EQ(r.value("output").toString(), testenv::home() + "/Downloads/tone.mp3");
    EXPECT_EQ(r.value("filename").toString(), "tone.mp3");
    EXPECT_EQ(r.value("size").toLongLong(), QFileInfo(testenv::home() + "/Downloads/tone.mp3").size());
    EXPECT_NE(trace.find(("[CONVERT] converting " + in + " -> mp3\n").toStdString()), std::string::npos) << trace;
    EXPECT_NE(trace.find("[CONVERT] result: {"), std::string::npos) << trace;

    // The format becomes part of the output's name, so one with a path in it has to be refused.
    const QVariantMap refused = api.convert_local(in, "../mp3");
    EXPECT_EQ(refused.value("success"), QVariant(false));
}

TEST_F(ApiMediaTest, VideoInfo)
{
    const QString mp4 = media_fixtures::make_h264_mp4(media, "clip.mp4", 2);
    QVariantMap info = api.get_video_info(mp4);
    EXPECT_EQ(info.value("codec").toString(), "H264");
    EXPECT_EQ(info.value("resolution").toString(), "160x120");
    EXPECT_EQ(info.value("duration").toString(), "0m 2s");
    // The number depends on the encoder that made the clip, so only its unit is checked.
    EXPECT_TRUE(info.value("bitrate").toString().endsWith(" Kbps")) << info.value("bitrate").toString().toStdString();
    EXPECT_EQ(info.value("size_bytes").toLongLong(), QFileInfo(mp4).size());
    EXPECT_EQ(info.value("size_str").toString(), ffmpeg_tool::fmt_size(QFileInfo(mp4).size()));
    EXPECT_EQ(info.size(), 6);

    // A missing file and an empty path get the same single-key answer.
    EXPECT_EQ(api.get_video_info(media + "/missing.mp4"), (QVariantMap{{"error", "File not found"}}));
    EXPECT_EQ(api.get_video_info(""), (QVariantMap{{"error", "File not found"}}));

    // ffprobe answers a file it cannot read with an empty object.
    info = api.get_video_info(write_junk("junk.mp4"));
    // The file holds 4096 bytes, yet both size fields are zero here, as ffprobe reported none.
    EXPECT_EQ(info, (QVariantMap{{"codec", DASH},
                                 {"resolution", DASH},
                                 {"duration", DASH},
                                 {"bitrate", DASH},
                                 {"size_str", "0 KB"},
                                 {"size_bytes", 0LL}}));
}

TEST_F(ApiMediaTest, CompressWithProgressSeenFromAnotherThread)
{
    // The name has two dots on purpose: only the last suffix is split off, so the output is
    // "talk.final_compressed.mp4".
    const QString in = make_lossless("talk.final.mp4", 6);
    ASSERT_FALSE(in.isEmpty());
    // crf 18, veryslow: slow enough that ffmpeg writes progress before it ends.
    CallOnAThread call([&] { return api.compress_video(in); });
    std::vector<QVariantMap> seen;
    // The flag is read before each look, so the last look comes after the call returned
    // and must see what the call left behind. The record is written on this thread, the
    // job's GUI thread, by its signals: they arrive only while its events run.
    for (bool returned = false; !returned;) {
        returned = call.finished();
        QCoreApplication::processEvents();
        const QVariantMap p = api.get_compress_progress();
        // Only changes are kept, so `seen` is the sequence of distinct records and not one entry
        // for each look.
        if (seen.empty() || seen.back() != p)
            seen.push_back(p);
        if (!returned)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const QVariantMap result = call.result();

    const QString out = media + "/talk.final_compressed.mp4";
    ASSERT_EQ(result.value("output_path").toString(), out) << result.value("error").toString().toStdString();
    EXPECT_EQ(result.value("original_size").toString(), ffmpeg_tool::fmt_size(QFileInfo(in).size()));
    EXPECT_EQ(result.value("new_size").toString(), ffmpeg_tool::fmt_size(QFileInfo(out).size()));
    // For example, 1000 bytes brought down to 250 give (1 - 0.25) * 100 = 75, shown as "75.0%
    // smaller".
    const double reduction = (1 - double(QFileInfo(out).size()) / QFileInfo(in).size()) * 100;
    EXPECT_EQ(result.value("reduction").toString(), ffmpeg_tool::fixed(reduction, 1) + "% smaller");
    // Four keys: "kept_original" is added only when the input itself is the answer.
    EXPECT_EQ(result.size(), 4);
    EXPECT_EQ(video_codec(out), std::make_pair(QString("h264"), QString("avc1")));

    EXPECT_EQ(api.get_compress_progress(), (QVariantMap{{"pct", 100}, {"status", "Complete"}, {"done", true}}));
    // The final record alone is not enough; at least one earlier state must have been seen from
    // this thread.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back(), (QVariantMap{{"pct", 100}, {"status", "Complete"}, {"done", true}}));
    int encoding = 0, last_pct = 0;
    for (const QVariantMap &p : seen) {
        const QString status = p.value("status").toString();
        // The last record is the finished one, with done true and 100 percent, so the checks on
        // running states stop there.
        if (p == seen.back())
            break;
        EXPECT_EQ(p.value("done"), QVariant(false)) << status.toStdString();
        if (status.startsWith("Encoding... ")) {
            ++encoding;
            const int pct = p.value("pct").toInt();
            // 100 is kept for "Complete", so a running encode shows at most 99, and its number
            // must not go back.
            EXPECT_LE(pct, 99);
            EXPECT_GE(pct, last_pct);
            last_pct = pct;
            // The pattern takes one digit each for minutes and seconds, for example "Encoding...
            // 0m 3s processed (50%)". That fits this 6 second clip; one of 10 seconds or more
            // would need a wider pattern.
            EXPECT_TRUE(
                QRegularExpression("^Encoding\\.\\.\\. \\dm \\ds processed \\(" + QString::number(pct) + "%\\)$")
                    .match(status)
                    .hasMatch())
                << status.toStdString();
        } else {
            // "Idle" is allowed because the first looks may come before the other thread has begun
            // the compression.
            EXPECT_TRUE(status == "Starting encoder..." || status == "Idle") << status.toStdString();
        }
    }
    // Without this, a run in which no encoding state was seen would pass with the checks above
    // never made.
    EXPECT_GE(encoding, 1);
}

// The children of this process that run `program`, by the name the kernel keeps.
QList<pid_t> children_named(const QByteArray &program)
{
    // Takes one look at /proc, so the answer holds for that moment: a child that starts or ends
    // during the walk may or may not be in it.
    QList<pid_t> found;
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        // Entries of /proc that are not numbers, such as "sys", are no processes.
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat("/proc/" + entry + "/stat");
        // A process can end between the listing and this open; it is then skipped, not reported.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ..."
        const QByteArray text = stat.readAll();
        // The name may itself hold spaces or parentheses, so it runs from the first "(" to the
        // last ")".
        const int open = text.indexOf('('), close = text.lastIndexOf(')');
        // In "812 (ffmpeg) S 700 ..." the parentheses stand at 4 and 11, so the rest starts at 13
        // with "S", rest[1] is the parent 700, and the name is the 6 characters from 5. The kernel
        // keeps at most 15 characters of a name; a longer `program` would not match.
        const QList<QByteArray> rest = text.mid(close + 2).split(' ');
        if (open > 0 && close > open && rest.size() > 1 && rest[1].toLongLong() == getpid() &&
            text.mid(open + 1, close - open - 1) == program)
            found << pid;
    }
    return found;
}

TEST_F(ApiMediaTest, QuittingEndsARunningCompressionAndLeavesNothingBesideTheInput)
{
    // Twenty seconds of video, so that the encode is still running when it is told to stop.
    const QString in = make_lossless("holiday.mp4", 20);
    ASSERT_FALSE(in.isEmpty());
    CallOnAThread call([&] { return api.compress_video(in); });
    // Runs this thread's events before each look, because the progress record changes only through
    // them.
    const auto wait_events_until = [](const std::function<bool()> &done, std::chrono::seconds limit) {
        return testenv::wait_until(
            [&] {
                QCoreApplication::processEvents();
                return done();
            },
            limit);
    };
    const bool encoding = wait_events_until(
        [&] {
            // Also stops when the call has ended, so an early failure is reported at once and not
            // after a minute.
            return call.finished() || api.get_compress_progress().value("status").toString().startsWith("Encoding");
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(encoding && !call.finished()) << "the compression ended before it could be stopped";
    // Exactly one child now is what gives the empty list after the stop its meaning.
    EXPECT_EQ(children_named("ffmpeg").size(), 1);

    // What the tray's Quit does before the launcher ends itself.
    ffmpeg_job::stop_all();
    // The call has to return by itself after the stop; the later result() then joins a thread that
    // is already done.
    EXPECT_TRUE(wait_events_until([&] { return call.finished(); }, std::chrono::seconds(30)))
        << "the compression went on after the quit";
    const QVariantMap result = call.result();
    EXPECT_TRUE(result.contains("error")) << QJsonDocument(QJsonObject::fromVariantMap(result)).toJson().toStdString();
    EXPECT_FALSE(result.contains("output_path"));
    EXPECT_TRUE(children_named("ffmpeg").isEmpty());
    // No half-written copy, hidden or not, beside the user's video.
    EXPECT_EQ(QDir(media).entryList(QDir::Files | QDir::Hidden), QStringList{"holiday.mp4"})
        << QDir(media).entryList(QDir::Files | QDir::Hidden).join(", ").toStdString();

    // Nothing starts any more: each operation answers with why.
    QDir().mkpath(core::ffmpeg_dir());
    // With ffmpeg in place, convert_local() cannot fail for want of the program, so its error has
    // to be the one about quitting.
    ASSERT_TRUE(QFile::copy("/usr/bin/ffmpeg", ffmpeg_manager::get_path()));
    // The fixture starts ffmpeg with its own QProcess and not through the job code, so the stop
    // above does not hold it back.
    const QString wav = media_fixtures::make_wav(media);
    const struct {
        const char *what;
        std::function<QVariantMap()> call;
        const char *key;
    } after[] = {
        {"compress_video", [&] { return api.compress_video(in); }, "error"},
        {"convert_local", [&] { return api.convert_local(wav, "mp3"); }, "error"},
        {"get_video_info", [&] { return api.get_video_info(in); }, "error"},
    };
    for (const auto &c : after) {
        // Called straight on this thread: the operations are expected to answer at once, without a
        // job that needs events.
        const QVariantMap r = c.call();
        EXPECT_TRUE(r.value(c.key).toString().contains("the launcher is quitting"))
            << c.what << ": " << QJsonDocument(QJsonObject::fromVariantMap(r)).toJson().toStdString();
    }
    EXPECT_TRUE(children_named("ffmpeg").isEmpty());
    EXPECT_TRUE(children_named("ffprobe").isEmpty());
    // The tone made above is the one new file; the refused operations added nothing, hidden files
    // included.
    EXPECT_EQ(QDir(media).entryList(QDir::Files | QDir::Hidden), (QStringList{"holiday.mp4", "tone.wav"}))
        << QDir(media).entryList(QDir::Files | QDir::Hidden).join(", ").toStdString();
}

TEST_F(ApiMediaTest, CompressHevcKeepsHevcAndOverwrites)
{
    const QString in = media_fixtures::make_hevc_mp4(media);
    const QString out = media + "/clip_hevc_compressed.mp4";
    QVariantMap r = api.compress_video(in, 40, "ultrafast");
    ASSERT_EQ(r.value("output_path").toString(), out) << r.value("error").toString().toStdString();
    // ffmpeg tags HEVC in MP4 as "hev1" unless told otherwise, so "hvc1" shows that the tag was
    // asked for.
    EXPECT_EQ(video_codec(out), std::make_pair(QString("hevc"), QString("hvc1")));
    const qint64 first_size = QFileInfo(out).size();

    r = api.compress_video(in, 10, "ultrafast");
    ASSERT_EQ(r.value("output_path").toString(), out) << r.value("error").toString().toStdString();
    const qint64 second_size = QFileInfo(out).size();
    // CRF 10 keeps far more detail than CRF 40, so a different size shows that the second run
    // really replaced the file.
    EXPECT_NE(second_size, first_size);
    EXPECT_EQ(r.value("new_size").toString(), ffmpeg_tool::fmt_size(second_size));
    EXPECT_EQ(QDir(media).entryList(QDir::Files).size(), 2); // the input and one output
}

TEST_F(ApiMediaTest, CompressThatCannotShrinkAnswersWithTheInput)
{
    // Already as small as x264 makes it: the result is bigger, is removed, and the input is
    // the answer, never a negative reduction. An earlier output beside it stays untouched.
    const QString in = media_fixtures::make_tight_mp4(media);
    ASSERT_FALSE(in.isEmpty());
    const QString earlier = media + "/tight_compressed.mp4";
    {
        // The inner block closes the file, so its text is on disk before the compression starts.
        QFile f(earlier);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("an earlier result");
    }
    const QVariantMap r = api.compress_video(in);
    const QString size = ffmpeg_tool::fmt_size(QFileInfo(in).size());
    // The sizes before and after are equal, as the output named here is the input itself;
    // "kept_original" tells the host so.
    EXPECT_EQ(r, (QVariantMap{{"output_path", in},
                              {"original_size", size},
                              {"new_size", size},
                              {"reduction", "0.0% smaller"},
                              {"kept_original", true}}))
        << r.value("error").toString().toStdString();
    EXPECT_EQ(testenv::read_file(earlier), "an earlier result");
    // Hidden files are listed too, so a temporary output left behind would show.
    EXPECT_EQ(QDir(media).entryList(QDir::Files | QDir::Hidden), (QStringList{"tight.mp4", "tight_compressed.mp4"}));
    // Keeping the input counts as a success: the record ends as "Complete", not as an error.
    EXPECT_EQ(api.get_compress_progress(), (QVariantMap{{"pct", 100}, {"status", "Complete"}, {"done", true}}));
}

TEST_F(ApiMediaTest, CompressWebmStaysVp9InWebm)
{
    media_fixtures::Clip vp8;
    vp8.seconds = 1;
    // A low CRF with a high bitrate makes a generous VP8 file, which leaves the VP9 encode room to
    // come out smaller. The sound is Opus, which WebM can hold.
    vp8.video = QStringList{"-c:v", "libvpx", "-crf", "4", "-b:v", "4M"};
    vp8.audio = QStringList{"-c:a", "libopus"};
    const QString in = media_fixtures::make_clip(media, "clip.webm", vp8);
    ASSERT_FALSE(in.isEmpty());
    const QVariantMap r = api.compress_video(in, 28, "fast");
    const QString out = media + "/clip_compressed.webm";
    ASSERT_EQ(r.value("output_path").toString(), out) << r.value("error").toString().toStdString();
    // The input is VP8, so "vp9" here shows that the picture was encoded anew and not copied.
    EXPECT_EQ(video_codec(out).first, "vp9");
    // A file created for its owner alone and then renamed would keep its narrow permissions; the
    // finished output must be readable by others.
    EXPECT_TRUE(QFileInfo(out).permissions() & QFileDevice::ReadOther);
    const auto probe = media_fixtures::run("ffprobe", {"-v", "quiet", "-print_format", "json", "-show_format", out});
    // ffprobe uses this one name for both Matroska and WebM, so it proves the container family and
    // no more.
    EXPECT_EQ(QJsonDocument::fromJson(probe.out).object().value("format").toObject().value("format_name").toString(),
              "matroska,webm");
    EXPECT_LT(QFileInfo(out).size(), QFileInfo(in).size());
}

TEST_F(ApiMediaTest, CompressOntoAFullDiskSaysWhyAndLeavesNothing)
{
    const QString dir = testenv::home() + "/small";
    // One MiB. Declared before the files on it are made, and unmounted when the test ends, by
    // whichever way it leaves.
    media_fixtures::SmallDisk disk(dir, 1 << 20);
    if (!disk.refused().isEmpty())
        GTEST_SKIP() << "needs a tmpfs of its own: " << disk.refused().toStdString();
    const QString in = media_fixtures::make_h264_mp4(dir, "clip.mp4", 1.5);
    ASSERT_FALSE(in.isEmpty());
    // The clip has to be written first, as this leaves just 8192 bytes: two pages of 4 KiB, too
    // little for the compressed copy.
    ASSERT_TRUE(disk.fill_leaving(8192));
    const QVariantMap r = api.compress_video(in, 14, "fast");
    // One key means an error alone, with no output path beside it.
    ASSERT_EQ(r.size(), 1) << r.value("output_path").toString().toStdString();
    const QString error = r.value("error").toString();
    EXPECT_TRUE(error.contains("No space left on device")) << error.toStdString();
    EXPECT_FALSE(error.contains("ffmpeg version")) << error.toStdString();
    // The progress line takes the first 120 characters of the error, so a text of 150 shows as
    // "Error: " and 120 more, 127 in all.
    EXPECT_EQ(api.get_compress_progress().value("status").toString(), "Error: " + error.left(120));
    // The filler belongs to the disk fixture, so beside it only the input may remain.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), (QStringList{".filler", "clip.mp4"}));
}

TEST_F(ApiMediaTest, CompressFailures)
{
    EXPECT_EQ(api.compress_video(media + "/missing.mp4"), (QVariantMap{{"error", "File not found"}}));
    // Nothing ran: the progress record is untouched.
    EXPECT_EQ(api.get_compress_progress().value("status").toString(), "Idle");

    // ffprobe reads nothing from junk, ffmpeg refuses it: the cut error texts.
    const QVariantMap r = api.compress_video(write_junk("junk.mp4"), 30, "ultrafast");
    ASSERT_EQ(r.size(), 1);
    // What went wrong, not the version banner that opens ffmpeg's error stream.
    const QString error = r.value("error").toString();
    // The error in the result is cut at 200 characters, the one in the progress record at 120.
    EXPECT_LE(error.size(), 200);
    EXPECT_TRUE(error.contains("moov atom not found")) << error.toStdString();
    EXPECT_FALSE(error.contains("ffmpeg version")) << error.toStdString();
    const QVariantMap p = api.get_compress_progress();
    // `done` is true although the percentage is 0: a page that polls has to stop on `done`, not on
    // 100.
    EXPECT_EQ(p, (QVariantMap{{"pct", 0}, {"status", "Error: " + error.left(120)}, {"done", true}}));
    EXPECT_FALSE(QFileInfo::exists(media + "/junk_compressed.mp4"));
    EXPECT_EQ(QDir(media).entryList(QDir::Files | QDir::Hidden), QStringList{"junk.mp4"});
}

// Host calls run on threads of their own, as the bridge makes them; their jobs are made and
// heard on this test's main thread, which runs its events meanwhile.
class ApiMediaAtOnceTest : public ApiMediaTest {
protected:
    // Runs each call on a thread of its own, all at once, and returns their results in order.
    std::vector<QVariantMap> at_once(const std::vector<std::function<QVariantMap()>> &calls)
    {
        // Sized before any thread starts, so each thread writes an element of its own and the
        // vector never moves under them; no lock is needed.
        std::vector<QVariantMap> results(calls.size());
        std::atomic<int> returned{0};
        std::vector<std::thread> threads;
        for (size_t i = 0; i < calls.size(); ++i)
            threads.emplace_back([&, i] {
                // The result is stored before the counter goes up, so a full count means that the
                // results are all there. `i` is captured by value, as the loop goes on changing
                // it.
                results[i] = calls[i]();
                ++returned;
            });
        // The wait comes before the joins on purpose: the jobs need this thread's events, and a
        // thread blocked in join() would keep them from ending.
        EXPECT_TRUE(testenv::wait_until([&] { return returned == int(calls.size()); }, std::chrono::seconds(90)));
        for (std::thread &t : threads)
            t.join();
        // Every job gave its slot back: a slot a host call kept would stall the windows.
        EXPECT_TRUE(testenv::wait_until([] { return job_queue::running() == 0 && job_queue::waiting() == 0; }));
        return results;
    }
};

TEST_F(ApiMediaAtOnceTest, TwoCompressionsEachGetTheirOwnResult)
{
    // The short one ends long before the long one: its result must not answer both calls.
    const QString shorter = media_fixtures::make_h264_mp4(media, "short.mp4", 1);
    const QString longer = make_lossless("long.mp4", 5);
    ASSERT_FALSE(shorter.isEmpty());
    ASSERT_FALSE(longer.isEmpty());
    // Different settings and lengths make the two finish far apart, so a result handed to the
    // wrong call shows in its path and its sizes.
    const std::vector<QVariantMap> r = at_once({[&] { return api.compress_video(shorter, 40, "ultrafast"); },
                                                [&] { return api.compress_video(longer, 23, "medium"); }});
    const QStringList outputs{media + "/short_compressed.mp4", media + "/long_compressed.mp4"};
    const QStringList inputs{shorter, longer};
    // at_once() keeps the order of the calls, so index 0 is the short clip and index 1 the long
    // one, in all three lists.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(r[i].value("output_path").toString().toStdString(), outputs[i].toStdString())
            << r[i].value("error").toString().toStdString();
        EXPECT_EQ(r[i].value("original_size").toString(), ffmpeg_tool::fmt_size(QFileInfo(inputs[i]).size()));
        EXPECT_EQ(r[i].value("new_size").toString(), ffmpeg_tool::fmt_size(QFileInfo(outputs[i]).size()));
    }
    // One record for the host: the last to end leaves it.
    EXPECT_EQ(api.get_compress_progress(), (QVariantMap{{"pct", 100}, {"status", "Complete"}, {"done", true}}));
}

TEST_F(ApiMediaAtOnceTest, TwoConversionsEachGetTheirOwnResult)
{
    QDir().mkpath(core::ffmpeg_dir());
    ASSERT_TRUE(QFile::copy("/usr/bin/ffmpeg", ffmpeg_manager::get_path()));
    const QString in = media_fixtures::make_wav(media);
    const QString junk = media_fixtures::make_junk(media);
    // Two formats from the same input, and a third call on a file ffmpeg cannot read, whose
    // failure must not touch the other two.
    const std::vector<QVariantMap> r =
        at_once({[&] { return api.convert_local(in, "mp3"); }, [&] { return api.convert_local(in, "flac"); },
                 [&] { return api.convert_local(junk, "mp3"); }});
    const QString downloads = testenv::home() + "/Downloads";
    for (int i = 0; i < 2; ++i) {
        const QString name = i == 0 ? "tone.mp3" : "tone.flac";
        ASSERT_TRUE(r[i].value("success").toBool()) << r[i].value("error").toString().toStdString();
        EXPECT_EQ(r[i], (QVariantMap{{"success", true},
                                     {"output", downloads + "/" + name},
                                     {"filename", name},
                                     {"size", QFileInfo(downloads + "/" + name).size()}}));
    }
    EXPECT_EQ(r[2].value("success"), QVariant(false));
    EXPECT_FALSE(r[2].value("error").toString().isEmpty());
    // No third file: the failed conversion leaves nothing in the downloads folder.
    EXPECT_EQ(QDir(downloads).entryList(QDir::Files), (QStringList{"tone.flac", "tone.mp3"}));
}

TEST_F(ApiMediaAtOnceTest, ACompressionTakesItsTurnBetweenTheWindowsJobs)
{
    // Every slot of the queue is taken by a window's job that waits at a gate; then the host
    // compresses, and after it a window starts one more job. When one slot frees, the host's
    // turn comes first: its output is there when the window's later job starts.
    const QString in = media_fixtures::make_h264_mp4(media, "turn.mp4", 1);
    ASSERT_FALSE(in.isEmpty());
    const QString out = media + "/turn_compressed.mp4";
    QObject window;
    // An atomic cannot be moved, and each job holds a reference to its gate; behind pointers the
    // gates stay put while the vector grows.
    std::vector<std::unique_ptr<std::atomic<bool>>> gates;
    // Starts a job that holds its slot until its gate is opened, looking every 2 ms. The work
    // keeps a reference to the gate, so the gate must outlive it.
    const auto gated = [&](std::atomic<bool> &gate) {
        auto *job = new conversion_job::Job(
            [&gate](conversion_job::Reporter &) {
                while (!gate)
                    QThread::msleep(2);
                return QString();
            },
            &window);
        job->start();
    };
    // One job for each slot, so whatever starts next has to wait.
    for (int i = 0; i < job_queue::bound(); ++i) {
        gates.push_back(std::make_unique<std::atomic<bool>>(false));
        gated(*gates.back());
    }
    CallOnAThread call([&] { return api.compress_video(in, 40, "ultrafast"); });
    // The host's job waits for a slot like any window's.
    const bool queued = testenv::wait_until([&] { return job_queue::waiting() == 1; });
    // -1 means the later job has not run yet, 0 that it ran before the output was there, and 1
    // that it found the output.
    std::atomic<int> later_saw_output{-1};
    auto *later = new conversion_job::Job(
        [&](conversion_job::Reporter &) {
            later_saw_output = QFileInfo::exists(out) ? 1 : 0;
            return QString();
        },
        &window);
    // Started after the wait for the host's job to be queued, so it stands behind that job in
    // line. Opening just one gate then frees a single slot for the two of them.
    later->start();
    *gates.front() = true;
    // The host's call has to end while the other gates are still closed, with the one freed slot
    // to work in.
    const bool ended = testenv::wait_until([&] { return call.finished(); }, std::chrono::seconds(60));
    // All gates open before the first check that could leave the test, or jobs would go on waiting
    // at gates that no longer exist.
    for (auto &gate : gates)
        *gate = true;
    // If the turn never came, the call gets another minute now that every slot can free up, so
    // that result() does not block in its join.
    if (!ended)
        testenv::wait_until([&] { return call.finished(); }, std::chrono::seconds(60));
    const QVariantMap result = call.result();
    EXPECT_TRUE(queued);
    EXPECT_TRUE(ended);
    EXPECT_EQ(result.value("output_path").toString().toStdString(), out.toStdString())
        << result.value("error").toString().toStdString();
    // The later job may still be waiting when the host's call returns, so its answer is awaited
    // before it is judged.
    ASSERT_TRUE(testenv::wait_until([&] { return later_saw_output != -1; }));
    EXPECT_EQ(later_saw_output, 1);
    // The jobs refer to the gates and the window, which go when this test returns, so they must
    // have ended by then.
    EXPECT_TRUE(ffmpeg_job::wait_for_jobs(20000));
}

} // namespace
