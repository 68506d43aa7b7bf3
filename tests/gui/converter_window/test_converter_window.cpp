// Converter windows under Xvfb with real ffmpeg on tiny media made here: the first-time
// setup, format buttons and their jobs, cancelling, closing while busy, and the tables.
#include "converter_harness.h"
#include "media/ffmpeg_manager_p.h"
#include "media/ffmpeg_tool.h"
#include "media_fixtures.h"

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace converter_harness;

namespace {

const QColor READY_LABEL{0x66, 0x66, 0x66};

// ffmpeg is put in place before each test, so these windows open without the setup question;
// FirstTimeSetup leaves that step out to get it.
class ConverterWindowTest : public ::testing::Test {
protected:
    void SetUp() override { install_managed_ffmpeg(); }
    void TearDown() override { close_all(); }

    // The space and the accented letter are deliberate: inputs made under this folder reach ffmpeg
    // by a path that breaks if it is split at spaces or wrongly encoded.
    QString media = testenv::home() + "/media dir \u00e9";
    QString downloads = core::downloads_dir();
    QString scratch = core::scratch_dir();
};

// ---- look -------------------------------------------------------------------------------

TEST(ButtonLooks, EveryStateAndHover)
{
    // Used twice: for the fields of the ready look here and for the pixels of the drawn canvas at
    // the end.
    const QColor base(0x1a, 0x1a, 0x1a), outline(0x2a, 0x2a, 0x2a);
    const ButtonLook ready = button_look(ButtonState::ready, "webm", 0);
    EXPECT_EQ(ready.label, "WEBM");
    EXPECT_EQ(ready.label_color, READY_LABEL);
    EXPECT_FALSE(ready.bold);
    EXPECT_EQ(ready.base_fill, base);
    EXPECT_EQ(ready.base_outline, outline);
    EXPECT_EQ(ready.block_width, 0);

    // The widths follow 54 * pct / 100 rounded down, with 2 as the least: 50 gives 27, 99 gives 53
    // (53.46), and 1 would give 0 but is drawn 2 wide. At 0 the stub is dim, from 1 on it is
    // bright.
    const struct {
        int pct, width;
        QColor color;
    } blocks[] = {{0, 2, QColor(0x3a, 0x30, 0x00)},
                  {1, 2, QColor(0xFF, 0xE0, 0x00)},
                  {50, 27, QColor(0xFF, 0xE0, 0x00)},
                  {99, 53, QColor(0xFF, 0xE0, 0x00)}};
    for (const auto &b : blocks) {
        const ButtonLook look = button_look(ButtonState::converting, "mp4", b.pct);
        EXPECT_EQ(look.block_width, b.width) << b.pct;
        EXPECT_EQ(look.block_color, b.color) << b.pct;
        EXPECT_EQ(look.label_color, QColor(Qt::white));
        EXPECT_TRUE(look.bold);
    }
    EXPECT_EQ(button_look(ButtonState::done, "mp4", 100).cover, QColor(0x1a, 0x4a, 0x1a));
    EXPECT_EQ(button_look(ButtonState::done, "mp4", 100).label_color, QColor(0x4C, 0xAF, 0x50));
    EXPECT_EQ(button_look(ButtonState::failed, "mp4", 3).cover, QColor(0x4a, 0x1a, 0x1a));
    EXPECT_EQ(button_look(ButtonState::failed, "mp4", 3).label_color, QColor(0xf4, 0x43, 0x36));

    // The last argument is true when the pointer enters and false when it leaves. The result can
    // be empty, so it is checked before it is read.
    const auto ready_over = hover_look(ButtonState::ready, "mp3", 0, true);
    ASSERT_TRUE(ready_over);
    EXPECT_EQ(ready_over->base_fill, QColor(0x2a, 0x2a, 0x2a));
    EXPECT_EQ(ready_over->base_outline, QColor(0x3a, 0x3a, 0x3a));
    EXPECT_EQ(ready_over->label_color, QColor(0xFF, 0xE0, 0x00));
    // Leaving a ready button must restore the resting look in full, so whole looks are compared
    // and not single fields.
    EXPECT_EQ(*hover_look(ButtonState::ready, "mp3", 0, false), button_look(ButtonState::ready, "mp3", 0));

    // Over a converting button the label turns into a cancel mark with the percentage, and the
    // block keeps its progress width: 54 * 42 / 100 is 22.68, drawn as 22.
    const auto cancel = hover_look(ButtonState::converting, "mp3", 42, true);
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->label, "\u2715 42%");
    EXPECT_EQ(cancel->label_color, QColor(0xf4, 0x43, 0x36));
    EXPECT_EQ(cancel->block_width, 22);
    EXPECT_EQ(cancel->block_color, QColor(0x4a, 0x1a, 0x1a));
    // Leaving draws the dim block whatever the percentage, until the next report.
    const auto left = hover_look(ButtonState::converting, "mp3", 42, false);
    EXPECT_EQ(left->label, "MP3");
    EXPECT_EQ(left->block_width, 22);
    EXPECT_EQ(left->block_color, QColor(0x3a, 0x30, 0x00));
    // Done and failed have no hover look in either direction: the empty result means the button
    // stays as it is.
    EXPECT_FALSE(hover_look(ButtonState::done, "mp3", 100, true));
    EXPECT_FALSE(hover_look(ButtonState::failed, "mp3", 0, false));

