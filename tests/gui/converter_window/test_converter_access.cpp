// Converter windows by keyboard alone, as a screen reader sees them, with dropped files, and
// their rows: long names, failures that say why, done buttons' menu, the dialog's folder.
#include "converter_harness.h"
#include "media_fixtures.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QStandardPaths>

using namespace converter_harness;

namespace {

// A gtest fixture is built anew for each test, and TearDown also runs when an ASSERT ended the
// test early, so windows left open by a failure do not reach the next one. The test of drops
// during setup is a plain TEST because this SetUp would install the ffmpeg that it needs absent.
class ConverterAccess : public ::testing::Test {
protected:
    void SetUp() override { install_managed_ffmpeg(); }
    void TearDown() override { close_all(); }

    // Qt's own active window, whatever the X server's focus does: other test programs on the
    // same display take it when their windows open.
    static bool activate(QWidget *win)
    {
        QApplication::setActiveWindow(win);
        return testenv::wait_until([&] { return win->isActiveWindow(); });
    }
    // A key as the keyboard sends it: to the widget that has the focus in `win`.
    static void key(QWidget *win, int k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // The target is looked up for each key, so a run of keys follows the focus as Tab moves
        // it. ASSERT_NE leaves just this helper when nothing has the focus; the failure is
        // recorded, but the calling test goes on.
        QWidget *target = win->focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, static_cast<Qt::Key>(k), mods);
    }

    // The space and the non-ASCII letter take each path built on this folder through quoting and
    // encoding on its way to ffmpeg.
    QString media = testenv::home() + "/media dir \u00e9";
};

