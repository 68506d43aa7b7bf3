/*
 * Runs the converter tools' windows, keeping at most one registered per type. A request to open
 * one is posted to the GUI thread, which brings back the registered window or builds a new one. A
 * new window soon checks for ffmpeg and, when it is missing, asks to download it; a refusal, an
 * error or a time-out ends the window. Picked files become rows, whose signals drive the status
 * line, the announcements and the folder menu. Closing hides a window with a busy row and destroys
 * an idle one. The registry has a mutex; reports from the download thread reach the window through
 * _post.
 */
#include "media/converter_window.h"

#include "core/trace.h"
#include "media/converter_window_style.h"
#include "media/ffmpeg_manager.h"
#include "media/file_row.h"
#include "media/job_queue.h"
#include "platform/platform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

namespace converter_window {

using namespace style;

// Keyed by accept type, like FILTERS, TITLES and SUBTITLES. A new type needs an entry in each of
// them: without one it gets no format buttons, the filter for all files, the title "Converter" and
// an empty subtitle.
const QMap<QString, QStringList> FORMATS = {
    {QStringLiteral("video"), {"mp4", "avi", "mov", "wmv", "mkv", "flv", "webm"}},
    {QStringLiteral("audio"), {"mp3", "wav", "flac", "aac", "ogg", "m4a", "opus", "wma"}},
    {QStringLiteral("photo"), {"jpg", "png", "webp", "bmp", "tiff", "gif"}},
    {QStringLiteral("compress"), {"compress"}},
};

namespace {

// Must stay above FILTERS, which copies it twice: objects at namespace scope are initialised in
// the order of their definition within a file. It lists 3gp and m4v too, which can be picked as
// input though FORMATS does not offer them as output.
const QList<FileFilter> VIDEO_FILTERS = {
    {QStringLiteral("Video Files"), QStringLiteral("*.mp4 *.avi *.mov *.wmv *.mkv *.flv *.3gp *.webm *.m4v")},
    {QStringLiteral("All Files"), QStringLiteral("*.*")},
};

constexpr int WINDOW_W = 800;
constexpr int WINDOW_H = 540;
// Time for the window to appear before a question box may open over it.
constexpr int CHECK_DELAY_MS = 100;
// 300 * 1000 ms is five minutes, counted from the user's consent to the download.
constexpr int SETUP_WAIT_MS = 300 * 1000;

// Guards _instances. It is not recursive, so the functions that take it must not call one another
// while they hold it.
std::mutex _instances_lock;
// The guarded pointers own nothing. One whose window was deleted reads as null, which
// open_converter treats like a missing entry.
QMap<QString, QPointer<ConverterWindow>> _instances;

// GUI thread only.
QMap<QString, QString> _last_folders; // accept type → the folder files were last picked from

// Replaces an entry the type already has, so the newest window is the one found from then on.
void _register(const QString &type, ConverterWindow *win)
{
    std::lock_guard<std::mutex> hold(_instances_lock);
    _instances.insert(type, win);
}

// Drops the type's entry when it still names this window.
void _unregister(const QString &type, const ConverterWindow *win)
{
    std::lock_guard<std::mutex> hold(_instances_lock);
    // The comparison matters because a window calls this twice, in _destroy and in its destructor.
    // If a second video window registers between the two, the first one's destructor finds the
    // other pointer and leaves it alone.
    const auto it = _instances.find(type);
    if (it != _instances.end() && (it->isNull() || it->data() == win))
        _instances.erase(it);
}

} // namespace

const QMap<QString, QList<FileFilter>> FILTERS = {
    {QStringLiteral("video"), VIDEO_FILTERS},
    {QStringLiteral("audio"),
     {{QStringLiteral("Audio Files"), QStringLiteral("*.mp3 *.wav *.flac *.aac *.ogg *.m4a *.opus *.wma")},
      {QStringLiteral("All Files"), QStringLiteral("*.*")}}},
    {QStringLiteral("photo"),
     {{QStringLiteral("Image Files"), QStringLiteral("*.jpg *.jpeg *.png *.webp *.bmp *.tiff *.gif")},
      {QStringLiteral("All Files"), QStringLiteral("*.*")}}},
    {QStringLiteral("compress"), VIDEO_FILTERS},
};

const QMap<QString, QString> TITLES = {
    {QStringLiteral("video"), QStringLiteral("ClipMorph")},
    {QStringLiteral("audio"), QStringLiteral("ToneMorph")},
    {QStringLiteral("photo"), QStringLiteral("PixMorph")},
    {QStringLiteral("compress"), QStringLiteral("ClipShrink")},
};

const QMap<QString, QString> SUBTITLES = {
    {QStringLiteral("video"), QStringLiteral("Convert any video format into any video format")},
    {QStringLiteral("audio"), QStringLiteral("Convert any audio format into any audio format")},
    {QStringLiteral("photo"), QStringLiteral("Convert any image format into any image format")},
    {QStringLiteral("compress"),
     QStringLiteral("Reduce file size with no perceptible quality loss \u2014 same format, same codec")},
};

QString dialog_filter(const QString &type)
{
    const QList<FileFilter> filters = FILTERS.value(type, {{QStringLiteral("All Files"), QStringLiteral("*.*")}});
    QStringList parts;
    for (const FileFilter &f : filters)
        parts << QStringLiteral("%1 (%2)").arg(f.label, f.patterns);
    return parts.join(QStringLiteral(";;"));
}

// Tries the folder of the last pick, then the type's standard folder, then the home folder.
QString ConverterWindow::dialog_folder(const QString &type)
{
    const QString last = _last_folders.value(type);
    // A remembered folder may have been deleted or unmounted since, so it is tested again each
    // time.
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    // Video, compress and any unknown type share the films folder.
    const auto where = type == QLatin1String("audio")   ? QStandardPaths::MusicLocation
                       : type == QLatin1String("photo") ? QStandardPaths::PicturesLocation
                                                        : QStandardPaths::MoviesLocation;
    const QString first = QStandardPaths::writableLocation(where);
    return QFileInfo(first).isDir() ? first : QDir::homePath();
}

// ---- opening ----------------------------------------------------------------------------

ConverterWindow *_instance(const QString &type)
{
    // The lock covers the lookup only, not the use of the pointer returned. Use it on the GUI
    // thread, where the windows are deleted, and do not keep it across events.
    std::lock_guard<std::mutex> hold(_instances_lock);
    return _instances.value(type).data();
}

// May be called from any thread and returns before the window is there. Lookup, creation and
// registration happen within one event on the GUI thread, so of two quick requests for a type the
// second finds the window the first one made.
void open_converter(const QString &type)
{
    core::trace(QStringLiteral("[CONVERT] open_converter(%1)").arg(type));
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [type] {
            // Also finds a window that was closed while its work ran, as that one is hidden but
            // still registered.
            if (ConverterWindow *open = _instance(type)) {
                // Back from hidden or minimised, in front, with the keyboard focus.
                open->setWindowState(open->windowState() & ~Qt::WindowMinimized);
                open->show();
                open->raise();
                open->activateWindow();
                return;
            }
            // Has no parent to delete it: the window ends itself through _destroy.
            auto *win = new ConverterWindow(type);
            _register(type, win);
        },
        Qt::QueuedConnection);
}