    // The canvas draws what the look says.
    FormatCanvas canvas;
    // At 50 the block is 27 wide, so x = 3 lies inside it, x = 50 lies past it on the base fill,
    // and x = 53 is the outline at the right edge.
    canvas.set_look(button_look(ButtonState::converting, "mp4", 50));
    const QImage img = canvas.grab().toImage();
    // The size must hold before pixels are read, since the positions below only make sense on an
    // image of exactly this size.
    ASSERT_EQ(img.size(), QSize(BTN_W, BTN_H));
    EXPECT_EQ(QColor(img.pixel(3, 3)), QColor(0xFF, 0xE0, 0x00));
    EXPECT_EQ(QColor(img.pixel(50, 3)), base);
    EXPECT_EQ(QColor(img.pixel(53, 3)), outline);
}

TEST_F(ConverterWindowTest, EveryTypeAsDrawn)
{
    // One sound file serves all four types, because this test only looks at rows and never starts
    // a conversion.
    const QString wav = media_fixtures::make_wav(media);
    const struct {
        const char *type, *title, *first_filter;
        int buttons;
    } cases[] = {
        {"video", "ClipMorph", "Video Files (*.mp4 *.avi *.mov *.wmv *.mkv *.flv *.3gp *.webm *.m4v)", 7},
        {"audio", "ToneMorph", "Audio Files (*.mp3 *.wav *.flac *.aac *.ogg *.m4a *.opus *.wma)", 8},
        {"photo", "PixMorph", "Image Files (*.jpg *.jpeg *.png *.webp *.bmp *.tiff *.gif)", 6},
        {"compress", "ClipShrink", "Video Files (*.mp4 *.avi *.mov *.wmv *.mkv *.flv *.3gp *.webm *.m4v)", 0},
    };
    // The windows are left open from one round to the next; the check after the loop needs all
    // four at once.
    for (const auto &c : cases) {
        ConverterWindow *win = open(c.type);
        ASSERT_NE(win, nullptr);
        EXPECT_EQ(win->windowTitle(), c.title);
        EXPECT_EQ(win->size(), QSize(800, 540));
        EXPECT_EQ(dialog_filter(c.type), QString(c.first_filter) + ";;All Files (*.*)");
        const QList<QLabel *> labels = win->findChildren<QLabel *>();
        // The text must also be non-empty: value() gives an empty string for a type missing from
        // the table, and that would match any blank label.
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](QLabel *l) {
            return l->text() == SUBTITLES.value(c.type) && !l->text().isEmpty();
        })) << c.type;
        EXPECT_EQ(add_files(win)->text(), "+ Add Files");
        EXPECT_EQ(clear_done(win)->text(), "Clear Done");
        EXPECT_TRUE(status(win)->text().isEmpty());

        const QList<FileRow *> added = add_through_dialog(win, {wav});
        ASSERT_EQ(added.size(), 1);
        FileRow *entry = added.first();
        EXPECT_EQ(entry->file_name(), "tone.wav");
        EXPECT_EQ(entry->file_size(), QFileInfo(wav).size());
        EXPECT_EQ(buttons(entry).size(), c.buttons);
        EXPECT_EQ(status(win)->text(), "1 file(s) \u00b7 0 conversion(s) done");
        int i = 0;
        // A type without buttons leaves the loop at once, so its formats are never looked up as
        // buttons.
        for (const QString &fmt : FORMATS.value(c.type)) {
            if (c.buttons == 0)
                break;
            FormatCanvas *canvas = button(entry, fmt);
            ASSERT_NE(canvas, nullptr) << fmt.toStdString();
            EXPECT_EQ(canvas->size(), QSize(BTN_W, BTN_H));
            // Drawn after 60 ms, left to right in table order.
            EXPECT_TRUE(testenv::wait_until([&] { return canvas->look().label == fmt.toUpper(); }));
            // i has already moved on when the body runs, so the previous format is at i - 2: for
            // the second format i is 1 in the test and 2 inside, which reads index 0.
            if (i++) {
                EXPECT_GT(canvas->x(), button(entry, FORMATS.value(c.type)[i - 2])->x());
            }
        }
        const QString size = ffmpeg_tool::size_text(entry->file_size());
        // The duration is not there as soon as the row is, so the compress text is waited for; for
        // the other types the size alone must stand at once.
        if (c.buttons == 0) // compress rows show the duration before the size
            EXPECT_TRUE(testenv::wait_until([&] { return named<QLabel>(entry, "detail")->text() == "0m 1s  " + size; }))
                << named<QLabel>(entry, "detail")->text().toStdString();
        else
            EXPECT_EQ(named<QLabel>(entry, "detail")->text(), size);
    }
    // Four windows side by side.
    for (const char *type : {"video", "audio", "photo", "compress"})
        EXPECT_TRUE(_instance(type)->isVisible()) << type;
}