TEST_F(ConverterAccess, KeyboardOnlyConversion)
{
    const QString wav = media_fixtures::make_wav(media, "tone.wav");
    ConverterWindow *win = open("audio");
    ASSERT_TRUE(activate(win));
    EXPECT_EQ(win->focusWidget(), add_files(win));

    // Ctrl+O, the file's path typed, Return.
    key(win, Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(testenv::wait_until([&] { return win->open_dialog() != nullptr; }));
    QFileDialog *dialog = win->open_dialog();
    // A dialog pointer does not yet mean a dialog on screen, so its visibility is waited for
    // before it is made active.
    ASSERT_TRUE(testenv::wait_until([&] { return dialog->isVisible(); }));
    ASSERT_TRUE(activate(dialog));
    // The characters below go to whatever has the focus, so typing waits until that is a line
    // edit; sent sooner, they could land in another widget of the dialog.
    ASSERT_TRUE(testenv::wait_until([&] { return qobject_cast<QLineEdit *>(dialog->focusWidget()) != nullptr; }));
    for (const QChar ch : wav) { // as typed, é included (QTest's key clicks take ASCII only)
        // A line edit inserts the text an event carries, so the key code can stay Key_unknown and
        // the path still arrives letter by letter.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(dialog->focusWidget(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(dialog->focusWidget(), &release);
    }
    key(dialog, Qt::Key_Return);
    ASSERT_TRUE(testenv::wait_until([&] { return rows(win).size() == 1; }));
    FileRow *entry = rows(win).first();
    ASSERT_TRUE(testenv::wait_until([&] { return win->open_dialog() == nullptr; }));
    ASSERT_TRUE(activate(win));
    EXPECT_EQ(win->focusWidget(), add_files(win)); // where it was before the dialog

    // Tab in reading order: the row's buttons, then the bottom bar's; Shift+Tab back.
    QList<QWidget *> order;
    for (const QString &fmt : FORMATS.value("audio"))
        order << button(entry, fmt);
    order << add_files(win) << clear_done(win);
    const int from = order.indexOf(win->focusWidget());
    ASSERT_GE(from, 0);
    // The order is treated as a ring and i starts at 1, because a key is sent before the focus is
    // checked. If there were 6 formats, Add Files would be index 6 of 8: the first Tab expects (6
    // + 1) % 8 = 7, Clear Done, and the second wraps to 0, the first format. The last step ends
    // where the walk began.
    for (int i = 1; i <= order.size(); ++i) {
        key(win, Qt::Key_Tab);
        EXPECT_EQ(win->focusWidget(), order[(from + i) % order.size()]) << i;
    }
    key(win, Qt::Key_Backtab);
    // Going one back is written as adding size - 1, which keeps the index from turning negative
    // when the start is 0.
    EXPECT_EQ(win->focusWidget(), order[(from + order.size() - 1) % order.size()]);
    // The ogg button is part of the ring just walked, so repeated Tabs come to it.
    while (win->focusWidget() != button(entry, "ogg"))
        key(win, Qt::Key_Tab);

    // The focus shows on top of the ready look, in the window's yellow.
    FormatCanvas *ogg = button(entry, "ogg");
    ASSERT_TRUE(testenv::wait_until([&] { return ogg->look().label == "OGG"; }));
    ASSERT_TRUE(activate(win));
    ASSERT_TRUE(ogg->hasFocus());
    const QImage focused = ogg->grab().toImage();
    // The yellow frame is one pixel wide: column 0 has it and column 1 is already black. Row 12 is
    // sampled to stay off the top edge.
    EXPECT_EQ(QColor(focused.pixel(0, 12)), QColor(0xFF, 0xE0, 0x00));
    EXPECT_EQ(QColor(focused.pixel(1, 12)), QColor(Qt::black));
    EXPECT_EQ(ogg->look(), button_look(ButtonState::ready, "ogg", 0)); // the look itself is unchanged

    key(win, Qt::Key_Space);
    // The key click is delivered before key() returns, so the converting state is checked at once;
    // the end of the job needs the event loop and is waited for.
    EXPECT_EQ(entry->state("ogg"), ButtonState::converting);
    ASSERT_TRUE(testenv::wait_until([&] { return entry->state("ogg") == ButtonState::done; }));
    EXPECT_TRUE(QFileInfo::exists(core::downloads_dir() + "/tone.ogg"));

    // Return presses too; Space again on a running job cancels it.
    key(win, Qt::Key_Tab);
    // m4a is expected right after ogg in the Tab order, so one Tab is enough.
    ASSERT_EQ(win->focusWidget(), button(entry, "m4a"));
    key(win, Qt::Key_Return);
    EXPECT_EQ(entry->state("m4a"), ButtonState::converting);
    key(win, Qt::Key_Space);
    EXPECT_EQ(entry->state("m4a"), ButtonState::ready);
    // The cancelled button is ready again at once, whatever its job is still doing. Waiting for
    // the jobs here makes sure that Escape meets a window with nothing running.
    ASSERT_TRUE(ffmpeg_job::wait_for_jobs(30000));

    // Escape closes as the close box does: nothing runs, so the window goes.
    QPointer<ConverterWindow> guard(win);
    key(win, Qt::Key_Escape);
    // The QPointer turns null when the window object is destroyed, so this checks deletion and not
    // mere hiding. After it, win must not be used.
    EXPECT_TRUE(testenv::wait_until([&] { return guard.isNull(); }));
}

// The compress row's controls in reading order, the manual ones only while shown; the
// keyboard changes the settings and starts the run.
TEST_F(ConverterAccess, CompressRowByKeyboard)
{
    ConverterWindow *win = open("compress");
    // value(0) gives null for an empty list, where first() would be undefined, so a file that was
    // not added ends the test at the next line.
    FileRow *entry = add_through_dialog(win, {media_fixtures::make_h264_mp4(media, "clip.mp4", 1)}).value(0);
    ASSERT_TRUE(entry);
    ASSERT_TRUE(activate(win));
    // A known starting point: the walks below count Tabs from here.
    add_files(win)->setFocus(Qt::TabFocusReason);
    // Records the focus after each Tab, so the widget the walk starts from is not in the result.
    const auto walk = [&](int steps) {
        QList<QWidget *> seen;
        for (int i = 0; i < steps; ++i) {
            key(win, Qt::Key_Tab);
            seen << win->focusWidget();
        }
        return seen;
    };
    // From Add Files the ring goes through Clear Done and wraps to the row. The slider and the
    // preset box are hidden in automatic mode, so Tab passes from Manual straight to GO.
    EXPECT_EQ(walk(4), (QList<QWidget *>{clear_done(win), controls(entry).automatic, controls(entry).manual,
                                         controls(entry).go}));
    key(win, Qt::Key_Backtab);
    ASSERT_EQ(win->focusWidget(), controls(entry).manual);
    key(win, Qt::Key_Space);
    EXPECT_TRUE(controls(entry).manual->isChecked() && !controls(entry).automatic->isChecked());
    // The focus is still on Manual after Space, and the same way to GO now takes three Tabs
    // instead of one, through the two controls that have appeared.
    EXPECT_EQ(walk(3), (QList<QWidget *>{controls(entry).crf, controls(entry).preset, controls(entry).go}));
    key(win, Qt::Key_Backtab);
    key(win, Qt::Key_Backtab);
    ASSERT_EQ(win->focusWidget(), controls(entry).crf);
    key(win, Qt::Key_Right);
    // The slider starts at 18, and Right moves it by a single step.
    EXPECT_EQ(controls(entry).crf->value(), 19);
    key(win, Qt::Key_Tab);
    key(win, Qt::Key_Down);
    // The box starts at "slow", and Down on the closed list selects the entry after it.
    EXPECT_EQ(controls(entry).preset->currentText(), "medium");
    key(win, Qt::Key_Tab);
    ASSERT_EQ(win->focusWidget(), controls(entry).go);
    key(win, Qt::Key_Return);
    EXPECT_TRUE(controls(entry).row->compressing().value_or(false));
    // compressing() may hold no value. The default false above makes that fail the check for a
    // started run, and the default true here keeps it from passing as a finished one.
    EXPECT_TRUE(testenv::wait_until([&] { return !controls(entry).row->compressing().value_or(true); },
                                    std::chrono::seconds(120)));
}

QAccessibleInterface *accessible(QObject *o)
{
    // Qt keeps and owns the interface, so callers must not delete it. A gtest ASSERT cannot be
    // used in a function that returns a value, so a null is reported here by class name and still
    // returned.
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(o);
    EXPECT_NE(a, nullptr) << o->metaObject()->className();
    return a;
}

TEST_F(ConverterAccess, NamesRolesAndStatesForScreenReaders)
{
    const QString wav = media_fixtures::make_wav(media, "tone.wav");
    const QString clip = media_fixtures::make_h264_mp4(media, "clip.mp4", 1);
    ConverterWindow *audio = open("audio");
    FileRow *tone = add_through_dialog(audio, {wav}).value(0);
    ConverterWindow *shrink = open("compress");
    FileRow *movie = add_through_dialog(shrink, {clip}).value(0);
    ASSERT_TRUE(tone && movie);
    // Manual mode comes first, since the table below expects the slider and the preset box to be
    // focusable and they are shown only in that mode.
    controls(movie).manual->click();

    const struct {
        QObject *object;
        QAccessible::Role role;
        const char *name;
        const char *description; // null: not looked at
    } table[] = {
        {add_files(audio), QAccessible::Button, "+ Add Files", nullptr},
        {clear_done(audio), QAccessible::Button, "Clear Done", nullptr},
        {button(tone, "mp3"), QAccessible::Button, "MP3", "ready"},
        {button(tone, "opus"), QAccessible::Button, "OPUS", "ready"},
        // toggle buttons: Qt gives a checkable push button the check box role
        {controls(movie).automatic, QAccessible::CheckBox, "Automatic", nullptr},
        {controls(movie).manual, QAccessible::CheckBox, "Manual", nullptr},
        {controls(movie).crf, QAccessible::Slider, "CRF", nullptr},
        {controls(movie).preset, QAccessible::ComboBox, "Preset", nullptr},
        {controls(movie).go, QAccessible::Button, "GO", nullptr},
        {controls(movie).bar, QAccessible::ProgressBar, "Progress", nullptr},
    };
    for (const auto &row : table) {
        QAccessibleInterface *a = accessible(row.object);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), row.role) << row.name;
        EXPECT_EQ(a->text(QAccessible::Name), row.name);
        if (row.description) {
            EXPECT_EQ(a->text(QAccessible::Description), row.description) << row.name;
        }
        // Of the objects in the table only the progress bar must stay out of the focus order; it
        // shows a value and takes no input.
        EXPECT_EQ(a->state().focusable, row.role != QAccessible::ProgressBar) << row.name;
    }
    // Values and the selected mode in words.
    EXPECT_EQ(accessible(controls(movie).crf)->valueInterface()->currentValue().toInt(), 18);
    EXPECT_EQ(accessible(controls(movie).preset)->text(QAccessible::Value), "slow");
    EXPECT_EQ(accessible(controls(movie).bar)->valueInterface()->currentValue().toInt(), 0);
    EXPECT_TRUE(accessible(controls(movie).manual)->state().checkable);
    EXPECT_TRUE(accessible(controls(movie).manual)->state().checked);
    EXPECT_FALSE(accessible(controls(movie).automatic)->state().checked);

    // A format button is pressed through its action, and tells its state in words.
    FormatCanvas *mp3 = button(tone, "mp3");
    // From here on this local hides the harness function button(), which is why the format button
    // was fetched on the line before.
    QAccessibleInterface *button = accessible(mp3);
    ASSERT_NE(button->actionInterface(), nullptr);
    EXPECT_TRUE(button->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(tone->state("mp3"), ButtonState::converting);
    ASSERT_TRUE(testenv::wait_until([&] { return tone->state("mp3") == ButtonState::done; }));
    EXPECT_TRUE(testenv::wait_until([&] { return button->text(QAccessible::Description) == "done"; }));
    // The menu that a right click opens on a done button is also offered as an accessible action,
    // so it can be reached without a mouse.
    EXPECT_TRUE(button->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
}

TEST_F(ConverterAccess, ProgressWordsWhileConverting)
{
    FileRow *entry =
        converting_with_progress(open("video"), media_fixtures::make_h264_mp4(media, "long.mp4", 20), "webm");
    ASSERT_TRUE(entry);
    FormatCanvas *webm = button(entry, "webm");
    // The percentage moves while the job runs, so the expected words are built anew on each poll:
    // at 37 they are "converting 37 %". A string made once before the wait could be out of date by
    // the time it is compared.
    EXPECT_TRUE(testenv::wait_until([&] {
        return webm->accessibleDescription() == QStringLiteral("converting %1 %").arg(entry->percent("webm"));
    })) << webm->accessibleDescription().toStdString();
    // A click on a converting button cancels it, and the description must follow at once, without
    // a turn of the event loop.
    click(webm);
    EXPECT_EQ(webm->accessibleDescription(), "ready");
}

TEST_F(ConverterAccess, AFailedButtonSaysWhy)
{
    const QString junk = media_fixtures::make_junk(media);
    ASSERT_FALSE(junk.isEmpty());
    ConverterWindow *win = open("audio");
    FileRow *entry = add_through_dialog(win, {junk}).value(0);
    FormatCanvas *flac = button(entry, "flac");
    click(flac);
    ASSERT_TRUE(testenv::wait_until([&] { return entry->state("flac") == ButtonState::failed; }));
    // The reason is waited for on its own, so the test does not depend on the tooltip being set at
    // the same moment as the failed state.
    ASSERT_TRUE(testenv::wait_until([&] { return !flac->toolTip().isEmpty(); }));
    // ffmpeg's own words for a file it cannot read, not its banner.
    EXPECT_TRUE(flac->toolTip().contains("Invalid data found when processing input")) << flac->toolTip().toStdString();
    // The description repeats the tooltip after its prefix, so a screen reader gives the same
    // reason that the mouse shows.
    EXPECT_EQ(flac->accessibleDescription(), "failed: " + flac->toolTip());
    // A failed button has no menu.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), flac->mapToGlobal(QPoint(5, 5)));
    // sendEvent returns after the widget has handled the event, so the lack of a menu can be
    // checked right away.
    QApplication::sendEvent(flac, &menu);
    EXPECT_EQ(win->open_menu(), nullptr);
}

TEST_F(ConverterAccess, ADoneButtonOffersShowInFolder)
{
    const QString wav = media_fixtures::make_wav(media, "tone.wav");
    ConverterWindow *win = open("audio");
    FileRow *entry = add_through_dialog(win, {wav}).value(0);
    FormatCanvas *mp3 = button(entry, "mp3");
    FormatCanvas *wma = button(entry, "wma");
    // Not yet done: no menu.
    QContextMenuEvent early(QContextMenuEvent::Mouse, QPoint(5, 5), mp3->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(mp3, &early);
    EXPECT_EQ(win->open_menu(), nullptr);

    click(mp3);
    ASSERT_TRUE(testenv::wait_until([&] { return entry->state("mp3") == ButtonState::done; }));
    ASSERT_TRUE(testenv::wait_until([&] { return !mp3->toolTip().isEmpty(); }));
    EXPECT_EQ(mp3->toolTip(), QDir::toNativeSeparators(core::downloads_dir() + "/tone.mp3"));
    QContextMenuEvent right(QContextMenuEvent::Mouse, QPoint(5, 5), mp3->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(mp3, &right);
    ASSERT_TRUE(testenv::wait_until([&] { return win->open_menu() != nullptr; }));
    const QList<QAction *> actions = win->open_menu()->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions.first()->text(), "Show in folder");
    win->open_menu()->close();
    // The tooltip belongs to one format's button: finishing mp3 leaves the untouched wma button
    // without one.
    EXPECT_TRUE(wma->toolTip().isEmpty());
}

TEST_F(ConverterAccess, LongNamesAreElidedInTheMiddle)
{
    // 200 letters and the 8 of "_end.wav" stay below the 255 bytes that common file systems allow
    // for a name, yet are far wider than a row.
    const QString name = QString(200, QLatin1Char('n')) + "_end.wav"; // 208 characters
    const QString wav = media_fixtures::make_wav(media, name);
    ConverterWindow *win = open("audio");
    FileRow *entry = add_through_dialog(win, {wav}).value(0);
    ASSERT_TRUE(entry);
    QCoreApplication::processEvents();
    QLabel *shown = nullptr;
    // The label is found by its full name, which works because text() keeps all of it and the
    // shortening is done only in drawing.
    for (QLabel *l : entry->findChildren<QLabel *>())
        if (l->text() == name)
            shown = l;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->toolTip(), QDir::toNativeSeparators(wav));
    // The row keeps the list's width and the size stays in view at its right.
    EXPECT_TRUE(testenv::wait_until([&] { return entry->width() <= named(win, "file_list")->width(); }));
    const QRect detail = named<QLabel>(entry, "detail")->geometry();
    // The right edge of the size label is mapped into the row's coordinates, because its own
    // geometry is relative to its parent.
    EXPECT_LE(named<QLabel>(entry, "detail")->mapTo(entry, QPoint(detail.width(), 0)).x(), entry->width());
    EXPECT_GT(named<QLabel>(entry, "detail")->width(), 0);
    // The label is narrower than the full name would be, so the drawing checked below cannot be of
    // the whole name.
    EXPECT_LT(shown->width(), shown->fontMetrics().horizontalAdvance(name));
    const QImage drawn = shown->grab().toImage();
    bool ink_at_right = false; // the end of the name is drawn, the middle left out
    // Looks for light pixels in a strip of 36 columns near the right edge; in an image 300 wide
    // these are columns 260 to 295. A lightness above 60 counts as text on the dark ground.
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = drawn.width() - 40; x < drawn.width() - 4; ++x)
            ink_at_right = ink_at_right || QColor(drawn.pixel(x, y)).lightness() > 60;
    EXPECT_TRUE(ink_at_right);
}

