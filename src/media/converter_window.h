// Native converter windows, one per accept type. Files are added to a list and converted
// into the formats of the type with one drawn button per format, or, for "compress",
// re-encoded smaller. Every window is a widget on the GUI thread; its jobs are objects
// there (conversion_job::Job) whose work runs on the queue's threads.
#pragma once

#include "media/conversion_job.h"
#include "media/converter_window_style.h"
#include "media/ffmpeg_job.h"
#include "media/job_queue.h"

#include <QColor>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace converter_window {

// ---- tables -----------------------------------------------------------------------------

struct FileFilter {
    QString label;
    QString patterns; // space-separated
};

extern const QMap<QString, QStringList> FORMATS;
extern const QMap<QString, QList<FileFilter>> FILTERS;
extern const QMap<QString, QString> TITLES;
extern const QMap<QString, QString> SUBTITLES;
constexpr int BTN_W = 54;
constexpr int BTN_H = 24;

// The file dialog's filter string for a type: "Video Files (*.mp4 ...);;All Files (*.*)".
QString dialog_filter(const QString &type);

// ---- format buttons ---------------------------------------------------------------------

enum class ButtonState { ready, converting, done, failed };

// What a format button shows: the base rectangle, then a block from the left edge or a
// cover over the whole button, then the centred label.
struct ButtonLook {
    QColor base_fill = window_look::TRACK;
    QColor base_outline = window_look::EDGE;
    int block_width = 0; // 0: no block
    QColor block_color;
    std::optional<QColor> cover;
    QString label;
    QColor label_color;
    bool bold = false;

    bool operator==(const ButtonLook &o) const;
};

ButtonLook button_look(ButtonState state, const QString &fmt, int pct);
// The look while the pointer is over the button (or has just left it); nothing for the
// states that do not react.
std::optional<ButtonLook> hover_look(ButtonState state, const QString &fmt, int pct, bool hovering);

// A format button: a BTN_W x BTN_H canvas that draws its look. Tab reaches it, Space and
// Return press it; to assistive tools it is a push button named by its format, its state
// in words as its description.
class FormatCanvas : public QWidget {
    Q_OBJECT
public:
    explicit FormatCanvas(QWidget *parent = nullptr);
    void set_look(const ButtonLook &look);
    const ButtonLook &look() const { return look_; }

    std::function<void()> on_press;
    std::function<void(bool hovering)> on_hover;
    // The context menu at `at` (canvas coordinates), from a right-click or the menu key.
    std::function<void(const QPoint &at)> on_menu;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    ButtonLook look_;
};

// The compress row's 4-pixel progress bar: a track with one bar from its left edge.
class BarCanvas : public QWidget {
    Q_OBJECT
public:
    explicit BarCanvas(QWidget *parent = nullptr);
    void set_bar(int width, const QColor &color);
    int bar_width() const { return bar_width_; }
    // The bar's share of the track, 0 to 100: its value to assistive tools.
    int percent() const;
    QColor bar_color() const { return bar_color_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int bar_width_ = 0;
    QColor bar_color_ = window_look::YELLOW;
};

// The compress row's preset menu. To assistive tools it is a combo box named "Preset" with
// the preset as its value; Qt's own names a combo box by its value on Linux.
class PresetMenu : public style::Focusable<QComboBox> {
    Q_OBJECT
public:
    using style::Focusable<QComboBox>::Focusable;
};

// ---- file entries -----------------------------------------------------------------------

// One added file, GUI thread only: its row's widgets and its buttons' state, which
// changes only in the slots of the jobs' signals.
struct FileEntry {
    QString path;
    QString name;
    qint64 size = 0;
    QPointer<QFrame> row;
    QPointer<QLabel> detail;
    QMap<QString, QPointer<FormatCanvas>> canvases;

    QMap<QString, ButtonState> btn_states;
    QMap<QString, int> btn_pct;
    // The job of a converting button; one that has not started yet waits in the queue.
    QMap<QString, QPointer<conversion_job::Job>> btn_jobs;
    // Why a failed button failed: ffmpeg's last error line.
    QMap<QString, QString> btn_error;
    // The file a done button made.
    QMap<QString, QString> btn_output;

    // compress mode, GUI thread only
    QString mode_var = QStringLiteral("auto");
    int crf_var = 18;
    QString preset_var = QStringLiteral("slow");
    QPointer<QPushButton> auto_btn, manual_btn, go_btn;
    QPointer<QWidget> manual_group;
    QPointer<QSlider> crf_slider;
    QPointer<PresetMenu> preset_menu;
    QPointer<QWidget> prog_frame;
    QPointer<BarCanvas> prog_canvas;
    QPointer<QLabel> prog_lbl;
    std::optional<bool> compressing;
};
using Entry = std::shared_ptr<FileEntry>;

// ---- the window -------------------------------------------------------------------------

class ConverterWindow : public QWidget {
    Q_OBJECT
public:
    explicit ConverterWindow(const QString &type);
    ~ConverterWindow() override;

    const QString accept_type;
    QList<Entry> files;
    QPushButton *add_btn = nullptr;
    QPushButton *clear_btn = nullptr;
    QLabel *status_lbl = nullptr;
    QWidget *list_frame = nullptr;