// A file name is shown as the text it is: one that looks like markup is not drawn as markup.
TEST_F(ConverterWindowTest, FileNamesAreShownAsPlainText)
{
    // The name holds both tags and an entity, so a label left to detect the format by itself could
    // take it for rich text.
    const QString wav = media_fixtures::make_wav(media, QStringLiteral("<u>loud<u> &amp; tone.wav"));
    ConverterWindow *win = open("audio");
    ASSERT_NE(win, nullptr);
    const QList<FileRow *> added = add_through_dialog(win, {wav});
    ASSERT_EQ(added.size(), 1);
    const QList<QLabel *> labels = win->findChildren<QLabel *>();
    const auto name =
        std::find_if(labels.begin(), labels.end(), [](QLabel *l) { return l->text() == "<u>loud<u> &amp; tone.wav"; });
    // text() returns the same string whether or not it is drawn as markup, so finding the label
    // proves little; the text format is what decides it.
    ASSERT_NE(name, labels.end());
    EXPECT_EQ((*name)->textFormat(), Qt::PlainText);
}

// ---- first-time setup --------------------------------------------------------------------

// Serves the development archive with a known length, holding it back halfway until told.
class HeldArchive {
public:
    // The route is set up first, then the port is bound, and only then does the thread start
    // listening. Because binding happens here and not in the thread, url() has its port as soon as
    // the constructor returns.
    explicit HeldArchive(const QByteArray &archive) : body_(archive.toStdString())
    {
        server_.Get("/ffmpeg.zip", [this](const httplib::Request &, httplib::Response &res) {
            // Giving the total size up front sends a content length, which lets the client work
            // out a percentage.
            res.set_content_provider(body_.size(), "application/zip",
                                     [this](size_t offset, size_t length, httplib::DataSink &sink) {
                                         // The wait gives the lock up while it sleeps, so
                                         // release() can still take it from the test's thread.
                                         std::unique_lock<std::mutex> hold(lock_);
                                         // Chunks that start in the first half go out freely, and
                                         // the first one at or past the middle waits. With 200000
                                         // bytes, the chunk at 98304 is sent and the one at 106496
                                         // is held, so 106496 bytes (53%) have gone out.
                                         if (offset >= body_.size() / 2)
                                             released_.wait(hold, [this] { return released_flag_; });
                                         // Small chunks keep the stopping point near the middle:
                                         // at most 8191 bytes beyond half are sent before the
                                         // hold.
                                         const size_t n = std::min<size_t>(length, 8192);
                                         sink.write(body_.data() + offset, n);
                                         return true;
                                     });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        listener_ = std::thread([this] { server_.listen_after_bind(); });
    }
    // The order matters. A request still held would keep a server thread waiting, so it is let go
    // first; then the server is told to stop, and only after that can the join return.
    ~HeldArchive()
    {
        release();
        server_.stop();
        listener_.join();
    }
    // The flag is set under the lock, so a handler cannot miss the wake-up between testing it and
    // going to sleep. It is never reset: after one release, later requests run straight through.
    void release()
    {
        std::lock_guard<std::mutex> hold(lock_);
        released_flag_ = true;
        released_.notify_all();
    }
    // Another path than the default has no route here, so the server answers it with 404; the
    // failing download test relies on that.
    QString url(const char *path = "/ffmpeg.zip") const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
    }

private:
    // The handlers read this in place through the captured object, so it has to live until the
    // listener has been joined.
    std::string body_;
    httplib::Server server_;
    std::thread listener_;
    int port_ = 0;
    std::mutex lock_;
    std::condition_variable released_;
    bool released_flag_ = false;
};

QByteArray dev_archive()
{
    return testenv::read_file(V5_FFMPEG_DEV_ARCHIVE);
}

QString sha256_of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// No ffmpeg is installed here, so opening a window leads to the setup question. Each test answers
// it in its own way.
class FirstTimeSetup : public ::testing::Test {
protected:
    void TearDown() override { close_all(); }

