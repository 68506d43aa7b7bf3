// The compress window: per-file controls, the compression job with real ffmpeg, its
// progress area and its outputs in the downloads folder.
#include "converter_harness.h"
#include "media/conversion_job.h"
#include "media/ffmpeg_tool.h"
#include "media_fixtures.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSlider>

using namespace converter_harness;

namespace {

const QColor GREEN{0x4C, 0xAF, 0x50};
const QColor RED{0xf4, 0x43, 0x36};

bool drawn_in(QLabel *label, const QColor &color)
{
    // QColor::name() gives lower-case "#rrggbb", so GREEN is looked for as "color: #4caf50". The
    // search is case-sensitive: a style sheet that wrote the colour in capitals or as rgb() would
    // not match.
    return label->styleSheet().contains("color: " + color.name());
}

// Manual settings, chosen as a user does.
void choose_manual(FileRow *row, int crf, const char *preset)
{
    // The slider clamps to its range, 14 to 28, so a value outside it would silently become the
    // nearest end and the test would run with another CRF than it names.
    const CompressControls c = controls(row);
    c.manual->click();
    c.crf->setValue(crf);
    c.preset->setCurrentText(preset);
}

// Each test gets its own window and a managed ffmpeg. Tests share the downloads and scratch
// folders by path, and several compare whole folder listings, so a file left there by other code
// makes them fail.
class CompressMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the window opens, or the window would start with the first-time setup
        // instead of taking files.
        install_managed_ffmpeg();
        win = open("compress");
    }
    // Runs after a failed ASSERT too. It finds windows through _instance and not through `win`,
    // which may already point to a destroyed window.
    void TearDown() override { close_all(); }

    // A clip long enough that its encoding reports progress a few times.
    QString make_clip(const QString &name, int seconds)
    {
        media_fixtures::Clip clip;
        clip.seconds = seconds;
        clip.size = "640x360";
        clip.rate = 25;
        // ultrafast makes the source quickly and compresses it poorly, which leaves the run under
        // test room to make it smaller.
        clip.video = QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
        return media_fixtures::make_clip(media, name, clip);
    }

    // Waits for the run to end, collecting every progress text shown on the way.
    QStringList run_to_end(FileRow *entry, std::chrono::seconds limit = std::chrono::seconds(120))
    {
        // The wait's condition doubles as the sampler: each poll notes the label, and only a
        // change from the last text is kept, so A, A, B, A becomes A, B, A. The label is read
        // before the state, so the poll that sees the end also records the final text.
        QStringList seen;
        EXPECT_TRUE(testenv::wait_until(
            [&] {
                const QString text = controls(entry).text->text();
                if (seen.isEmpty() || seen.last() != text)
                    seen << text;
                // compressing() is empty before a row's first run, true during one and false after
                // it. Empty counts as still running here, so a GO that started nothing ends in a
                // timeout instead of passing as a finished run.
                return !controls(entry).row->compressing().value_or(true);
            },
            limit));
        return seen;
    }

    // The space and the accented letter put every path through quoting and encoding, in the dialog
    // as well as on ffmpeg's command line.
    QString media = testenv::home() + "/media dir \u00e9";
    QString downloads = core::downloads_dir();
    ConverterWindow *win = nullptr;
};

TEST_F(CompressMode, ControlsAndModes)
{
    // value(0) gives null for an empty list, so a row that never came fails the ASSERT below
    // instead of crashing.
    FileRow *entry = add_through_dialog(win, {media_fixtures::make_h264_mp4(media, "clip.mp4", 1)}).value(0);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(buttons(entry).isEmpty());
    EXPECT_TRUE(controls(entry).automatic->isChecked() && !controls(entry).manual->isChecked());
    EXPECT_EQ(controls(entry).automatic->text(), "Automatic");
    EXPECT_EQ(controls(entry).manual->text(), "Manual");
    EXPECT_EQ(controls(entry).go->text(), "GO");
    EXPECT_FALSE(controls(entry).manual_group->isVisible());
    EXPECT_FALSE(controls(entry).progress_area->isVisible());
    EXPECT_FALSE(controls(entry).row->compressing().has_value());
    EXPECT_EQ(controls(entry).crf->minimum(), 14);
    EXPECT_EQ(controls(entry).crf->maximum(), 28);
    EXPECT_EQ(controls(entry).crf->value(), 18);
    EXPECT_EQ(controls(entry).crf->width(), 100);
    EXPECT_EQ(controls(entry).preset->currentText(), "slow");
    QStringList presets;
    for (int i = 0; i < controls(entry).preset->count(); ++i)
        presets << controls(entry).preset->itemText(i);
    EXPECT_EQ(presets, (QStringList{"veryslow", "slow", "medium", "fast"}));

    controls(entry).manual->click();
    EXPECT_TRUE(controls(entry).manual->isChecked() && !controls(entry).automatic->isChecked());
    EXPECT_TRUE(controls(entry).manual_group->isVisible());
    EXPECT_GT(controls(entry).manual_group->x(), controls(entry).manual->x());
    controls(entry).crf->setValue(24);
    controls(entry).preset->setCurrentText("fast");
    EXPECT_EQ(controls(entry).crf->value(), 24);
    EXPECT_EQ(controls(entry).preset->currentText(), "fast");
    controls(entry).automatic->click();
    EXPECT_TRUE(controls(entry).automatic->isChecked() && !controls(entry).manual->isChecked());
    EXPECT_FALSE(controls(entry).manual_group->isVisible());
    // Hidden settings keep their values.
    EXPECT_EQ(controls(entry).crf->value(), 24);
    EXPECT_EQ(controls(entry).preset->currentText(), "fast");
}