TEST_F(ConverterAccess, TheDialogOpensInTheLastFolderUsed)
{
    const struct {
        const char *type;
        QStandardPaths::StandardLocation first;
    } types[] = {{"video", QStandardPaths::MoviesLocation},
                 {"audio", QStandardPaths::MusicLocation},
                 {"photo", QStandardPaths::PicturesLocation},
                 {"compress", QStandardPaths::MoviesLocation}};
    // No file has been picked yet, so each type answers with its standard folder; compress shares
    // the movies folder with video.
    for (const auto &t : types) {
        const QString first = QStandardPaths::writableLocation(t.first);
        ASSERT_TRUE(QDir().mkpath(first));
        EXPECT_EQ(ConverterWindow::dialog_folder(t.type), first) << t.type;
    }
    const QString wav = media_fixtures::make_wav(media, "tone.wav");
    ConverterWindow *win = open("audio");
    add_files(win)->click();
    ASSERT_TRUE(testenv::wait_until([&] { return win->open_dialog() != nullptr; }));
    EXPECT_EQ(win->open_dialog()->directory().absolutePath(),
              QStandardPaths::writableLocation(QStandardPaths::MusicLocation));
    win->open_dialog()->reject();
    add_through_dialog(win, {wav});
    // The folder is remembered per type: picking a file for audio changes audio's folder, while
    // video still answers with its standard one.
    EXPECT_EQ(ConverterWindow::dialog_folder("audio"), media);
    EXPECT_EQ(ConverterWindow::dialog_folder("video"),
              QStandardPaths::writableLocation(QStandardPaths::MoviesLocation));
    add_files(win)->click();
    ASSERT_TRUE(testenv::wait_until([&] { return win->open_dialog() != nullptr; }));
    EXPECT_EQ(win->open_dialog()->directory().absolutePath(), media);
    win->open_dialog()->reject();
}

