// The ffmpeg command lines and the parsers, against fixed text and against what Debian's
// ffmpeg and ffprobe print for media made here.
#include "media/ffmpeg_tool.h"

#include "media_fixtures.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace ffmpeg_tool;
using media_fixtures::run;

namespace {

// One command line. The table calls the builder itself, so a case holds both the finished
// arguments and the expected ones.
struct ArgsCase {
    const char *what;
    QStringList got;
    QStringList want;
};

TEST(FfmpegTool, CommandLines)
{
    // The lists are compared whole because order counts: ffmpeg applies options to the next file
    // named, so the output has to come last and the progress options before it. A path with a
    // space stays a single argument without quotes. For VP9 the x264 values are translated: CRF 18
    // becomes 22 and 28 becomes 35, "veryslow" becomes -cpu-used 1 and "fast" becomes 4, and -b:v
    // 0 lets the CRF alone set the quality. The hvc1 tag goes with libx265 only.
    const ArgsCase cases[] = {
        {"probe", probe_args("in put.mov"), {"-i", "in put.mov"}},
        {"conversion", conversion_args("a.mov", "b.mp3"), {"-y", "-i", "a.mov", "b.mp3"}},
        {"compression x264",
         compression_args("a.mp4", "libx264", 18, "veryslow", "a_compressed.mp4"),
         {"-y", "-i", "a.mp4", "-c:v", "libx264", "-crf", "18", "-preset", "veryslow", "-c:a", "copy", "-movflags",
          "+faststart", "a_compressed.mp4"}},
        {"compression x265",
         compression_args("a.mp4", "libx265", 28, "fast", "o.mp4"),
         {"-y", "-i", "a.mp4", "-c:v", "libx265", "-crf", "28", "-preset", "fast", "-c:a", "copy", "-movflags",
          "+faststart", "-tag:v", "hvc1", "o.mp4"}},
        {"compression with progress",
         compression_args("a.mp4", "libx265", 0, "medium", "o.mp4", true),
         {"-y", "-i", "a.mp4", "-c:v", "libx265", "-crf", "0", "-preset", "medium", "-c:a", "copy", "-movflags",
          "+faststart", "-tag:v", "hvc1", "-progress", "pipe:1", "-nostats", "o.mp4"}},
        {"compression vp9",
         compression_args("a.webm", "libvpx-vp9", 18, "veryslow", "a_compressed.webm"),
         {"-y",   "-i",        "a.webm",    "-c:v",       "libvpx-vp9",
          "-b:v", "0",         "-crf",      "22",         "-deadline",
          "good", "-cpu-used", "1",         "-row-mt",    "1",
          "-c:a", "copy",      "-movflags", "+faststart", "a_compressed.webm"}},
        {"compression vp9 with progress",
         compression_args("a.mkv", "libvpx-vp9", 28, "fast", "o.mkv", true),
         {"-y",   "-i",        "a.mkv",      "-c:v",      "libvpx-vp9", "-b:v",     "0",    "-crf",
          "35",   "-deadline", "good",       "-cpu-used", "4",          "-row-mt",  "1",    "-c:a",
          "copy", "-movflags", "+faststart", "-progress", "pipe:1",     "-nostats", "o.mkv"}},
        {"video info",
         video_info_args("v.mp4"),
         {"-v", "quiet", "-print_format", "json", "-show_streams", "-show_format", "v.mp4"}},
        {"duration",
         duration_args("v.mp4"),
         {"-v", "quiet", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1", "v.mp4"}},
    };
    for (const ArgsCase &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(FfmpegTool, CompressionKeepsTheFormatsCodecFamily)
{
    // The output's extension is weighed together with the input's codec. VP8 and VP9 both lead to
    // VP9, a codec that is not known leads to libx264 in MP4 or MOV, and a WebM output overrules
    // even the HEVC flag. Codec names and extensions are matched without regard to case.
    const struct {
        const char *codec;
        bool hevc;
        const char *out;
        const char *want;
    } cases[] = {
        {"h264", false, "a_compressed.mp4", "libx264"},
        {"", false, "a_compressed.mov", "libx264"},
        {"hevc", true, "a_compressed.mp4", "libx265"},
        {"vp9", false, "a_compressed.webm", "libvpx-vp9"},
        {"vp8", false, "a_compressed.webm", "libvpx-vp9"},
        {"VP9", false, "a_compressed.mkv", "libvpx-vp9"},
        {"vp8", false, "a_compressed.mkv", "libvpx-vp9"},
        // WebM holds no H.264 or HEVC, whatever the input holds.
        {"av1", false, "a_compressed.webm", "libvpx-vp9"},
        {"h264", true, "hevc_compressed.WEBM", "libvpx-vp9"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(compression_codec(c.codec, c.hevc, c.out), c.want) << c.codec << " " << c.out;

    // Scales the x264 range of 0 to 51 onto the VP9 range of 0 to 63 and rounds. 18 * 63 / 51 is
    // 22.2 and gives 22, while 28 * 63 / 51 is 34.6 and gives 35, which truncation would miss.
    const std::pair<int, int> crfs[] = {{0, 0}, {14, 17}, {18, 22}, {23, 28}, {28, 35}, {51, 63}};
    for (const auto &[x264, vp9] : crfs)
        EXPECT_EQ(vp9_crf(x264), vp9) << x264;
}

TEST(FfmpegTool, ErrorLinesLeaveOutBannerDescriptionsAndStatus)
{
    // A full run as ffmpeg writes it: banner, stream descriptions, status lines, encoder notes and
    // two real errors in between. The first status line ends in a carriage return, so both kinds
    // of line end have to be handled.
    const QByteArray err = "ffmpeg version 5.1.9 Copyright (c) 2000-2026 the FFmpeg developers\n"
                           "  built with gcc 12 (Debian 12.2.0-14)\n"
                           "  configuration: --prefix=/usr --enable-gpl\n"
                           "  libavutil      57. 28.100 / 57. 28.100\n"
                           "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'clip.mp4':\n"
                           "  Metadata:\n"
                           "    major_brand     : isom\n"
                           "  Duration: 00:00:01.50, start: 0.000000, bitrate: 112 kb/s\n"
                           "  Stream #0:0(und): Video: h264 (High) (avc1 / 0x31637661), yuv420p\n"
                           "Stream mapping:\n"
                           "  Stream #0:0 -> #0:0 (h264 (native) -> h264 (libx264))\n"
                           "Press [q] to stop, [?] for help\n"
                           "[libx264 @ 0x55] using cpu capabilities: MMX2 SSE2Fast\n"
                           "Output #0, mp4, to 'out.mp4':\n"
                           "  Metadata:\n"
                           "frame=    1 fps=0.0 q=0.0 size=       0kB time=00:00:00.10 bitrate=   0.3kbits/s\r"
                           "frame=   15 fps=0.0 q=-1.0 Lsize=       0kB time=00:00:01.50 bitrate=   0.3kbits/s\n"
                           "Error writing trailer of out.mp4: No space left on device\n"
                           "video:6kB audio:13kB subtitle:0kB other streams:0kB global headers:0kB\n"
                           "Error closing file out.mp4: No space left on device\n"
                           "[libx264 @ 0x55] frame I:1     Avg QP:17.16  size:  2271\n";
    // The two errors are kept in their order and joined by a newline, with none after the last.
    // The summary line and the encoder's closing notes around them are dropped.
    EXPECT_EQ(error_lines(err).toStdString(), "Error writing trailer of out.mp4: No space left on device\n"
                                              "Error closing file out.mp4: No space left on device");
    EXPECT_TRUE(output_write_failed(err));
    // A status line by itself, even the final one with Lsize, is no sign of a failed write.
    EXPECT_FALSE(output_write_failed("frame=   15 fps=0.0 q=-1.0 Lsize=       0kB time=00:00:01.50\n"));

    // ffmpeg's own words for an input it cannot read.
    const QString dir = testenv::home() + "/media";
    QDir().mkpath(dir);
    QFile junk(dir + "/junk.mp4");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // Plain filler without any container structure, so ffmpeg has to reject it by its content and
    // not by its name.
    junk.write(QByteArray(4096, 'x'));
    // Closing flushes the bytes, which ffmpeg is about to read from another process.
    junk.close();
    const auto r = run("ffmpeg", conversion_args(junk.fileName(), dir + "/out.mp3"));
    ASSERT_NE(r.exit_code, 0);
    // Makes sure that the banner really is in the output, or the check below that it was left out
    // would prove nothing.
    ASSERT_TRUE(r.err.startsWith("ffmpeg version"));
    const QString words = error_lines(r.err);
    // Only the end is compared, since ffmpeg may put other lines before this one.
    EXPECT_TRUE(words.endsWith(junk.fileName() + ": Invalid data found when processing input")) << words.toStdString();
    EXPECT_FALSE(words.contains("version")) << words.toStdString();
}

TEST(FfmpegTool, ProbeVideoCodec)
{
    const QString dir = testenv::home() + "/media";
    const QString webm = dir + "/clip.webm";
    QDir().mkpath(dir);
    // Half a second of a generated test picture, encoded as VP9 and without sound.
    ASSERT_EQ(run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=0.5:size=64x48:rate=10",
                             "-c:v", "libvpx-vp9", webm})
                  .exit_code,
              0);
    // The description is read from standard error. The exit code is not looked at, because ffmpeg
    // reports failure when it is given an input and no output.
    EXPECT_EQ(probe_video_codec(run("ffmpeg", probe_args(webm)).err), "vp9");
    const QString mp4 = media_fixtures::make_h264_mp4(dir);
    EXPECT_EQ(probe_video_codec(run("ffmpeg", probe_args(mp4)).err), "h264");
    // A file with sound only has no video codec, and that is an empty text, not an error.
    EXPECT_EQ(probe_video_codec(run("ffmpeg", probe_args(media_fixtures::make_wav(dir))).err), "");
}

// A line of ffmpeg output and the seconds to be read from it. It serves both parsers that read
// hours, minutes and seconds.
struct HmsCase {
    const char *text;
    // An empty optional means that the parser must find nothing, which is different from finding 0
    // seconds.
    std::optional<double> want;
};

// Each case through `parse`: no value where none is wanted, else the wanted seconds.
template <size_t N> void expect_hms(std::optional<double> (*parse)(const QByteArray &), const HmsCase (&cases)[N])
{
    for (const HmsCase &c : cases) {
        const auto got = parse(c.text);
        // Ends the table at the first mismatch, so the values below are read only when both are
        // there.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.want) << c.text;
        }
    }
}

TEST(FfmpegTool, DurationParser)
{
    // The blanks after the colon are optional and the hours may have more than two digits:
    // "01:02:03" is 3600 + 120 + 3 = 3723. Where two durations follow each other the first one
    // counts, so the text with 00:01:00.00 and 00:00:09.00 gives 60.
    const HmsCase cases[] = {
        {"  Duration: 00:00:01.50, start: 0.000000, bitrate: 111 kb/s", 1.5},
        {"Duration:01:02:03", 3723},
        {"Duration:   10:00:00.25", 36000.25},
        {"Duration: 123:4:5.", 123 * 3600 + 4 * 60 + 5}, // "." without digits: seconds stop at 5
        {"Duration: N/A, bitrate: N/A", std::nullopt},
        {"duration: 00:00:01.00", std::nullopt}, // case matters
        {"Input #0, wav\n  Duration: 00:01:00.00, bitrate: 705 kb/s\n  Duration: 00:00:09.00", 60},
        {"", std::nullopt},
    };
    expect_hms(parse_duration, cases);
}

TEST(FfmpegTool, TimeParser)
{
    // The same notation behind "time=", with or without a blank after the sign. "00:01:05.00"
    // gives 65. N/A and a line without the field both give no value.
    const HmsCase cases[] = {
        {"frame=   15 fps=0.0 q=30.0 Lsize=      19kB time=00:00:01.51 bitrate= 103.6kbits/s", 1.51},
        {"size=       1kB time= 00:01:05.00 bitrate=", 65},
        {"time=1:00:00", 3600},
        {"size=N/A time=N/A bitrate=N/A speed=N/A", std::nullopt},
        {"frame=1 fps=0", std::nullopt},
    };
    expect_hms(parse_time, cases);
}

TEST(FfmpegTool, OutTimeParser)
{
    // The number is returned as it stands, without conversion. Blanks and line ends around the
    // line are ignored, but the key has to match from its first letter and the value has to be a
    // whole number to its last character. A negative time gives no value, so it cannot turn into
    // progress below zero.
    const struct {
        const char *line;
        std::optional<qint64> want;
    } cases[] = {
        {"out_time_ms=208980", 208980},
        {"  out_time_ms=1500000 \r\n", 1500000},
        {"out_time_ms=0", 0},
        {"out_time_ms=-9223372036854775807", std::nullopt}, // written before the first frame
        {"out_time_ms=N/A", std::nullopt},
        {"out_time_ms=", std::nullopt},
        {"out_time_ms=12abc", std::nullopt},
        {"out_time_us=208980", std::nullopt},
        {"out_time=00:00:00.208980", std::nullopt},
        {"xout_time_ms=5", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse_out_time_ms(c.line), c.want) << c.line;
}

TEST(FfmpegTool, BareDuration)
{
    // The bare output of ffprobe is a number and a newline. Nothing but blanks counts as 0, while
    // text that is no number throws, so the caller can tell an unknown length from broken output.
    EXPECT_DOUBLE_EQ(parse_bare_duration("1.500000\n"), 1.5);
    EXPECT_DOUBLE_EQ(parse_bare_duration("  \n"), 0);
    EXPECT_DOUBLE_EQ(parse_bare_duration(""), 0);
    EXPECT_THROW(parse_bare_duration("garbage"), std::invalid_argument);
}

TEST(FfmpegTool, ProgressPercentStopsAt99)
{
    // The share is truncated and capped at 99, which leaves 100 for the real end of the run. 29.9
    // of 30 is 99.7 percent and reads 99, and a time past the end, 31 of 30, reads 99 as well.
    EXPECT_EQ(progress_percent(0, 30), 0);
    EXPECT_EQ(progress_percent(15, 30), 50);
    EXPECT_EQ(progress_percent(29.9, 30), 99);
    EXPECT_EQ(progress_percent(30, 30), 99);
    EXPECT_EQ(progress_percent(31, 30), 99);
    EXPECT_EQ(progress_percent(0.299, 30), 0); // truncated, not rounded
}

TEST(FfmpegTool, LineSplitter)
{
    // The splitter takes its input in pieces as they are read. Either a carriage return or a
    // newline ends a line, and what follows the last of them is held back until more arrives.
    const struct {
        const char *what;
        // What is passed to feed, one element for each call.
        QList<QByteArray> feeds;
        QList<QByteArray> lines;
        // The tail still held after the last call. Feeding "a\nb", "c" and "d" gives the line "a"
        // and leaves "bcd".
        QByteArray pending;
    } cases[] = {
        {"status lines rewritten with CR",
         {"frame=1 time=00:00:01.00\rframe=2 time=00:00:02.00\r"},
         {"frame=1 time=00:00:01.00", "frame=2 time=00:00:02.00"},
         ""},
        {"a line split across two reads", {"frame=1 ti", "me=00:00:03.00\n"}, {"frame=1 time=00:00:03.00"}, ""},
        {"CR LF gives an empty line between", {"a\r\nb\n"}, {"a", "", "b"}, ""},
        {"an unfinished tail is kept", {"a\nb", "c", "d"}, {"a"}, "bcd"},
        {"nothing but separators", {"\r\r"}, {"", ""}, ""},
    };
    for (const auto &c : cases) {
        // A new splitter for each case, because the held tail carries over from call to call.
        LineSplitter s;
        QList<QByteArray> lines;
        for (const QByteArray &f : c.feeds)
            lines += s.feed(f);
        EXPECT_EQ(lines, c.lines) << c.what;
        EXPECT_EQ(s.pending(), c.pending) << c.what;
    }
}

// A status line cut at every possible point across two reads is still found whole.
TEST(FfmpegTool, LineSplitterEverySplitPoint)
{
    const QByteArray stream = "frame=  5 fps=0.0 q=28.0 size=1kB time=00:00:00.50 bitrate=1kbits/s\r"
                              "frame= 15 fps=0.0 q=28.0 size=9kB time=00:00:01.50 bitrate=1kbits/s\r";
    // Both ends are included, so an empty first piece and an empty second piece are tried as well.
    for (int cut = 0; cut <= stream.size(); ++cut) {
        LineSplitter s;
        QList<QByteArray> lines = s.feed(stream.left(cut));
        lines += s.feed(stream.mid(cut));
        // Two lines at each cut also means that the cut itself never adds an empty line.
        ASSERT_EQ(lines.size(), 2) << cut;
        EXPECT_EQ(parse_time(lines[0]), std::optional<double>(0.5)) << cut;
        EXPECT_EQ(parse_time(lines[1]), std::optional<double>(1.5)) << cut;
    }
}

TEST(FfmpegTool, SizeBitrateAndDurationTexts)
{
    // Kilobytes are rounded with halves going to the even number: 1.5 gives 2, but 2.5 gives 2 as
    // well. The next unit starts one byte above the border, so 1048576 is still 1024 KB. Megabytes
    // have one decimal and gigabytes two.
    const struct {
        qint64 bytes;
        const char *want;
    } sizes[] = {
        {0, "0 KB"},
        {512, "0 KB"},
        {1536, "2 KB"},
        {2560, "2 KB"},
        {3584, "4 KB"},
        {1048576, "1024 KB"},
        {1048577, "1.0 MB"},
        {1073741824, "1024.0 MB"},
        {1073741825, "1.00 GB"},
        {5 * 1073741824LL + 5368709, "5.00 GB"}, // just below 5.005
    };
    for (const auto &c : sizes)
        EXPECT_EQ(fmt_size(c.bytes), QString::fromUtf8(c.want)) << c.bytes;

    // Rates count in thousands, not in 1024s, and zero shows the dash for an unknown value. Mbps
    // starts above 1000000. 2500 gives 2 and 3500 gives 4 by the rule of even halves, and 1250000
    // gives 1.2 in the same way.
    const struct {
        qint64 rate;
        const char *want;
    } rates[] = {
        {0, "\u2014"},         {1000000, "1000 Kbps"}, {1500000, "1.5 Mbps"}, {1250000, "1.2 Mbps"},
        {1350000, "1.4 Mbps"}, {2500, "2 Kbps"},       {3500, "4 Kbps"},      {111111, "111 Kbps"},
    };
    for (const auto &c : rates)
        EXPECT_EQ(bitrate_text(c.rate), QString::fromUtf8(c.want)) << c.rate;

    // Fractions of a second are cut off, so 59.99 is still 59s. Zero alone shows the dash, while
    // 0.5 reads "0m 0s". Hours appear from 3600 seconds on and do not turn into days: 90061 is 25h
    // 1m 1s.
    const struct {
        double seconds;
        const char *want;
    } durations[] = {
        {0, "\u2014"}, {0.5, "0m 0s"}, {59.99, "0m 59s"}, {3599, "59m 59s"}, {3725, "1h 2m 5s"}, {90061, "25h 1m 1s"},
    };
    for (const auto &c : durations)
        EXPECT_EQ(duration_text(c.seconds), QString::fromUtf8(c.want)) << c.seconds;
}

// The converter windows' row texts: whole kilobytes truncated, megabytes with one decimal
// (halves to even); time texts without the dash, so a job at 0 s reads "0m 0s".
TEST(FfmpegTool, ConverterRowTexts)
{
    // Differs from the size texts above in two ways: kilobytes are cut, so 2047 is 1 KB, and there
    // is no gigabyte step, so 3 GB reads 3072.0 MB. Several values sit right at a rounding border:
    // 1310720 is exactly 1.25 and gives 1.2, 1835008 is exactly 1.75 and gives 1.8, and 1625292 is
    // a little below 1.55 and gives 1.5.
    const struct {
        qint64 bytes;
        const char *want;
    } sizes[] = {
        {0, "0 KB"},
        {1000, "0 KB"},
        {1023, "0 KB"},
        {1024, "1 KB"},
        {2047, "1 KB"},
        {1048576, "1024 KB"},
        {1048577, "1.0 MB"},
        {1572864, "1.5 MB"},
        {1625292, "1.5 MB"},
        {1101004, "1.0 MB"},
        {1310720, "1.2 MB"},
        {1835008, "1.8 MB"},
        {10 * 1048576LL + 52429, "10.1 MB"},
        {1073741824LL * 3, "3072.0 MB"},
    };
    for (const auto &c : sizes)
        EXPECT_EQ(size_text(c.bytes), QString::fromUtf8(c.want)) << c.bytes;

    // Seconds are cut, not rounded, so 59.9 does not become a minute and 3599.99 does not become
    // an hour.
    const struct {
        double seconds;
        const char *want;
    } times[] = {
        {0, "0m 0s"}, {59.9, "0m 59s"}, {60, "1m 0s"}, {3599.99, "59m 59s"}, {3600, "1h 0m 0s"}, {3725, "1h 2m 5s"},
    };
    for (const auto &c : times)
        EXPECT_EQ(time_text(c.seconds), QString::fromUtf8(c.want)) << c.seconds;
}

TEST(FfmpegTool, VideoInfoFromJson)
{
    const QString dash = QString::fromUtf8("\u2014");
    // An object without streams or format is valid. The texts fall back to the dash, but the size
    // is a plain 0 and reads "0 KB".
    const QVariantMap empty = video_info("{}");
    EXPECT_EQ(empty.value("codec").toString(), dash);
    EXPECT_EQ(empty.value("resolution").toString(), dash);
    EXPECT_EQ(empty.value("duration").toString(), dash);
    EXPECT_EQ(empty.value("bitrate").toString(), dash);
    EXPECT_EQ(empty.value("size_str").toString(), "0 KB");
    EXPECT_EQ(empty.value("size_bytes").toLongLong(), 0);

    // The first video stream counts, not the first stream.
    const QVariantMap info = video_info(R"({"streams": [
        {"codec_type": "audio", "codec_name": "aac"},
        {"codec_type": "video", "codec_name": "hevc", "width": 1920, "height": 1080},
        {"codec_type": "video", "codec_name": "mjpeg", "width": 10, "height": 10}],
      "format": {"duration": "3725.9", "size": "1048577", "bit_rate": "1500000"}})");
    // The codec name is put in capitals for display.
    EXPECT_EQ(info.value("codec").toString(), "HEVC");
    EXPECT_EQ(info.value("resolution").toString(), "1920x1080");
    // ffprobe gives these numbers as JSON strings. The fraction of 3725.9 is cut off before the
    // text is made.
    EXPECT_EQ(info.value("duration").toString(), "1h 2m 5s");
    EXPECT_EQ(info.value("bitrate").toString(), "1.5 Mbps");
    EXPECT_EQ(info.value("size_str").toString(), "1.0 MB");
    EXPECT_EQ(info.value("size_bytes").toLongLong(), 1048577);

    // A resolution needs both sides above zero, so a height of 0 gives the dash instead of "64x0".
    // The missing codec name falls back on its own.
    const QVariantMap no_height = video_info(R"({"streams": [{"codec_type": "video", "width": 64, "height": 0}]})");
    EXPECT_EQ(no_height.value("resolution").toString(), dash);
    EXPECT_EQ(no_height.value("codec").toString(), dash);

    // Output that is no JSON object throws, and so does a number that cannot be read. The size has
    // to be a whole number, while a duration may have a fraction. Only missing fields fall back to
    // the dash.
    EXPECT_THROW(video_info("not json"), std::runtime_error);
    EXPECT_THROW(video_info("[]"), std::runtime_error);
    EXPECT_THROW(video_info(R"({"format": {"size": "12.5"}})"), std::runtime_error);
    EXPECT_THROW(video_info(R"({"format": {"duration": "soon"}})"), std::runtime_error);
}

// ---- against Debian's ffmpeg and ffprobe --------------------------------------------------

class FfmpegToolReal : public ::testing::Test {
protected:
    // Set up anew for each test, as the media are made here and the converted files are put beside
    // them.
    QString dir = testenv::home() + "/media";
};

TEST_F(FfmpegToolReal, ProbeDurationAndHevc)
{
    // The fixed texts above show the parsers' rules. This table shows that the installed ffmpeg
    // still prints what they expect, with a picture as the input that has no duration.
    const struct {
        QString path;
        std::optional<double> duration;
        bool hevc;
    } cases[] = {
        {media_fixtures::make_h264_mp4(dir), 1.5, false},
        {media_fixtures::make_hevc_mp4(dir), 1.0, true},
        {media_fixtures::make_wav(dir), 1.0, false},
        {media_fixtures::make_png(dir), std::nullopt, false}, // "Duration: N/A"
    };
    for (const auto &c : cases) {
        ASSERT_FALSE(c.path.isEmpty());
        const auto r = run("ffmpeg", probe_args(c.path));
        const auto got = parse_duration(r.err);
        // The message carries all that ffmpeg printed, so a change in its wording can be seen from
        // the failure alone.
        ASSERT_EQ(got.has_value(), c.duration.has_value()) << c.path.toStdString() << r.err.toStdString();
        if (got) {
            // The tolerance allows for containers whose length differs slightly from the one asked
            // for, since frames and audio packets do not end exactly there.
            EXPECT_NEAR(*got, *c.duration, 0.05) << c.path.toStdString();
        }
        // Checked for the inputs without HEVC too, so a word elsewhere in ffmpeg's banner that
        // looked like a match would fail here.
        EXPECT_EQ(mentions_hevc(r.err), c.hevc) << c.path.toStdString();
    }
}

TEST_F(FfmpegToolReal, ConversionStatusLines)
{
    const QString in = media_fixtures::make_h264_mp4(dir);
    ASSERT_FALSE(in.isEmpty());
    // The output differs from the input in its container, so ffmpeg really has to write a new file
    // and print its status lines.
    const auto r = run("ffmpeg", conversion_args(in, dir + "/out.mkv"));
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo(dir + "/out.mkv").size() > 0);

    LineSplitter s;
    QList<double> times;
    // The whole of standard error goes in as one piece, and the lines without a time are passed
    // over.
    for (const QByteArray &line : s.feed(r.err))
        if (auto t = parse_time(line))
            times << *t;
    ASSERT_FALSE(times.isEmpty()) << r.err.toStdString();
    // The last status line stands at the end of the clip, which is 1.5 seconds long.
    EXPECT_NEAR(times.last(), 1.5, 0.1);
    // Times must not run backwards, or a progress bar fed from them would jump back.
    for (int i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i], times[i - 1]);

    // A failed conversion exits non-zero.
    EXPECT_NE(run("ffmpeg", conversion_args(dir + "/missing.mp4", dir + "/x.mkv")).exit_code, 0);
}

TEST_F(FfmpegToolReal, CompressionProgressOnStandardOutput)
{
    const QString in = media_fixtures::make_h264_mp4(dir);
    ASSERT_FALSE(in.isEmpty());
    const QString out = dir + "/clip_compressed.mp4";
    // The last argument asks for the progress report on standard output, so it is read from there
    // and not from the status lines. The fast preset and the high CRF only keep the run short.
    const auto r = run("ffmpeg", compression_args(in, "libx264", 30, "ultrafast", out, true));
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    QList<qint64> us;
    for (const QByteArray &line : r.out.split('\n'))
        if (auto v = parse_out_time_ms(line))
            us << *v;
    ASSERT_FALSE(us.isEmpty()) << r.out.toStdString();
    // Despite its name, out_time_ms counts microseconds: 1500000 stands for 1.5 seconds, hence the
    // division by a million.
    EXPECT_NEAR(us.last() / 1e6, 1.5, 0.1);
}

TEST_F(FfmpegToolReal, Ffprobe)
{
    const QString dash = QString::fromUtf8("\u2014");
    // The same clip is read in two ways, as the JSON description and as the bare duration, and
    // both have to agree with how it was made.
    const struct {
        QString path;
        // What is shown, in capitals. The sound file has no video stream and so gets the dash here
        // and for the resolution.
        const char *codec;
        QString resolution;
        // Cut to whole seconds, so the lengths are whole numbers here: a clip of 1.5 seconds would
        // read "0m 1s" and hide an error of up to half a second.
        const char *duration;
        double bare;
    } cases[] = {
        {media_fixtures::make_h264_mp4(dir, "long.mp4", 2), "H264", "160x120", "0m 2s", 2},
        {media_fixtures::make_hevc_mp4(dir), "HEVC", "160x120", "0m 1s", 1},
        {media_fixtures::make_wav(dir), "\u2014", dash, "0m 1s", 1},
    };
    for (const auto &c : cases) {
        ASSERT_FALSE(c.path.isEmpty());
        const auto r = run("ffprobe", video_info_args(c.path));
        const QVariantMap info = video_info(r.out);
        EXPECT_EQ(info.value("codec").toString(), QString::fromUtf8(c.codec)) << c.path.toStdString();
        EXPECT_EQ(info.value("resolution").toString(), c.resolution) << c.path.toStdString();
        EXPECT_EQ(info.value("duration").toString(), QString::fromUtf8(c.duration)) << c.path.toStdString();
        // The size comes from ffprobe's format section and has to match the file on disk to the
        // byte.
        EXPECT_EQ(info.value("size_bytes").toLongLong(), QFileInfo(c.path).size()) << c.path.toStdString();
        EXPECT_EQ(info.value("size_str").toString(), fmt_size(QFileInfo(c.path).size()));
        // A rate differs from one encoder to another, so it is only required to be known, also for
        // the file without video.
        EXPECT_NE(info.value("bitrate").toString(), dash) << c.path.toStdString();

        const auto d = run("ffprobe", duration_args(c.path));
        EXPECT_NEAR(parse_bare_duration(d.out), c.bare, 0.05) << c.path.toStdString();
    }
}

} // namespace
