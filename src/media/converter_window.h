// Native converter windows, one per accept type. Files are added to a list and converted
// into the formats of the type with one drawn button per format, or, for "compress",
// re-encoded smaller. Every window is a widget on the GUI thread; its rows (FileRow) hold
// the buttons and their jobs, objects there (conversion_job::Job) whose work runs on the
// queue's threads.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QFileDialog;
class QLabel;
class QMenu;
class QMessageBox;
class QPushButton;
class QUrl;

namespace converter_window {

class FileRow;

// ---- tables -----------------------------------------------------------------------------

struct FileFilter {
    QString label;
    QString patterns; // space-separated
};

extern const QMap<QString, QStringList> FORMATS;
extern const QMap<QString, QList<FileFilter>> FILTERS;
extern const QMap<QString, QString> TITLES;
extern const QMap<QString, QString> SUBTITLES;

// The file dialog's filter string for a type: "Video Files (*.mp4 ...);;All Files (*.*)".
QString dialog_filter(const QString &type);

// ---- the window -------------------------------------------------------------------------

// Its controls carry object names for tests and tools: "add_files", "clear_done",
// "status", "file_list"; each row is a FileRow named "file_row"; while ffmpeg is
// downloaded, "overlay" with "overlay_message", "overlay_percent" and "overlay_fill".
class ConverterWindow : public QWidget {
    Q_OBJECT
public:
    explicit ConverterWindow(const QString &type);
    ~ConverterWindow() override;

    QString accept_type() const { return accept_type_; }

    // The box or dialog the window has open, for tests to answer; null when none. A box
    // that was answered stays among the children until deleted, so a search would find it.
    QMessageBox *open_box() const;
    QFileDialog *open_dialog() const;
    // The context menu a done button has open; null when none.
    QMenu *open_menu() const;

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

    // first-time setup
    void _check_ffmpeg();
    void _build_overlay();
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
    bool _accepts(const QString &file_name) const;
    void _add_file(const QString &path);
    void _clear_done();
    void _update_status();
    // The "Show in folder" menu of a done button.
    void _folder_menu(const QString &output, const QPoint &global);

    bool _work_running() const;
    bool _taking_files() const;
    // Tab walks the rows top to bottom, then the bottom bar's buttons.
    void _update_tab_order();
    // A job of this window ended: told through the end notice when the window is out of
    // sight or not active.
    void _announce_end(const QString &file_name, bool ok);
    // A job saved `output`: told through events().
    static void _announce_file(const QString &output);
    void _destroy();

    // Runs `work` on the GUI thread with the window, unless the window is gone by then.
    static void _post(const QPointer<ConverterWindow> &win, std::function<void(ConverterWindow *)> work);

    const QString accept_type_;
    QList<FileRow *> rows_;
    QPushButton *add_btn_ = nullptr;
    QPushButton *clear_btn_ = nullptr;
    QLabel *status_lbl_ = nullptr;
    QWidget *list_frame_ = nullptr;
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