    // A click lands only on a button that has been laid out: on a busy machine the box is
    // found before it is on the screen, and a click at the centre of an empty button misses.
    static void press(QAbstractButton *button)
    {
        // A failed ASSERT leaves only this helper, not the test that called it. The null check
        // therefore guards the click, and the caller carries on to its own checks.
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(testenv::wait_until([&] { return button->isVisible() && !button->size().isEmpty(); }));
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Returns a value, so ASSERT cannot be used here; if no box appears the result is null, and
    // the caller or press() has to catch it.
    QMessageBox *question(ConverterWindow *win)
    {
        EXPECT_TRUE(testenv::wait_until([&] { return win->open_box() != nullptr; }));
        return win->open_box();
    }
};

TEST_F(FirstTimeSetup, DeclinedClosesTheWindowAndTouchesNothing)
{
    // The window deletes itself after a refusal, and the guarded pointer turns null then, where a
    // plain one would dangle.
    QPointer<ConverterWindow> win = open("video");
    QMessageBox *box = question(win);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Vorlan5 \u2014 First time setup");
    EXPECT_EQ(box->text(), "This tool needs ffmpeg to convert files.\n\nIt will be downloaded once to:\n" +
                               QDir::toNativeSeparators(ffmpeg_manager::get_path()) +
                               "\n\nThis only happens once unless ffmpeg is deleted.\n\nDo you agree?");
    press(box->button(QMessageBox::No));
    EXPECT_TRUE(testenv::wait_until([&] { return win.isNull(); }));
    EXPECT_EQ(_instance("video"), nullptr);
    // Not even the data folder may exist afterwards: asking the question must not create it ahead
    // of the answer.
    EXPECT_FALSE(QFileInfo::exists(core::data_dir()));
}

TEST_F(FirstTimeSetup, AcceptedShowsTheDownloadThenEnablesAddFiles)
{
    const QByteArray archive = dev_archive();
    // The archive has to span several 8192-byte chunks, or the hold would not fall near the middle
    // of the download.
    ASSERT_GT(archive.size(), 3 * 8192);
    HeldArchive server(archive);
    // Set before the question is answered, so the download goes to the local server and is paired
    // with the digest of the same bytes.
    ffmpeg_manager::_set_source(server.url(), sha256_of(archive));

    QPointer<ConverterWindow> win = open("audio");
    press(question(win)->button(QMessageBox::Yes));
    ASSERT_TRUE(testenv::wait_until([&] { return named(win, "overlay") != nullptr; }));
    EXPECT_FALSE(add_files(win)->isEnabled());
    // The overlay's geometry is in the window's own coordinates, so equality with rect() means it
    // covers the whole window, buttons included.
    EXPECT_EQ(named(win, "overlay")->geometry(), win->rect());
    // Held halfway: the overlay shows a percentage from the middle of the download.
    ASSERT_TRUE(testenv::wait_until([&] {
        // chopped(1) drops the percent sign, so "50%" reads as 50. Text that is no number reads as
        // 0 and simply keeps the wait going.
        return named<QLabel>(win, "overlay_message")->text().startsWith("Downloading ffmpeg... ") &&
               named<QLabel>(win, "overlay_percent")->text().chopped(1).toInt() >= 40;
    })) << named<QLabel>(win, "overlay_message")->text().toStdString();
    // Read once and used for the checks below. No events run between these lines, so the label,
    // the message and the bar must all agree on this one number.
    const int pct = named<QLabel>(win, "overlay_percent")->text().chopped(1).toInt();
    EXPECT_LE(pct, 55);
    EXPECT_EQ(named<QLabel>(win, "overlay_message")->text(), QStringLiteral("Downloading ffmpeg... %1%").arg(pct));
    // The track is 120 narrower than the window: 680 for a window of 800, so at 50 percent the
    // fill is 340 wide.
    const QWidget *track = named(win, "overlay_fill")->parentWidget();
    EXPECT_EQ(track->width(), win->width() - 120);
    EXPECT_EQ(named(win, "overlay_fill")->width(), track->width() * pct / 100);

    // Only now may the second half go out; released any earlier, the download could end before the
    // overlay was looked at.
    server.release();
    ASSERT_TRUE(testenv::wait_until([&] { return add_files(win)->isEnabled(); }));
    EXPECT_TRUE(testenv::wait_until([&] { return named(win, "overlay") == nullptr; }));
    EXPECT_TRUE(ffmpeg_manager::is_available());
    EXPECT_EQ(status(win)->text(), "");
    // The archive itself must be gone once its contents are installed.
    EXPECT_FALSE(QFileInfo::exists(core::ffmpeg_dir() + "/ffmpeg.zip"));
}

TEST_F(FirstTimeSetup, FailedDownloadShowsTheErrorThenCloses)
{
    // The held route is never asked for in this test, so no release is needed before the server
    // goes.
    HeldArchive server(dev_archive());
    ffmpeg_manager::_set_source(server.url("/missing.zip"), sha256_of(dev_archive()));
    QPointer<ConverterWindow> win = open("photo");
    press(question(win)->button(QMessageBox::Yes));
    // open_box() may still give the question just answered, or nothing between the two boxes, so
    // the title is what tells the error apart.
    ASSERT_TRUE(testenv::wait_until([&] { return win->open_box() && win->open_box()->windowTitle() == "Error"; }));
    QMessageBox *error = win->open_box();
    EXPECT_TRUE(error->text().startsWith("ffmpeg download failed:\n")) << error->text().toStdString();
    // Some reason must follow the fixed first line, whatever its wording.
    EXPECT_GT(error->text().size(), QString("ffmpeg download failed:\n").size());
    EXPECT_EQ(named(win, "overlay"), nullptr);
    press(error->button(QMessageBox::Ok));
    EXPECT_TRUE(testenv::wait_until([&] { return win.isNull(); }));
    EXPECT_EQ(_instance("photo"), nullptr);
    EXPECT_FALSE(ffmpeg_manager::is_available());
}

// ---- opening and closing ----------------------------------------------------------------

TEST_F(ConverterWindowTest, OpenAgainBringsTheSameWindowBack)
{
    ConverterWindow *video = open("video");
    ConverterWindow *audio = open("audio");
    ASSERT_NE(video, audio);
    video->showMinimized();
    // The minimised state must have arrived before the second open, or the check that the window
    // is restored would prove nothing.
    ASSERT_TRUE(testenv::wait_until([&] { return video->isMinimized(); }));
    EXPECT_EQ(open("video"), video);
    EXPECT_TRUE(testenv::wait_until([&] { return !video->isMinimized() && video->isVisible(); }));

    // Closed with nothing running: gone, and the next visit builds a new one.
    QPointer<ConverterWindow> guard(audio);
    // The guard is needed because closing an idle window deletes it, after which the plain pointer
    // can no longer be used.
    audio->close();
    EXPECT_TRUE(testenv::wait_until([&] { return guard.isNull(); }));
    EXPECT_EQ(_instance("audio"), nullptr);
    // Checked only for not being null: the new window may get the address of the deleted one, so
    // comparing the two would say nothing.
    EXPECT_NE(open("audio"), nullptr);
}

TEST_F(ConverterWindowTest, ClosingWhileConvertingHidesAndTheJobFinishes)
{
    // Four seconds of video keep the job busy long enough for the window to be closed while it
    // runs.
    const QString in = media_fixtures::make_h264_mp4(media, "clip.mp4", 4);
    ConverterWindow *win = open("video");
    FileRow *entry = add_and_click(win, in, "webm");
    ASSERT_TRUE(entry);
    EXPECT_EQ(status(win)->text(), "1 converting");
    win->close();
    EXPECT_FALSE(win->isVisible());
    // Still registered although hidden: the row and its job live in this window, so it must not be
    // deleted on close.
    EXPECT_EQ(_instance("video"), win);
    ASSERT_TRUE(
        testenv::wait_until([&] { return entry->state("webm") == ButtonState::done; }, std::chrono::seconds(90)));
    // The status text is waited for separately, as it may be redrawn a little after the row's
    // state changes.
    EXPECT_TRUE(testenv::wait_until([&] { return status(win)->text() == "1 file(s) \u00b7 1 conversion(s) done"; }));
    EXPECT_FALSE(win->isVisible()); // stays hidden until the tool page is visited again
    EXPECT_EQ(open("video"), win);
    EXPECT_TRUE(testenv::wait_until([&] { return win->isVisible(); }));
    // The row pointer from before the close is used again, which holds only because the same
    // window came back with its rows.
    EXPECT_EQ(button(entry, "webm")->look(), button_look(ButtonState::done, "webm", 100));
    EXPECT_EQ(files_in(downloads), QStringList{"clip.webm"});
}

// ---- jobs -------------------------------------------------------------------------------

TEST_F(ConverterWindowTest, ClickConvertsIntoTheDownloadsFolder)
{
    const QString wav = media_fixtures::make_wav(media, "it's a tone.wav");
    const QString mp4 = media_fixtures::make_h264_mp4(media, "clip.mp4", 1);
    ConverterWindow *audio = open("audio");
    FileRow *tone = add_and_click(audio, wav, "mp3");
    ASSERT_TRUE(tone);
    // The look is compared right after the click, before any progress report: converting at 0
    // percent.
    EXPECT_EQ(button(tone, "mp3")->look(), button_look(ButtonState::converting, "mp3", 0));
    ASSERT_TRUE(testenv::wait_until([&] { return tone->state("mp3") == ButtonState::done; }));
    EXPECT_TRUE(
        testenv::wait_until([&] { return button(tone, "mp3")->look() == button_look(ButtonState::done, "mp3", 100); }));
    // Done always goes with 100, and that is what makes the late report of 99 below easy to
    // notice.
    EXPECT_EQ(tone->percent("mp3"), 100);
    // A progress draw that was queued before the end and runs after it keeps the end.
    tone->show_progress("mp3", 99);
    EXPECT_EQ(tone->percent("mp3"), 100);
    EXPECT_EQ(button(tone, "mp3")->look(), button_look(ButtonState::done, "mp3", 100));
    EXPECT_TRUE(testenv::wait_until([&] { return status(audio)->text() == "1 file(s) \u00b7 1 conversion(s) done"; }));
    // A done button is final: another click starts nothing.
    click(button(tone, "mp3"));
    // Needs no wait: a click that starts a job shows as converting at once, as the first click
    // here did.
    EXPECT_EQ(tone->state("mp3"), ButtonState::done);

    // Into its own format: ffmpeg writes in Temp, never over the input.
    ConverterWindow *video = open("video");
    FileRow *clip = add_through_dialog(video, {mp4}).value(0);
    // The bytes are kept before the job starts, so the comparison afterwards catches any write to
    // the input.
    const QByteArray original = testenv::read_file(mp4);
    click(button(clip, "mp4"));
    ASSERT_TRUE(testenv::wait_until([&] { return clip->state("mp4") == ButtonState::done; }));
    EXPECT_EQ(testenv::read_file(mp4), original);

    // A done button does not prove that the job has finished with its files, so the jobs are
    // waited for before Temp is expected to be empty.
    EXPECT_TRUE(ffmpeg_job::wait_for_jobs(30000));
    EXPECT_EQ(files_in(downloads), (QStringList{"clip.mp4", "it's a tone.mp3"}));
    EXPECT_EQ(files_in(scratch), QStringList());
    // An exit code of 0 means ffprobe could open the result, so it is real media and not merely a
    // file with the right name.
    EXPECT_EQ(media_fixtures::run("ffprobe", {"-v", "error", downloads + "/it's a tone.mp3"}).exit_code, 0);
}

TEST_F(ConverterWindowTest, FailedJobTurnsRedAndLeavesNothing)
{
    const QString junk = media_fixtures::make_junk(media);
    ASSERT_FALSE(junk.isEmpty());
    ConverterWindow *win = open("audio");
    FileRow *entry = add_through_dialog(win, {junk}).value(0);
    // From here until the output is fetched nothing may return early, or stdout would stay
    // captured. That is why the outcome is stored in a variable and asserted only afterwards.
    testing::internal::CaptureStdout();
    click(button(entry, "flac"));
    const bool failed = testenv::wait_until([&] { return entry->state("flac") == ButtonState::failed; });
    // Waiting for the jobs before the output is read makes sure the trace line has been written.
    EXPECT_TRUE(ffmpeg_job::wait_for_jobs(30000));
    const std::string trace = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(failed);
    // Only the start of the line is compared, because the exit code after it is ffmpeg's own.
    EXPECT_NE(trace.find("[CONVERT] flac failed: code="), std::string::npos) << trace;
    EXPECT_TRUE(testenv::wait_until(
        [&] { return button(entry, "flac")->look() == button_look(ButtonState::failed, "flac", 0); }));
    EXPECT_EQ(files_in(downloads), QStringList());
    EXPECT_EQ(files_in(scratch), QStringList());
}

TEST_F(ConverterWindowTest, CancelARunningJob)
{
    const QString in = media_fixtures::make_h264_mp4(media, "long.mp4", 30);
    ConverterWindow *win = open("video");
    // Progress means ffmpeg is converting; then the click cancels.
    FileRow *entry = converting_with_progress(win, in, "webm");
    ASSERT_TRUE(entry);
    FormatCanvas *webm = button(entry, "webm");
    // The event is sent straight to the button, which makes the hover independent of where the
    // display's pointer is.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(webm, &enter);
    // The percentage keeps moving while ffmpeg runs, so only the mark and the space before it are
    // compared.
    EXPECT_TRUE(webm->look().label.startsWith("\u2715 ")) << webm->look().label.toStdString();
    click(webm);
    // Checked without waiting: the row has to be ready when the click returns, not when the
    // process has ended.
    EXPECT_EQ(entry->state("webm"), ButtonState::ready);
    EXPECT_EQ(entry->percent("webm"), 0);
    EXPECT_EQ(webm->look(), button_look(ButtonState::ready, "webm", 0));
    EXPECT_EQ(status(win)->text(), "1 file(s) \u00b7 0 conversion(s) done");
    ASSERT_TRUE(ffmpeg_job::wait_for_jobs(30000)); // ended by the kill, not by the 30 s input
    // Delivers whatever the ended job has queued for the window; a late report must not turn the
    // cancelled button red, done or converting again.
    QCoreApplication::processEvents();
    EXPECT_EQ(entry->state("webm"), ButtonState::ready);
    EXPECT_EQ(webm->look(), button_look(ButtonState::ready, "webm", 0));
    EXPECT_EQ(files_in(downloads), QStringList());
    EXPECT_EQ(files_in(scratch), QStringList());

    // Ready again means it can run again, to its end this time.
    const QString shorter = media_fixtures::make_h264_mp4(media, "short.mp4", 1);
    FileRow *second = add_through_dialog(win, {shorter}).value(0);
    click(button(second, "mkv"));
    EXPECT_TRUE(testenv::wait_until([&] { return second->state("mkv") == ButtonState::done; }));
    EXPECT_EQ(files_in(downloads), QStringList{"short.mkv"});
}

TEST_F(ConverterWindowTest, CancelWhileTheDurationIsProbed)
{
    // A FIFO holds the probe at its start until the test writes the media into it.
    const QString clip = media_fixtures::make_h264_mp4(media, "source.mp4", 1);
    const QString fifo = media + "/held.mp4";
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
    // If the reader leaves in the middle, writing to the FIFO raises SIGPIPE, which by default
    // ends the whole test program. Ignored, the write just returns an error.
    std::signal(SIGPIPE, SIG_IGN);

    ConverterWindow *win = open("video");
    FileRow *entry = add_through_dialog(win, {fifo}).value(0);
    ASSERT_TRUE(entry);
    // The first click starts the job, whose probe then blocks on the FIFO; the second click on the
    // same button cancels it.
    click(button(entry, "avi"));
    ASSERT_EQ(entry->state("avi"), ButtonState::converting);
    click(button(entry, "avi"));
    // Ready at once: no process existed to wait for.
    EXPECT_EQ(entry->state("avi"), ButtonState::ready);
    EXPECT_EQ(button(entry, "avi")->look(), button_look(ButtonState::ready, "avi", 0));

    // Now let the probe read; the job then must not convert anything.
    std::atomic<bool> stop{false};
    // A thread of its own, because a pipe holds only a limited amount: writing the whole clip can
    // block until the probe reads, while the main thread is waiting for the jobs.
    std::thread writer([&] {
        const QByteArray bytes = testenv::read_file(clip);
        while (!stop) {
            // Opened without blocking, the FIFO gives an error while nobody reads, so the loop can
            // retry every 10 ms and still notice stop. A blocking open might never return, nor
            // would the join. Once open, the descriptor is switched back to blocking so that the
            // write does not give up on a full pipe.
            const int fd = ::open(fifo.toUtf8().constData(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            ::fcntl(fd, F_SETFL, 0);
            // The result does not matter: the probe may have read enough and closed its end before
            // the last byte.
            ssize_t ignored = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
            (void)ignored;
            ::close(fd);
            return;
        }
    });
    // The result is kept and asserted only after the join: returning from the test with the thread
    // still joinable would end the program. stop is set first, so the writer also leaves its loop
    // if no reader ever came.
    const bool ended = ffmpeg_job::wait_for_jobs(60000);
    stop = true;
    writer.join();
    ASSERT_TRUE(ended);
    QCoreApplication::processEvents();
    EXPECT_EQ(entry->state("avi"), ButtonState::ready);
    EXPECT_EQ(files_in(downloads), QStringList());
    EXPECT_EQ(files_in(scratch), QStringList());
}

TEST_F(ConverterWindowTest, SameStemAndFormatTwiceGivesTwoCompleteFiles)
{
    // Two folders, same file name: both results want to be x.mp3 in the one downloads folder.
    const QString a = media_fixtures::make_wav(media + "/a", "x.wav");
    const QString b = media_fixtures::make_wav(media + "/b", "x.wav");
    ConverterWindow *win = open("audio");
    FileRow *first = add_through_dialog(win, {a}).value(0);
    FileRow *second = add_through_dialog(win, {b}).value(0);
    // Both are clicked without a wait in between, so the two jobs can overlap while they choose
    // their names.
    click(button(first, "mp3"));
    click(button(second, "mp3"));
    ASSERT_TRUE(testenv::wait_until(
        [&] { return first->state("mp3") == ButtonState::done && second->state("mp3") == ButtonState::done; }));
    // Which row got which name is left open; what counts is that neither result replaced the
    // other.
    EXPECT_EQ(files_in(downloads), (QStringList{"x.mp3", "x_1.mp3"}));
    for (const QString &name : files_in(downloads))
        EXPECT_EQ(media_fixtures::run("ffprobe", {"-v", "error", downloads + "/" + name}).exit_code, 0)
            << name.toStdString();
    EXPECT_EQ(files_in(scratch), QStringList());
    EXPECT_TRUE(testenv::wait_until([&] { return status(win)->text() == "2 file(s) \u00b7 2 conversion(s) done"; }));

    // Clear Done takes every row that is not converting, converted or not.
    add_through_dialog(win, {a});
    // Three rows are present, two done and one just added, and all of them must go. With no rows
    // left the status is empty again, not "0 file(s)".
    clear_done(win)->click();
    EXPECT_TRUE(rows(win).isEmpty());
    EXPECT_EQ(status(win)->text(), "");
}

TEST_F(ConverterWindowTest, ALeftoverInTempMovesTheJobToTheNextName)
{
    // The folder may not exist yet, as no job has run in this test, and opening the file for
    // writing does not create it.
    QDir().mkpath(scratch);
    QFile leftover(scratch + "/x.mp3");
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    const QString wav = media_fixtures::make_wav(media, "x.wav");
    ConverterWindow *win = open("audio");
    FileRow *entry = add_through_dialog(win, {wav}).value(0);
    click(button(entry, "mp3"));
    ASSERT_TRUE(testenv::wait_until([&] { return entry->state("mp3") == ButtonState::done; }));
    EXPECT_EQ(files_in(downloads), QStringList{"x_1.mp3"}); // the Temp name, free there
    EXPECT_EQ(files_in(scratch), QStringList{"x.mp3"});
    // Still empty, so the job neither wrote into the leftover nor replaced it.
    EXPECT_EQ(QFileInfo(scratch + "/x.mp3").size(), 0);
}

} // namespace