// ---- dropped files ----------------------------------------------------------------------

// Drags `urls` over the window and drops them, through the events a drag delivers.
bool drop(QWidget *win, const QList<QUrl> &urls)
{
    // The three events below keep only a pointer to this data, so it has to outlive them all.
    QMimeData data;
    data.setUrls(urls);
    const QPoint at = win->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(win, &enter);
    // A window that refuses the enter event gets no drop in a real drag, so the helper stops here
    // and reports false.
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(win, &move);
    QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(win, &dropped);
    // Tells whether the window took the drop, not whether it added a file: a drop of a lone PNG
    // returns true and adds no row.
    return dropped.isAccepted();
}

TEST_F(ConverterAccess, DroppedFilesAndFolders)
{
    const QString wav = media_fixtures::make_wav(media, "b tone.wav");
    const QString upper = media_fixtures::make_wav(media, "A LOUD.WAV");
    const QString folder = media + "/more";
    // z.wav is made before m.wav, so finding them in name order shows sorting and not the order of
    // creation.
    media_fixtures::make_wav(folder, "z.wav");
    media_fixtures::make_wav(folder, "m.wav");
    media_fixtures::make_wav(folder + "/deeper", "not taken.wav");
    const QString png = media_fixtures::make_png(media, "frame.png");
    QFile text(folder + "/notes.txt");
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.close();

    ConverterWindow *win = open("audio");
    // The capture covers the drop alone, so anything printed while the window opened is not
    // counted among the trace lines.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(drop(win, {QUrl::fromLocalFile(wav), QUrl::fromLocalFile(png), QUrl::fromLocalFile(folder),
                           QUrl::fromLocalFile(upper), QUrl("https://127.0.0.1/x.wav")}));
    const std::string trace = testing::internal::GetCapturedStdout();
    QStringList names;
    for (FileRow *e : rows(win))
        names << e->file_name();
    // In the order dropped, a folder's own files by name, as picked files are added.
    EXPECT_EQ(names, (QStringList{"b tone.wav", "m.wav", "z.wav", "A LOUD.WAV"}));
    EXPECT_EQ(buttons(rows(win).first()).size(), FORMATS.value("audio").size());
    EXPECT_EQ(status(win)->text(), "4 file(s) \u00b7 0 conversion(s) done");
    // The rest in one trace line.
    const QString traced = QString::fromStdString(trace);
    // The tag occurring once while three refused names are present shows that they share one line.
    // The file in the deeper folder is not among them, since subfolders are not entered.
    EXPECT_EQ(traced.count("[FILEPICK]"), 1) << trace;
    EXPECT_TRUE(traced.contains("frame.png") && traced.contains("notes.txt") && traced.contains("x.wav")) << trace;
    EXPECT_FALSE(traced.contains("not taken.wav")) << trace;

    // Only refused files: nothing added.
    EXPECT_TRUE(drop(win, {QUrl::fromLocalFile(png)}));
    EXPECT_EQ(rows(win).size(), 4);
}