// Queued even when called on the GUI thread, so `work` never runs inside the caller. Posts from
// one thread arrive in their order, so the download's percentages do not overtake one another.
// Needs a live application object.
void ConverterWindow::_post(const QPointer<ConverterWindow> &win, std::function<void(ConverterWindow *)> work)
{
    // Posted through the application object, which outlives every window; the guarded
    // pointer is looked at only on the GUI thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [win, work = std::move(work)] {
            // Tested at delivery, as the window may have gone after the post.
            if (win)
                work(win.data());
        },
        Qt::QueuedConnection);
}

// ---- the window -------------------------------------------------------------------------

ConverterWindow::ConverterWindow(const QString &type) : accept_type_(type)
{
    // closeEvent decides what closing means: a window with running work has to survive it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Set before _build_ui, which takes the header's text from windowTitle().
    setWindowTitle(TITLES.value(type, QStringLiteral("Converter")));
    resize(WINDOW_W, WINDOW_H);
    fill(this, BG);
    setAcceptDrops(true);
    _build_ui();
    show();
    raise();
    activateWindow();
    // Bound to the window, so the check falls away if the window is deleted first.
    QTimer::singleShot(CHECK_DELAY_MS, this, &ConverterWindow::_check_ffmpeg);
}

ConverterWindow::~ConverterWindow()
{
    // Covers a window deleted without _destroy; after _destroy it finds nothing of this window and
    // changes nothing.
    _unregister(accept_type_, this);
    job_queue::cancel_owner(this); // nothing of a window that is gone starts any more
}