    // first-time setup
    void _check_ffmpeg();
    void _download_ffmpeg();
    void _update_progress(const QString &msg, int pct);
    // `error`: nothing on success; the failure's message, empty after a time-out.
    void _ffmpeg_done(const std::optional<QString> &error);

    // the list
    void _pick_files();
    void _add_files(const QStringList &paths);
    // Dropped files and folders (a folder's own files, not its subfolders), in the order
    // dropped; only names the type's own filter accepts are added, the rest skipped with one
    // trace line. Nothing while first-time setup runs. Returns how many were added.
    int _add_dropped(const QList<QUrl> &urls);
    // Whether the type's own filter (not "All Files") takes the file name.
    bool accepts(const QString &file_name) const;
    Entry _add_file(const QString &path);
    void _clear_done();
    void _update_status();

    // format buttons (converter_window_buttons.cpp)
    void _draw_btn(const Entry &entry, const QString &fmt, std::optional<int> pct = std::nullopt);
    void _btn_hover(const Entry &entry, const QString &fmt, FormatCanvas *canvas, bool hovering);
    void _on_btn_click(const Entry &entry, const QString &fmt);
    void _mark_done(const Entry &entry, const QString &fmt, const QString &output);
    // The "Show in folder" menu of a done button.
    void _btn_menu(const Entry &entry, const QString &fmt, const QPoint &at);
    ButtonState state_of(const Entry &entry, const QString &fmt) const;
    int pct_of(const Entry &entry, const QString &fmt) const;

    // compress mode (converter_window_compress.cpp)
    void _add_compress_row(const Entry &entry, QFrame *row, QWidget *btn_row);
    void set_mode(const Entry &entry, const QString &m);
    void _start_compress(const Entry &entry);

    // The box or dialog the window has open, for tests to answer; null when none.
    QMessageBox *open_box() const { return box_; }
    QFileDialog *open_dialog() const { return dialog_; }
    // The download overlay's widgets; null when it is not shown.
    QWidget *overlay() const { return overlay_; }
    QLabel *overlay_message() const { return overlay_msg_; }
    QLabel *overlay_percent() const { return overlay_pct_; }
    QWidget *overlay_fill() const { return overlay_fill_; }
    // The context menu a done button has open; null when none.
    QMenu *open_menu() const { return menu_; }

    // The folder the file dialog opens in: the last one files were picked from, at first the
    // user's Videos, Music or Pictures folder for the type.
    static QString dialog_folder(const QString &type);

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void _build_ui();
    void _build_overlay();
    bool _work_running() const;
    bool _taking_files() const;
    // Tab walks the rows top to bottom, then the bottom bar's buttons.
    void _update_tab_order();
    // A job of this window ended: told through the end notice when the window is out of
    // sight or not active.
    void _announce_end(const Entry &entry, bool ok);
    // A job saved `output`: told through events().
    static void _announce_file(const QString &output);
    void _destroy();
    void _compress_progress(const Entry &entry, int pct);
    void _compress_finished(const Entry &entry, const QString &text, const QColor &color, bool done,
                            const QString &output);

    // Makes the downloads and Temp folders and takes a free "{stem}{suffix}" in Temp.
    static QString _claim_scratch(const QString &stem, const QString &suffix);
    // The work of a format button's job: ffmpeg from `input` into Temp, then into the
    // downloads folder.
    static conversion_job::Job::Work _conversion(const QString &input, const QString &fmt);
    void _conversion_ended(const Entry &entry, const QString &fmt);
    // The work of a compress row's job: a smaller copy into Temp, then into the downloads
    // folder; nothing when it came out no smaller.
    static conversion_job::Job::Work _compression(const QString &input, int crf, const QString &preset);
    // Runs `work` on the GUI thread with the window, unless the window is gone by then.
    static void post(const QPointer<ConverterWindow> &win, std::function<void(ConverterWindow *)> work);

    bool setup_pending_ = false;
    QPointer<QMessageBox> box_;
    QPointer<QFileDialog> dialog_;
    QPointer<QMenu> menu_;
    QPointer<QWidget> overlay_;
    QPointer<QLabel> overlay_msg_, overlay_pct_;
    QPointer<QWidget> overlay_track_, overlay_fill_;
};

// Opens the converter window of the accept type, or brings the open one back to the
// front. Callable from any thread; the work happens on the GUI thread.
void open_converter(const QString &type);

// How a job's end is told while its window is hidden, minimised or not active: the shell
// sets it (the tray shows `text`, "clip.mp4 converted"; a click on it calls
// open_converter(type)). It answers whether the user was told; without a notice, or when
// it was not told, the window's taskbar entry is flagged instead. GUI thread.
using EndNotice = std::function<bool(const QString &type, const QString &text)>;
void set_end_notice(EndNotice notice);

// The converter windows' news for the rest of the program: one object for all of them, as
// a window is made only when first asked for. Lives on the GUI thread; emits there.
class Events : public QObject {
    Q_OBJECT
signals:
    // A window saved a file: its name, its size in bytes, its native path.
    void file_saved(const QString &name, qint64 size, const QString &path);
};
Events &events();

// The registered window of a type, or null. GUI thread.
ConverterWindow *_instance(const QString &type);

} // namespace converter_window