TEST(ConverterDropDuringSetup, NothingIsTakenWhileSetupRuns)
{
    // No managed ffmpeg: the window asks first, and takes no files until it is there.
    const QString wav = media_fixtures::make_wav(testenv::home() + "/media", "tone.wav");
    ConverterWindow *win = open("audio");
    ASSERT_TRUE(testenv::wait_until([&] { return win->open_box() != nullptr; }));
    EXPECT_FALSE(drop(win, {QUrl::fromLocalFile(wav)}));
    // A drag that came over a window before its setup question did is refused when it drops.
    // Made directly, the window asks nothing before the event loop turns.
    auto *early = new ConverterWindow("audio");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(wav)});
    QDragEnterEvent enter(early->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(early, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(testenv::wait_until([&] { return early->open_box() != nullptr; }));
    // The enter was accepted before the question came up, so the window has to check again when
    // the drop arrives; an accepted enter promises nothing.
    QDropEvent dropped(early->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(early, &dropped);
    EXPECT_TRUE(rows(early).isEmpty());
    // This window was made with new and not through open(), so the test deletes it itself.
    delete early;
    EXPECT_TRUE(rows(win).isEmpty());
    close_all();
}

} // namespace

namespace {

// The compress row's mode labels and open preset list as drawn.
TEST_F(ConverterAccess, CompressModeLabelsAndPresetList)
{
    ConverterWindow *win = open("compress");
    FileRow *entry = add_through_dialog(win, {media_fixtures::make_h264_mp4(media, "clip.mp4", 1)}).value(0);
    ASSERT_TRUE(entry);
    // The row starts in automatic mode, so this order shows the change in both directions, and
    // manual a second time after a return.
    for (const char *mode : {"manual", "auto", "manual"}) {
        (QString(mode) == "manual" ? controls(entry).manual : controls(entry).automatic)->click();
        // "Automatic" bold, "Manual" normal, whichever is selected.
        EXPECT_TRUE(controls(entry).automatic->font().bold()) << mode;
        EXPECT_FALSE(controls(entry).manual->font().bold()) << mode;
        EXPECT_EQ(controls(entry).automatic->font().pointSize(), 8);
        EXPECT_EQ(controls(entry).manual->font().pointSize(), 8);
    }
    QCoreApplication::processEvents();
    controls(entry).preset->showPopup();
    // The open list lives in a window of its own, so it is grabbed through the view's window and
    // would be missing from a grab of the converter window.
    QWidget *list = controls(entry).preset->view()->window();
    ASSERT_TRUE(testenv::wait_until([&] { return list->isVisible(); }));
    // Visible does not yet mean painted; the short wait lets the list draw before its pixels are
    // read.
    QTest::qWait(50);
    const QImage drawn = list->grab().toImage();
    // When the variable is set, its value is the path to which the grabbed picture is saved for a
    // look by eye.
    if (qEnvironmentVariableIsSet("V5_DUMP_POPUP"))
        drawn.save(qEnvironmentVariable("V5_DUMP_POPUP"));
    const QRect item = controls(entry).preset->view()->visualRect(controls(entry).preset->view()->currentIndex());
    // visualRect counts from the viewport's corner and the picture from the popup's, so the item
    // is shifted by the distance between them before pixels are compared.
    const QPoint offset = controls(entry).preset->view()->viewport()->mapTo(list, QPoint(0, 0));
    const QRect highlighted = item.translated(offset);
    int white = 0, yellow_in_item = 0, other_in_item = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor c(drawn.pixel(x, y));
            // Lightness is the mean of the largest and the smallest channel: white gives 255 and
            // the yellow ground (255 + 0) / 2 = 127, so only near-white pixels pass 240.
            white += c.lightness() > 240 && c != QColor(0xFF, 0xE0, 0x00);
            // Two rows are left off at the top and the bottom of the item, so its edges do not
            // count; the columns are taken in full.
            if (highlighted.adjusted(0, 2, 0, -2).contains(x, y)) {
                // Yellow and black both have no blue, and neither have blends of the two at the
                // edges of letters, so blue above 40 marks a foreign colour in the item.
                if (c == QColor(0xFF, 0xE0, 0x00))
                    ++yellow_in_item;
                else if (c.blue() > 40)
                    ++other_in_item; // a grey: neither the yellow ground nor the black text on it
            }
        }
    EXPECT_EQ(white, 0);
    // Asks for more than two full rows of yellow: over 200 pixels for an item 100 wide.
    EXPECT_GT(yellow_in_item, highlighted.width() * 2);
    // The ground ends at the list's edges: its first and last columns are yellow too.
    EXPECT_EQ(QColor(drawn.pixel(highlighted.left() + 0, highlighted.center().y())), QColor(0xFF, 0xE0, 0x00));
    // The item may reach past the picture's right edge, so the column is held to the last one that
    // exists.
    EXPECT_EQ(QColor(drawn.pixel(std::min(highlighted.right(), drawn.width() - 1), highlighted.center().y())),
              QColor(0xFF, 0xE0, 0x00));
    EXPECT_EQ(other_in_item, 0);
    controls(entry).preset->hidePopup();
}

} // namespace