TEST_F(CompressMode, ManualRunShowsProgressAndEndsBesideTheOthers)
{
    const QString clip = make_clip("movie.mp4", 8);
    const QByteArray original = testenv::read_file(clip);
    FileRow *entry = add_through_dialog(win, {clip}).value(0);
    ASSERT_TRUE(entry);
    choose_manual(entry, 28, "medium");

    controls(entry).go->click();
    // Every text the run reports, as its job tells it: a look at the label between two turns
    // of the event loop misses those that a busy machine delivers in one turn.
    QStringList seen;
    // Connecting after the click loses nothing: the job's reports reach the GUI thread through the
    // event loop, which has not turned since. `seen` is captured by reference, so the run has to
    // end before the test body does.
    for (auto *job : win->findChildren<conversion_job::Job *>())
        QObject::connect(job, &conversion_job::Job::note, job, [&seen](const QString &text) { seen << text; });
    EXPECT_TRUE(controls(entry).row->compressing().value_or(false));
    EXPECT_FALSE(controls(entry).go->isEnabled());
    EXPECT_TRUE(controls(entry).progress_area->isVisible());
    EXPECT_EQ(controls(entry).text->text(), "Initialising encoder...");
    EXPECT_EQ(controls(entry).bar->bar_width(), 0);
    EXPECT_EQ(controls(entry).bar->height(), 4);
    // Settings changed while it runs belong to the next run.
    controls(entry).crf->setValue(14);

    seen << run_to_end(entry);
    // "Encoding...  0m 4s / 0m 8s  (50%)" matches and yields 50. One digit is enough for the
    // elapsed seconds because the clip lasts 8; a clip of 10 seconds or more would need a wider
    // pattern.
    const QRegularExpression encoding(R"(^Encoding\.\.\.  0m \ds / 0m 8s  \((\d+)%\)$)");
    QList<int> pcts;
    for (const QString &text : seen)
        if (const auto m = encoding.match(text); m.hasMatch())
            pcts << m.captured(1).toInt();
    // Without this the loop below would pass on an empty list and prove nothing.
    EXPECT_FALSE(pcts.isEmpty()) << seen.join(" | ").toStdString();
    for (int pct : pcts)
        EXPECT_LE(pct, 99);

    const QString out = downloads + "/movie_compressed.mp4";
    ASSERT_TRUE(QFileInfo::exists(out)) << files_in(downloads).join(",").toStdString();
    const QString orig = ffmpeg_tool::size_text(original.size());
    const QString now = ffmpeg_tool::size_text(QFileInfo(out).size());
    // From 1000000 bytes to 250000 this gives (1 - 0.25) * 100 = 75.0. The cast matters: integer
    // division would make the quotient 0 and the result 100.
    const double reduction = (1 - double(QFileInfo(out).size()) / original.size()) * 100;
    EXPECT_EQ(controls(entry).text->text(),
              QStringLiteral("Done  %1 \u2192 %2  (%3% smaller)").arg(orig, now, ffmpeg_tool::fixed(reduction, 1)));
    EXPECT_TRUE(drawn_in(controls(entry).text, GREEN));
    EXPECT_EQ(controls(entry).bar->bar_width(), controls(entry).bar->width());
    EXPECT_EQ(controls(entry).bar->bar_color(), GREEN);
    EXPECT_TRUE(controls(entry).go->isEnabled());
    EXPECT_EQ(testenv::read_file(clip), original);
    // x264 writes its settings into the stream: the manual CRF and preset were used.
    const QByteArray written = testenv::read_file(out);
    EXPECT_TRUE(written.contains("crf=28.0")) << "crf";
    // x264's slow, the menu's default, writes subme=8 and fast writes 6, so 7 shows that the
    // chosen preset arrived.
    EXPECT_TRUE(written.contains("subme=7")) << "the medium preset";
    // files_in lists hidden files too, so a leftover temporary file with a leading dot would also
    // show.
    EXPECT_EQ(files_in(core::scratch_dir()), QStringList());

    // Again: a new name, never over the first.
    controls(entry).go->click();
    run_to_end(entry);
    EXPECT_EQ(files_in(downloads), (QStringList{"movie_compressed.mp4", "movie_compressed_1.mp4"}));
    // 14 was set while the first run was going. That run still wrote 28, so the settings are taken
    // when GO is clicked.
    EXPECT_TRUE(testenv::read_file(downloads + "/movie_compressed_1.mp4").contains("crf=14.0"));
}