QMessageBox *ConverterWindow::open_box() const
{
    return box_;
}

QFileDialog *ConverterWindow::open_dialog() const
{
    return dialog_;
}

QMenu *ConverterWindow::open_menu() const
{
    return menu_;
}

// Stacks header, subtitle, list and bottom bar. Only the list has a stretch factor, so it takes
// all the height the window gains.
void ConverterWindow::_build_ui()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    const Bar top = header(this, 52, 16);
    top.row()->addWidget(label(top.bar(), windowTitle(), YELLOW, ui_font(18, true)));
    top.row()->addStretch();
    outer->addWidget(top.bar());

    auto *subtitle = label(this, SUBTITLES.value(accept_type_), TEXT_FAINT, ui_font(9));
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setContentsMargins(0, 5, 0, 3);
    outer->addWidget(subtitle);

    auto *list_area = new QWidget(this);
    auto *list_margins = new QVBoxLayout(list_area);
    list_margins->setContentsMargins(14, 4, 14, 4);
    auto *scroll = new QScrollArea(list_area);
    scroll->setFrameShape(QFrame::NoFrame);
    // Keeps the scroll area itself from being a stop of the Tab key between the controls.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true); // the list frame keeps the canvas's width
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    fill(scroll->viewport(), BG);
    list_frame_ = new QWidget;
    list_frame_->setObjectName(QStringLiteral("file_list"));
    fill(list_frame_, BG);
    // _add_file reaches this layout through list_frame_->layout(), so the frame must keep it.
    auto *rows = new QVBoxLayout(list_frame_);
    rows->setContentsMargins(2, 1, 2, 1);
    rows->setSpacing(2);
    // Without it a few rows would spread over the height of the list instead of gathering at the
    // top.
    rows->setAlignment(Qt::AlignTop);
    // Hands the frame, made without a parent, to the scroll area, which owns it from here. Qt
    // wants the frame's layout to be in place by then.
    scroll->setWidget(list_frame_);
    list_margins->addWidget(scroll);
    outer->addWidget(list_area, 1);

    const Bar bottom = bottom_bar(this, 50, 6);
    add_btn_ = flat_button(bottom.bar(), QStringLiteral("+ Add Files"), YELLOW, BLACK, ui_font(10, true), 14, 5);
    clear_btn_ = flat_button(bottom.bar(), QStringLiteral("Clear Done"), QUIET_BUTTON, TEXT_DIM, ui_font(9), 10, 5);
    status_lbl_ = label(bottom.bar(), QString(), TEXT_FAINT, ui_font(9));
    // Named, so that tests and tools find the controls without reaching into the window.
    add_btn_->setObjectName(QStringLiteral("add_files"));
    clear_btn_->setObjectName(QStringLiteral("clear_done"));
    status_lbl_->setObjectName(QStringLiteral("status"));
    bottom.row()->addWidget(add_btn_);
    bottom.row()->addWidget(clear_btn_);
    bottom.row()->addStretch();
    bottom.row()->addWidget(status_lbl_);
    outer->addWidget(bottom.bar());

    // The label's text changes and is often empty, so a screen reader gets a fixed name for it.
    status_lbl_->setAccessibleName(QStringLiteral("Status"));
    connect(add_btn_, &QPushButton::clicked, this, &ConverterWindow::_pick_files);
    connect(clear_btn_, &QPushButton::clicked, this, &ConverterWindow::_clear_done);
    // The keyboard starts on the one button that is of use while the list is empty.
    add_btn_->setFocus();
}