namespace {

// The controls by their object names alone, as a test or a tool outside the window finds
// them: a conversion clicked, watched and cleared, and a compress row's controls.
TEST_F(ConverterAccess, ControlsAreFoundByTheirNames)
{
    const QString wav = media_fixtures::make_wav(media, "tone.wav");
    ConverterWindow *win = open("audio");
    add_through_dialog(win, {wav});
    // This local, like status further down, hides the harness helper of the same name, so that
    // everything here goes through object names.
    const QList<QFrame *> rows = win->findChildren<QFrame *>("file_row");
    ASSERT_EQ(rows.size(), 1);
    for (const QString &fmt : FORMATS.value("audio"))
        EXPECT_NE(rows[0]->findChild<FormatCanvas *>("format_" + fmt), nullptr) << fmt.toStdString();
    FormatCanvas *ogg = rows[0]->findChild<FormatCanvas *>("format_ogg");
    click(ogg);
    ASSERT_TRUE(testenv::wait_until([&] { return ogg->accessibleDescription() == "done"; }));
    auto *status = win->findChild<QLabel *>("status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), "1 file(s) \u00b7 1 conversion(s) done");
    auto *clear = win->findChild<QPushButton *>("clear_done");
    ASSERT_NE(clear, nullptr);
    clear->click();
    // Polled, because the row widgets may go only on a later turn of the event loop.
    EXPECT_TRUE(testenv::wait_until([&] { return win->findChildren<QFrame *>("file_row").isEmpty(); }));
    EXPECT_NE(win->findChild<QPushButton *>("add_files"), nullptr);

    ConverterWindow *compress = open("compress");
    add_through_dialog(compress, {media_fixtures::make_h264_mp4(media, "clip.mp4", 1)});
    QFrame *row = compress->findChild<QFrame *>("file_row");
    ASSERT_NE(row, nullptr);
    for (const char *name : {"automatic", "manual", "go"})
        EXPECT_NE(row->findChild<QPushButton *>(name), nullptr) << name;
    // findChild matches the type as well as the name, so a control that kept its name but changed
    // its class would also fail here.
    EXPECT_NE(row->findChild<QSlider *>("crf"), nullptr);
    EXPECT_NE(row->findChild<QComboBox *>("preset"), nullptr);
    EXPECT_NE(row->findChild<BarCanvas *>("progress"), nullptr);
    EXPECT_NE(row->findChild<QLabel *>("progress_text"), nullptr);
}

} // namespace