TEST_F(CompressMode, AutomaticUsesItsOwnSettingsAndKeepsHevc)
{
    const QString hevc = media_fixtures::make_hevc_mp4(media);
    FileRow *entry = add_through_dialog(win, {hevc}).value(0);
    ASSERT_TRUE(entry);
    // Leaves 26 and fast in the hidden controls, so that the checks below can tell whether an
    // automatic run wrongly picks them up.
    choose_manual(entry, 26, "fast");
    controls(entry).automatic->click();
    controls(entry).go->click();
    run_to_end(entry, std::chrono::seconds(180));
    const QString out = downloads + "/clip_hevc_compressed.mp4";
    ASSERT_TRUE(QFileInfo::exists(out)) << controls(entry).text->text().toStdString();
    const auto probe = media_fixtures::run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                       "stream=codec_name,codec_tag_string", "-of",
                                                       "default=noprint_wrappers=1", out});
    EXPECT_TRUE(probe.out.contains("codec_name=hevc")) << probe.out.toStdString();
    // ffmpeg tags HEVC in MP4 as hev1 unless told otherwise, and Apple's players want hvc1, so the
    // tag has to be asked for explicitly.
    EXPECT_TRUE(probe.out.contains("codec_tag_string=hvc1")) << probe.out.toStdString();
    const QByteArray written = testenv::read_file(out);
    EXPECT_TRUE(written.contains("crf=18.0"));
    EXPECT_TRUE(written.contains("subme=4")); // x265's veryslow, not fast (subme=2)
}

TEST_F(CompressMode, ClearDoneKeepsTheRunAndClosingHides)
{
    const QString busy = make_clip("busy.mp4", 20);
    const QString idle = media_fixtures::make_h264_mp4(media, "idle.mp4", 1);
    const QList<FileRow *> added = add_through_dialog(win, {busy, idle});
    ASSERT_EQ(added.size(), 2);
    // The rows are told apart by file name, so the test does not depend on the order in which the
    // dialog returns its files.
    FileRow *running = added[0]->file_name() == "busy.mp4" ? added[0] : added[1];
    controls(running).go->click();
    // Takes away the idle row although it never ran; only the running one stays. The idle row's
    // pointer in `added` must not be used from here on.
    clear_done(win)->click();
    ASSERT_EQ(rows(win).size(), 1);
    EXPECT_EQ(rows(win).first(), running);
    EXPECT_EQ(status(win)->text(), "1 file(s) \u00b7 0 conversion(s) done");

    // Closing during a run only hides the window. The instance stays registered and its row keeps
    // updating, so run_to_end can go on reading it.
    win->close();
    EXPECT_FALSE(win->isVisible());
    EXPECT_EQ(_instance("compress"), win);
    run_to_end(running, std::chrono::seconds(300));
    EXPECT_TRUE(controls(running).text->text().startsWith("Done  ")) << controls(running).text->text().toStdString();
    // Nothing runs now: closing destroys it.
    QPointer<ConverterWindow> guard(win);
    // The instance still exists, so the wait inside open() is met at once; visibility needs its
    // own wait.
    open("compress");
    ASSERT_TRUE(testenv::wait_until([&] { return win->isVisible(); }));
    win->close();
    // The QPointer turns null when the window is destroyed, which need not happen within close()
    // itself. After that `win` dangles.
    EXPECT_TRUE(testenv::wait_until([&] { return guard.isNull(); }));
}

TEST_F(CompressMode, AFailedRunTurnsRedAndLeavesNothing)
{
    // No extension: ffmpeg cannot pick an output format for "noext_compressed".
    const QString clip = media_fixtures::make_h264_mp4(media, "noext.mp4", 1);
    const QString bare = media + "/noext";
    // The clip is made under a name with an extension, since ffmpeg needs one to write it, and
    // renamed afterwards. Its content stays valid, so only the output name can make the run fail.
    ASSERT_TRUE(QFile::rename(clip, bare));
    FileRow *entry = add_through_dialog(win, {bare}).value(0);
    ASSERT_TRUE(entry);
    controls(entry).go->click();
    run_to_end(entry);
    const QString text = controls(entry).text->text();
    // The number is left open, sign included, because ffmpeg's exit code for this error differs
    // between versions.
    EXPECT_TRUE(QRegularExpression(R"(^Failed: ffmpeg exit code -?\d+$)").match(text).hasMatch()) << text.toStdString();
    EXPECT_TRUE(drawn_in(controls(entry).text, RED));
    EXPECT_TRUE(controls(entry).go->isEnabled());
    EXPECT_EQ(files_in(downloads), QStringList());
    EXPECT_EQ(files_in(core::scratch_dir()), QStringList());
}

} // namespace
