// ffmpeg jobs with Debian's ffmpeg in the managed place, on tiny media made here.
#include "media/converter.h"

#include "core/paths.h"
#include "media/ffmpeg_job.h"
#include "media/ffmpeg_manager.h"
#include "media/ffmpeg_tool.h"
#include "media_fixtures.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

// Each test gets a fresh copy of the system ffmpeg in the managed place. It is a copy because some
// tests delete it to see what happens without ffmpeg; the fixtures keep working then, as they run
// the ffmpeg found through PATH.
class ConverterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(core::ffmpeg_dir());
        // QFile::copy does not overwrite, so a copy left by an earlier test would make the next
        // line fail.
        QFile::remove(ffmpeg_manager::get_path()); // when several cases share one process
        ASSERT_TRUE(QFile::copy("/usr/bin/ffmpeg", ffmpeg_manager::get_path()));
    }

    QString media = testenv::home() + "/media";
};

TEST_F(ConverterTest, RunFfmpegReportsProgressUpTo99)
{
    const QString in = media_fixtures::make_h264_mp4(media, "clip.mp4", 3);
    ASSERT_FALSE(in.isEmpty());
    const QString out = media + "/clip.webm";
    std::vector<int> pcts;
    std::shared_ptr<converter::RunningProcess> stored;
    testing::internal::CaptureStdout();
    // Both callbacks write plain locals that are read once the call has returned, so the test
    // relies on their being finished by then.
    const int code = converter::_run_ffmpeg(
        in, out, [&](int pct) { pcts.push_back(pct); },
        [&](std::shared_ptr<converter::RunningProcess> p) {
            EXPECT_TRUE(pcts.empty()); // handed over before anything is read
            // Holding the shared pointer keeps the process object alive past the run, which the
            // kill() at the end needs.
            stored = std::move(p);
        });
    const std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0);
    EXPECT_NE(stored, nullptr);
    EXPECT_GT(QFileInfo(out).size(), 0);
    ASSERT_FALSE(pcts.empty());
    for (size_t i = 0; i < pcts.size(); ++i) {
        EXPECT_GE(pcts[i], 0);
        EXPECT_LE(pcts[i], 99);
        // The first value has no predecessor; from the second on, progress may repeat but not go
        // back.
        if (i) {
            EXPECT_GE(pcts[i], pcts[i - 1]);
        }
    }
    // The last status line shows the whole 3 s: still 99, never 100.
    EXPECT_EQ(pcts.back(), 99);
    EXPECT_NE(trace.find("[CONVERT] duration=3.0s\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("[CONVERT] exited code=0\n"), std::string::npos) << trace;
    stored->kill(); // after the end: harmless
}

TEST_F(ConverterTest, RunFfmpegWithoutDurationReportsNothing)
{
    // A raw H.264 stream has no container duration ("Duration: N/A") but does print time=.
    const QString in = media + "/raw.h264";
    QDir().mkpath(media);
    ASSERT_EQ(
        media_fixtures::run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc=duration=2:size=160x120:rate=10", "-c:v", "libx264", "-f", "h264", in})
            .exit_code,
        0);
    std::vector<int> pcts;
    testing::internal::CaptureStdout();
    const int code = converter::_run_ffmpeg(in, media + "/raw.mkv", [&](int pct) { pcts.push_back(pct); });
    const std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(pcts.empty());
    EXPECT_NE(trace.find("[CONVERT] duration=0.0s\n"), std::string::npos) << trace;
    EXPECT_DOUBLE_EQ(converter::_duration(in), 0);
}

TEST_F(ConverterTest, DurationOfMedia)
{
    // The tolerance is needed because encoded audio comes in whole frames, so a container can run
    // slightly past the two seconds asked for.
    EXPECT_NEAR(converter::_duration(media_fixtures::make_h264_mp4(media, "d.mp4", 2)), 2, 0.05);
    EXPECT_NEAR(converter::_duration(media_fixtures::make_wav(media)), 1, 0.05);
    EXPECT_DOUBLE_EQ(converter::_duration(media_fixtures::make_png(media)), 0);
    EXPECT_DOUBLE_EQ(converter::_duration(media + "/missing.mp4"), 0);
    // d.mp4 exists and measured about two seconds above, so a zero now can only come from the
    // missing program.
    QFile::remove(ffmpeg_manager::get_path());
    EXPECT_DOUBLE_EQ(converter::_duration(media + "/d.mp4"), 0); // ffmpeg does not start
}

TEST_F(ConverterTest, AFailedRunGivesFfmpegsLastErrorLine)
{
    const QString junk = media_fixtures::make_junk(media);
    ASSERT_FALSE(junk.isEmpty());
    QString why = "unset";
    EXPECT_NE(converter::_run_ffmpeg(junk, media + "/junk.flac", {}, {}, &why), 0);
    // ffmpeg's own words for the input, neither its banner nor the closing line.
    EXPECT_TRUE(why.contains("Invalid data found when processing input")) << why.toStdString();
    EXPECT_FALSE(why.contains('\n')) << why.toStdString();

    const QString wav = media_fixtures::make_wav(media, "tone.wav");
    EXPECT_EQ(converter::_run_ffmpeg(wav, media + "/tone.flac", {}, {}, &why), 0);
    EXPECT_EQ(why, QString());
}

// Two ways a running conversion is ended: through the process its caller was handed (a
// cancelled button), and by the launcher quitting.
struct KillWay {
    const char *name;
    void (*kill)(converter::RunningProcess &proc);
};

class ConverterKillTest : public ConverterTest, public ::testing::WithParamInterface<KillWay> {};

TEST_P(ConverterKillTest, EndsTheRunAndLeavesNoOutput)
{
    // Long enough that the conversion is still running when the kill comes.
    const QString in = media_fixtures::make_h264_mp4(media, "long.mp4", 60);
    ASSERT_FALSE(in.isEmpty());
    std::mutex m;
    std::shared_ptr<converter::RunningProcess> stored;
    std::atomic<bool> progressed{false};
    std::thread killer([&] {
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(m);
                if (stored && progressed) {
                    GetParam().kill(*stored);
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    int last_pct = -1;
    const int code = converter::_run_ffmpeg(
        in, media + "/long.webm",
        [&](int pct) {
            last_pct = pct;
            progressed = true;
        },
        [&](std::shared_ptr<converter::RunningProcess> p) {
            std::lock_guard<std::mutex> hold(m);
            stored = std::move(p);
        });
    killer.join();
    EXPECT_NE(code, 0);
    EXPECT_LT(last_pct, 99); // it did not run to the end
    EXPECT_FALSE(QFile::exists(media + "/long.webm"));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ConverterKillTest,
    ::testing::Values(KillWay{"through_its_handle", [](converter::RunningProcess &p) { p.kill(); }},
                      KillWay{"by_quitting", [](converter::RunningProcess &) { ffmpeg_job::stop_all(); }}),
    [](const ::testing::TestParamInfo<KillWay> &info) { return std::string(info.param.name); });

TEST_F(ConverterTest, ConvertPicksFreeNamesInUserDownloads)
{
    const QString in = media_fixtures::make_h264_mp4(media, "clip.final.mov", 1);
    ASSERT_FALSE(in.isEmpty());
    const QString dir = testenv::home() + "/Downloads";
    // Only ".mov" is replaced, so "clip.final" stays whole. A taken name gets a counter before the
    // extension, starting at 1, and earlier results are not overwritten.
    const QStringList want{"clip.final.mp3", "clip.final (1).mp3", "clip.final (2).mp3"};
    for (const QString &name : want) {
        const QVariantMap r = converter::convert(in, "mp3");
        ASSERT_TRUE(r.value("success").toBool()) << r.value("error").toString().toStdString();
        EXPECT_EQ(r.value("filename").toString(), name);
        EXPECT_EQ(r.value("output").toString(), dir + "/" + name);
        EXPECT_EQ(r.value("size").toLongLong(), QFileInfo(dir + "/" + name).size());
        EXPECT_GT(r.value("size").toLongLong(), 0);
        // success, filename, output and size are the whole answer.
        EXPECT_EQ(r.size(), 4);
    }
    // Sorted by name the numbered files come first, because a space sorts before a dot:
    // "clip.final (1).mp3" precedes "clip.final.mp3".
    EXPECT_EQ(QDir(dir).entryList(QDir::Files, QDir::Name), (QStringList{want[1], want[2], want[0]}));
    // The data folder's own Downloads is not where this goes.
    EXPECT_FALSE(QFileInfo::exists(core::downloads_dir()));
}

TEST_F(ConverterTest, ConvertSameFormat)
{
    const QString in = media_fixtures::make_h264_mp4(media, "same.mp4", 1);
    const QVariantMap r = converter::convert(in, "mp4");
    ASSERT_TRUE(r.value("success").toBool()) << r.value("error").toString().toStdString();
    // The input lies in the media folder, so its own name is still free in Downloads and no
    // counter is added.
    EXPECT_EQ(r.value("output").toString(), testenv::home() + "/Downloads/same.mp4");
    // A zero exit from ffprobe shows that the result can be read as media, not merely that a file
    // exists.
    EXPECT_EQ(media_fixtures::run("ffprobe", {"-v", "error", r.value("output").toString()}).exit_code, 0);
}

TEST_F(ConverterTest, ConvertRefusesFormatsThatAreNotBareExtensions)
{
    const QString in = media_fixtures::make_wav(media);
    // Without ffmpeg in place, any later check would answer "ffmpeg not found".
    QFile::remove(ffmpeg_manager::get_path());
    // Covers separators of both kinds, dots, the empty string, a space and a letter outside ASCII.
    // "mp3\n" is there because a pattern ending in "$" also matches before a final newline and
    // would let it through.
    for (const char *fmt : {"../x", "mp4.exe", "", "a/b", "a\\b", "mp 3", ".mp3", "mp3\n", "m\u00e4"}) {
        const QVariantMap r = converter::convert(in, QString::fromUtf8(fmt));
        EXPECT_FALSE(r.value("success").toBool()) << fmt;
        EXPECT_TRUE(r.value("error").toString().startsWith("Invalid output format")) << fmt;
    }
    // The refusal comes before anything is written: not even the Downloads folder has been
    // created.
    EXPECT_FALSE(QFileInfo::exists(testenv::home() + "/Downloads"));
    EXPECT_FALSE(QFileInfo::exists(testenv::home() + "/x"));
}

TEST_F(ConverterTest, ConvertFailures)
{
    const QString missing = media + "/nope.mp4";
    QVariantMap r = converter::convert(missing, "mp3");
    EXPECT_FALSE(r.value("success").toBool());
    EXPECT_EQ(r.value("error").toString(), "File not found: " + missing);

    QDir().mkpath(media);
    r = converter::convert(media, "mp3"); // a folder is not a file
    EXPECT_EQ(r.value("error").toString(), "File not found: " + media);

    // Not media: ffmpeg fails; the error is the tail of what it printed.
    const QString junk = media + "/junk.mp4";
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    r = converter::convert(junk, "mp3");
    EXPECT_FALSE(r.value("success").toBool());
    // What went wrong, not the version banner that opens ffmpeg's error stream.
    const QString error = r.value("error").toString();
    EXPECT_LE(error.size(), 300);
    EXPECT_TRUE(error.endsWith(junk + ": Invalid data found when processing input")) << error.toStdString();
    EXPECT_FALSE(error.contains("ffmpeg version")) << error.toStdString();
    EXPECT_FALSE(error.contains("configuration:")) << error.toStdString();
    EXPECT_EQ(r.size(), 2);
    // The name taken for it is given back: nothing half-made stays in the user's Downloads.
    EXPECT_EQ(QDir(testenv::home() + "/Downloads").entryList(QDir::Files), QStringList());

    QFile::remove(ffmpeg_manager::get_path());
    r = converter::convert(junk, "mp3");
    EXPECT_EQ(r.value("error").toString(), "ffmpeg not found");
}

// The container's and the first video stream's names, as ffprobe reads the file.
std::pair<QString, QString> format_and_codec(const QString &path)
{
    const auto r = media_fixtures::run("ffprobe", {"-v", "quiet", "-print_format", "json", "-show_format",
                                                   "-show_streams", "-select_streams", "v:0", path});
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    return {o.value("format").toObject().value("format_name").toString(),
            o.value("streams").toArray().at(0).toObject().value("codec_name").toString()};
}

// Each format that the compress window's file filter offers, made at high quality (so that
// it can shrink) with codecs its container usually holds.
TEST_F(ConverterTest, CompressKeepsEveryOfferedFormatAndItsCodecFamily)
{
    const QStringList video = {"-f",       "lavfi", "-i", "testsrc=duration=1.5:size=160x120:rate=10",
                               "-f",       "lavfi", "-i", "sine=duration=1.5",
                               "-shortest"};
    const QStringList lossless_h264 = {"-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p", "-c:a", "aac"};
    const struct {
        const char *ext;
        QStringList codecs;
        const char *want_codec;
    } cases[] = {
        {"mp4", lossless_h264, "h264"},
        {"avi", {"-c:v", "mpeg4", "-q:v", "1", "-c:a", "libmp3lame"}, "h264"},
        {"mov", lossless_h264, "h264"},
        {"wmv", {"-c:v", "wmv2", "-q:v", "1", "-c:a", "wmav2"}, "h264"},
        {"mkv", {"-c:v", "libvpx", "-crf", "4", "-b:v", "4M", "-c:a", "libvorbis"}, "vp9"},
        {"flv", {"-c:v", "flv", "-q:v", "1", "-c:a", "libmp3lame", "-ar", "44100"}, "h264"},
        {"3gp", lossless_h264, "h264"},
        {"webm", {"-c:v", "libvpx-vp9", "-crf", "4", "-b:v", "0", "-c:a", "libopus"}, "vp9"},
        {"m4v", lossless_h264, "h264"},
    };
    QDir().mkpath(media);
    for (const auto &c : cases) {
        const QString in = media + "/clip." + c.ext;
        const auto made =
            media_fixtures::run("ffmpeg", QStringList{"-v", "error", "-y"} + video + c.codecs + QStringList{in});
        ASSERT_EQ(made.exit_code, 0) << c.ext << ": " << made.err.toStdString();
        const QString out = media + "/clip_compressed." + c.ext;
        int seen = 0;
        converter::Compressed r;
        try {
            r = converter::_compress(in, out, 18, "fast", [&](double t, double dur) {
                EXPECT_GE(t, 0);
                EXPECT_NEAR(dur, 1.5, 0.2); // containers round it their way
                ++seen;
            });
        } catch (const std::exception &e) {
            ADD_FAILURE() << c.ext << ": " << e.what();
            continue;
        }
        EXPECT_TRUE(r.smaller) << c.ext << ": " << r.original << " -> " << r.result;
        EXPECT_EQ(r.original, QFileInfo(in).size()) << c.ext;
        EXPECT_EQ(r.result, QFileInfo(out).size()) << c.ext;
        EXPECT_GT(seen, 0) << c.ext;
        const auto [in_format, in_codec] = format_and_codec(in);
        const auto [out_format, out_codec] = format_and_codec(out);
        EXPECT_EQ(out_format, in_format) << c.ext;
        EXPECT_EQ(out_codec, c.want_codec) << c.ext << " from " << in_codec.toStdString();
    }
}

TEST_F(ConverterTest, CompressThatCannotShrinkKeepsTheInput)
{
    // Already as small as x264 makes it: at the automatic settings (CRF 18, veryslow) the
    // result is bigger, is removed, and the input stays the answer.
    const QString in = media_fixtures::make_tight_mp4(media);
    ASSERT_FALSE(in.isEmpty());
    const QByteArray original = testenv::read_file(in);
    const QString out = media + "/tight_compressed.mp4";
    const converter::Compressed r = converter::_compress(in, out, 18, "veryslow", {});
    EXPECT_FALSE(r.smaller);
    EXPECT_EQ(r.original, original.size());
    EXPECT_GE(r.result, r.original);
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_EQ(testenv::read_file(in), original);
}

TEST_F(ConverterTest, FailedJobsOnAFullDiskLeaveNoOutput)
{
    // A disk with room for the input and a few kilobytes more: ffmpeg fails to write the
    // end of the file (and ffmpeg 5 still exits with 0 then).
    const QString in = media_fixtures::make_h264_mp4(media, "clip.mp4", 1.5);
    ASSERT_FALSE(in.isEmpty());
    const QString small = testenv::home() + "/small";
    media_fixtures::SmallDisk disk(small, 1 << 20);
    if (!disk.refused().isEmpty())
        GTEST_SKIP() << "needs a tmpfs of its own: " << disk.refused().toStdString();
    ASSERT_TRUE(disk.fill_leaving(8192));

    const int code = converter::_run_ffmpeg(in, small + "/clip.mkv", {});
    EXPECT_NE(code, 0);
    EXPECT_FALSE(QFileInfo::exists(small + "/clip.mkv"));

    try {
        converter::_compress(in, small + "/clip_compressed.mp4", 14, "fast", {});
        ADD_FAILURE() << "a compression onto a full disk succeeded";
    } catch (const std::exception &e) {
        const QString why = QString::fromUtf8(e.what());
        EXPECT_FALSE(why.contains("ffmpeg version")) << why.toStdString();
        EXPECT_TRUE(why.contains(": No space left on device") || why.startsWith("ffmpeg exit code "))
            << why.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(small + "/clip_compressed.mp4"));
    EXPECT_EQ(QDir(small).entryList(QDir::Files), QStringList());
}

} // namespace