// ---- first-time setup -------------------------------------------------------------------

void ConverterWindow::_check_ffmpeg()
{
    if (ffmpeg_manager::is_available())
        return;
    const QString text = QStringList{QStringLiteral("This tool needs ffmpeg to convert files."),
                                     QString(),
                                     QStringLiteral("It will be downloaded once to:"),
                                     QDir::toNativeSeparators(ffmpeg_manager::get_path()),
                                     QString(),
                                     QStringLiteral("This only happens once unless ffmpeg is deleted."),
                                     QString(),
                                     QStringLiteral("Do you agree?")}
                             .join(QLatin1Char('\n'));
    box_ = new QMessageBox(QMessageBox::Question, QStringLiteral("Vorlan5 \u2014 First time setup"), text,
                           QMessageBox::Yes | QMessageBox::No, this);
    box_->setAttribute(Qt::WA_DeleteOnClose);
    box_->setWindowModality(Qt::WindowModal);
    // Anything but Yes ends the window, as it has nothing to convert with.
    connect(box_, &QMessageBox::finished, this, [this](int answer) {
        if (answer == QMessageBox::Yes)
            _download_ffmpeg();
        else
            _destroy();
    });
    // open() returns at once and leaves the event loop running; the answer arrives in the slot
    // connected above.
    box_->open();
}

