// The converters' job queue on a bound of 2: eight jobs clicked at once, at most two run,
// the rest wait in click order at 0 %, and a cancel takes a waiting job out at once.
#include "converter_harness.h"
#include "media/job_queue.h"
#include "media_fixtures.h"

#include <QPushButton>
#include <QSet>

using namespace converter_harness;

namespace {

// This program's own setting, in place before anything reads it (the bound is read once).
const bool _bound_set = [] {
    qputenv("V5_TEST_MAX_CONVERSIONS", "2");
    return true;
}();

class ConverterQueue : public ::testing::Test {
protected:
    void SetUp() override { install_managed_ffmpeg(); }
    void TearDown() override { close_all(); }

    QString media = testenv::home() + "/media dir \u00e9";
};

TEST_F(ConverterQueue, EightJobsOnABoundOfTwo)
{
    ASSERT_TRUE(_bound_set);
    ASSERT_EQ(job_queue::bound(), 2);
    QStringList clips;
    for (int i = 0; i < 8; ++i)
        clips << media_fixtures::make_h264_mp4(media, QStringLiteral("clip%1.mp4").arg(i), 3);
    ConverterWindow *win = open("video");
    const QList<FileRow *> entries = add_through_dialog(win, clips);
    ASSERT_EQ(entries.size(), 8);
    for (FileRow *e : entries)
        click(button(e, "webm"));

    // Two run, six wait with the converting look at 0 %, all eight count as converting.
    EXPECT_EQ(job_queue::running(), 2);
    EXPECT_EQ(job_queue::waiting(), 6);
    EXPECT_EQ(status(win)->text(), "8 converting");
    for (int i = 2; i < 8; ++i) {
        FormatCanvas *webm = button(entries[i], "webm");
        EXPECT_EQ(entries[i]->state("webm"), ButtonState::converting) << i;
        EXPECT_EQ(webm->look(), button_look(ButtonState::converting, "webm", 0)) << i;
        EXPECT_EQ(webm->accessibleDescription(), "waiting") << i;
    }

    // A cancel of a waiting job takes it out at once.
    click(button(entries[7], "webm"));
    EXPECT_EQ(entries[7]->state("webm"), ButtonState::ready);
    EXPECT_EQ(job_queue::waiting(), 5);
    EXPECT_EQ(button(entries[7], "webm")->look(), button_look(ButtonState::ready, "webm", 0));
    EXPECT_EQ(status(win)->text(), "7 converting");

    // The rest run two at a time, in click order: a job starts only when every job clicked
    // before it has started. Two that start together may show in either order, so a job
    // seen started may have at most one (bound - 1) earlier one not seen yet.
    QSet<int> started;
    int most = 0, most_unseen_before = 0;
    ASSERT_TRUE(testenv::wait_until(
        [&] {
            int now = 0;
            for (int i = 0; i < 7; ++i) {
                const ButtonState state = entries[i]->state("webm");
                const bool runs = state == ButtonState::converting &&
                                  button(entries[i], "webm")->accessibleDescription() != "waiting";
                now += runs;
                if (runs || state == ButtonState::done)
                    started << i;
            }
            for (const int i : started) {
                int unseen = 0;
                for (int j = 0; j < i; ++j)
                    unseen += !started.contains(j);
                most_unseen_before = std::max(most_unseen_before, unseen);
            }
            most = std::max(most, std::max(now, job_queue::running()));
            return std::all_of(entries.begin(), entries.begin() + 7,
                               [&](FileRow *e) { return e->state("webm") == ButtonState::done; });
        },
        std::chrono::seconds(240)));
    EXPECT_EQ(most, 2);
    EXPECT_LE(most_unseen_before, 1);
    EXPECT_EQ(job_queue::running(), 0);
    EXPECT_EQ(job_queue::waiting(), 0);
    EXPECT_EQ(entries[7]->state("webm"), ButtonState::ready);
    EXPECT_EQ(files_in(core::downloads_dir()).size(), 7);
    EXPECT_FALSE(files_in(core::downloads_dir()).contains("clip7.webm"));
}

// Compressions take slots of the same queue.
TEST_F(ConverterQueue, CompressionsCountToo)
{
    const QString clip = media_fixtures::make_h264_mp4(media, "long.mp4", 6);
    const QString wav = media_fixtures::make_wav(media, "tone.wav");
    ConverterWindow *shrink = open("compress");
    QList<FileRow *> rows;
    for (int i = 0; i < 2; ++i)
        rows << add_through_dialog(shrink, {clip}).value(0);
    ConverterWindow *audio = open("audio");
    FileRow *tone = add_through_dialog(audio, {wav}).value(0);
    ASSERT_TRUE(tone);
    // Everything at once: the two compressions (automatic, veryslow) hold both slots.
    for (FileRow *row : rows)
        controls(row).go->click();
    EXPECT_EQ(job_queue::running(), 2);
    click(button(tone, "mp3"));
    EXPECT_EQ(job_queue::waiting(), 1);
    EXPECT_EQ(button(tone, "mp3")->accessibleDescription(), "waiting");
    // It starts once a compression has ended, and not before.
    FormatCanvas *mp3 = button(tone, "mp3");
    ASSERT_TRUE(
        testenv::wait_until([&] { return mp3->accessibleDescription() != "waiting"; }, std::chrono::seconds(240)));
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                            [](FileRow *r) { return !controls(r).row->compressing().value_or(true); }));
    EXPECT_TRUE(testenv::wait_until([&] { return tone->state("mp3") == ButtonState::done; }));
}

} // namespace