// Covers the whole window with a page for the download. It is a plain child outside the window's
// layout, so its geometry is set by hand, here and in resizeEvent.
void ConverterWindow::_build_overlay()
{
    overlay_ = new QWidget(this);
    overlay_->setObjectName(QStringLiteral("overlay"));
    fill(overlay_, BG);
    overlay_->setGeometry(rect());
    auto *column = new QVBoxLayout(overlay_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(80);
    auto *heading = label(overlay_, QStringLiteral("Downloading ffmpeg"), YELLOW, ui_font(14, true));
    heading->setAlignment(Qt::AlignHCenter);
    column->addWidget(heading);
    column->addSpacing(6);
    overlay_msg_ = label(overlay_, QStringLiteral("Starting..."), TEXT, ui_font(10));
    overlay_msg_->setObjectName(QStringLiteral("overlay_message"));
    overlay_msg_->setAlignment(Qt::AlignHCenter);
    column->addWidget(overlay_msg_);
    column->addSpacing(16);
    auto *track_row = new QHBoxLayout;
    track_row->setContentsMargins(60, 0, 60, 0);
    overlay_track_ = new QWidget(overlay_);
    fill(overlay_track_, TRACK);
    overlay_track_->setFixedHeight(6);
    // Sits in the track without a layout, so that its width can stand for the percentage;
    // _update_progress sets it.
    overlay_fill_ = new QWidget(overlay_track_);
    overlay_fill_->setObjectName(QStringLiteral("overlay_fill"));
    fill(overlay_fill_, YELLOW);
    overlay_fill_->setGeometry(0, 0, 0, 6);
    track_row->addWidget(overlay_track_);
    column->addLayout(track_row);
    column->addSpacing(8);
    overlay_pct_ = label(overlay_, QStringLiteral("0%"), TEXT_FAINT, ui_font(9));
    overlay_pct_->setObjectName(QStringLiteral("overlay_percent"));
    overlay_pct_->setAlignment(Qt::AlignHCenter);
    column->addWidget(overlay_pct_);
    column->addStretch();
    // A child added to a window that is already visible stays hidden until shown; raising it puts
    // it over the list and the bars.
    overlay_->show();
    overlay_->raise();
}

void ConverterWindow::_download_ffmpeg()
{
    // No files can be picked until _ffmpeg_done reports success.
    add_btn_->setEnabled(false);
    _build_overlay();
    // Set before the timer and the download start: _ffmpeg_done and _update_progress ignore calls
    // while it is false.
    setup_pending_ = true;

    const QPointer<ConverterWindow> self(this);
    // Reports come on the download thread; a report for a window that is gone is dropped.
    ffmpeg_manager::set_progress_callback([self](const QString &msg, int pct) {
        _post(self, [msg, pct](ConverterWindow *w) { w->_update_progress(msg, pct); });
    });
    // The wait is bounded here; the download itself goes on and completes the managed
    // ffmpeg for the next window.
    QTimer::singleShot(SETUP_WAIT_MS, this, [this] { _ffmpeg_done(QString()); });
    // No value stands for success and a string, even an empty one, for failure. The time-out above
    // passes an empty string, so its error box shows the heading without a reason.
    ffmpeg_manager::ensure_ffmpeg(
        [self](const QString &) { _post(self, [](ConverterWindow *w) { w->_ffmpeg_done(std::nullopt); }); },
        [self](const QString &error) { _post(self, [error](ConverterWindow *w) { w->_ffmpeg_done(error); }); });
}

void ConverterWindow::_update_progress(const QString &msg, int pct)
{
    // A report still on its way when the time-out struck is dropped here, as the overlay is being
    // removed.
    if (!setup_pending_ || !overlay_)
        return;
    overlay_msg_->setText(msg);
    // A negative percentage changes the words only and leaves bar and number as they were.
    if (pct >= 0) {
        overlay_pct_->setText(QStringLiteral("%1%").arg(pct));
        // Whole pixels of the track's present width: at 680 pixels, 33 percent gives 22440 / 100 =
        // 224. After a resize the bar fits the new width from the next report on.
        overlay_fill_->resize(std::max(0, overlay_track_->width() * pct / 100), overlay_track_->height());
    }
}

void ConverterWindow::_ffmpeg_done(const std::optional<QString> &error)
{
    if (!setup_pending_)
        return; // the time-out and the answer: whichever comes second
    // Cleared first, so that the later of the two answers finds nothing left to do.
    setup_pending_ = false;
    if (overlay_)
        overlay_->deleteLater();
    if (!error) {
        add_btn_->setEnabled(true);
        status_lbl_->setText(QString());
        return;
    }
    // A time-out comes here too. Closing the box ends the window, though the download may still
    // complete.
    box_ = new QMessageBox(QMessageBox::Critical, QStringLiteral("Error"),
                           QStringLiteral("ffmpeg download failed:\n") + *error, QMessageBox::Ok, this);
    box_->setAttribute(Qt::WA_DeleteOnClose);
    box_->setWindowModality(Qt::WindowModal);
    connect(box_, &QMessageBox::finished, this, &ConverterWindow::_destroy);
    box_->open();
}

// ---- closing ----------------------------------------------------------------------------

bool ConverterWindow::_work_running() const
{
    // False for an empty list, so a window without files closes for good.
    return std::any_of(rows_.begin(), rows_.end(), [](const FileRow *row) { return row->busy(); });
}

// Chooses between hiding and ending. The hidden window keeps its registry entry, which is how
// open_converter finds it again.
void ConverterWindow::closeEvent(QCloseEvent *event)
{
    if (_work_running()) {
        // The work goes on; the window comes back through the next visit of its tool page.
        event->ignore();
        hide();
        return;
    }
    event->accept();
    _destroy();
}

// Ends the window in a fixed order. The registry entry goes first, so that a request arriving
// before the deferred deletion builds a new window instead of raising this one. The deletion is
// deferred because callers are still on the stack: closeEvent, or a slot of a message box that is
// a child of this window.
void ConverterWindow::_destroy()
{
    _unregister(accept_type_, this);
    hide();
    deleteLater();
}

void ConverterWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The overlay is in no layout, so nothing else would make it follow the window's size.
    if (overlay_)
        overlay_->setGeometry(rect());
}

// ---- the list ---------------------------------------------------------------------------

void ConverterWindow::_pick_files()
{
    // The dialog opens without blocking, so jobs go on reporting to their rows meanwhile; the
    // picked paths arrive in the slot below.
    dialog_ = new QFileDialog(this, QStringLiteral("Select files"), dialog_folder(accept_type_));
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    dialog_->setFileMode(QFileDialog::ExistingFiles);
    dialog_->setNameFilter(dialog_filter(accept_type_));
    dialog_->setWindowModality(Qt::WindowModal);
    connect(dialog_, &QFileDialog::filesSelected, this, [this](const QStringList &paths) {
        // Remembered per type and beyond this window's life, until the program ends. The first
        // path speaks for the whole selection: "clips/one.mp4" stores the absolute path of
        // "clips".
        if (!paths.isEmpty())
            _last_folders.insert(accept_type_, QFileInfo(paths.first()).absolutePath());
        _add_files(paths);
    });
    // Back to the window with the keyboard, also where no window manager hands it back.
    connect(dialog_, &QDialog::finished, this, [this] { activateWindow(); });
    dialog_->open();
}

void ConverterWindow::_add_files(const QStringList &paths)
{
    for (const QString &path : paths)
        _add_file(path);
    // Once for the whole batch rather than after each row.
    _update_status();
}

// Does not look for duplicates: a path added twice gets two rows.
void ConverterWindow::_add_file(const QString &path)
{
    // A compress row has its controls instead of format buttons.
    const QStringList formats = accept_type_ == QLatin1String("compress") ? QStringList() : FORMATS.value(accept_type_);
    auto *row = new FileRow(path, formats, this, list_frame_);
    connect(row, &FileRow::changed, this, &ConverterWindow::_update_status);
    connect(row, &FileRow::saved, this, &ConverterWindow::_announce_file);
    // Holding the bare `row` is sound because it is also the sender: the connection goes when the
    // row is deleted.
    connect(row, &FileRow::ended, this, [this, row](bool ok) { _announce_end(row->file_name(), ok); });
    connect(row, &FileRow::menu_asked, this, &ConverterWindow::_folder_menu);
    list_frame_->layout()->addWidget(row);
    // rows_ only refers to the row; list_frame_ is its parent and deletes it. A row deleted
    // earlier must leave rows_ first, as in _clear_done.
    rows_.append(row);
    row->show(); // at once, with its controls, rather than on the next turn of the loop
    _update_tab_order();
}

// Removes every row that is not busy, including those whose work was never started.
void ConverterWindow::_clear_done()
{
    // Walks a copy, as removeOne changes rows_ during the loop.
    for (FileRow *row : QList<FileRow *>(rows_)) {
        if (row->busy())
            continue;
        rows_.removeOne(row);
        delete row; // not running, so no job of it is left to tell it anything
    }
    _update_status();
}

void ConverterWindow::_update_status()
{
    // Counts formats, not files, as one row can have several buttons. Two rows with three finished
    // formats between them read "2 file(s) · 3 conversion(s) done"; while one more converts, "1
    // converting" stands alone.
    int converting = 0, done = 0;
    for (const FileRow *row : rows_) {
        converting += row->count(ButtonState::converting);
        done += row->count(ButtonState::done);
    }
    if (converting > 0)
        status_lbl_->setText(QStringLiteral("%1 converting").arg(converting));
    else if (!rows_.isEmpty())
        status_lbl_->setText(QStringLiteral("%1 file(s) \u00b7 %2 conversion(s) done").arg(rows_.size()).arg(done));
    else
        status_lbl_->setText(QString());
}

void ConverterWindow::_folder_menu(const QString &output, const QPoint &global)
{
    // At most one folder menu is open: an earlier one is closed before its pointer is overwritten.
    if (menu_)
        menu_->close();
    menu_ = new QMenu(this);
    menu_->setAttribute(Qt::WA_DeleteOnClose);
    // Takes a copy of the path, since the action is triggered after this function has returned.
    menu_->addAction(QStringLiteral("Show in folder"), this, [output] {
        // The system's file manager on the folder the file was saved in.
        const QString folder = QDir::toNativeSeparators(QFileInfo(output).absolutePath());
        // A failure is only traced; the user gets no message.
        if (!platform::open_folder(folder.toStdString()))
            core::trace(QStringLiteral("[CONVERT] cannot open the folder ") + folder);
    });
    // popup() returns at once, unlike exec(), so the row that asked is not held up while the menu
    // is open.
    menu_->popup(global);
}

} // namespace converter_window
