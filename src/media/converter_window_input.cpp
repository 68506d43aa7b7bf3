// The converter windows' keyboard and drop handling, and how a job's end is told.
#include "media/converter_window.h"

#include "core/trace.h"
#include "media/file_row.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

namespace converter_window {

namespace {

// Empty until set_end_notice is called; _announce_end then falls back to the taskbar alert.
EndNotice _end_notice; // GUI thread only

bool _is_compress(const QString &type)
{
    return type == QLatin1String("compress");
}

} // namespace

void set_end_notice(EndNotice notice)
{
    _end_notice = std::move(notice);
}

// One object for all converter windows, created on the first call, so a listener can connect
// before a window exists.
Events &events()
{
    static Events the_events;
    return the_events;
}

// The size is read from disk here, so the file must already be in its final place.
void ConverterWindow::_announce_file(const QString &output)
{
    const QFileInfo file(output);
    emit events().file_saved(file.fileName(), file.size(), QDir::toNativeSeparators(file.absoluteFilePath()));
}

void ConverterWindow::_update_tab_order()
{
    QList<QWidget *> chain;
    for (const FileRow *row : rows_)
        chain << row->tab_chain();
    chain << add_btn_ << clear_btn_;
    // A row may hand out null for a control it does not have. With nulls gone, each remaining
    // widget is linked to its real neighbour.
    chain.removeAll(nullptr);
    // Linked front to back, because each call places the second widget directly after the first.
    for (int i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

void ConverterWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Open)) {
        if (add_btn_->isEnabled() && !dialog_)
            _pick_files();
        // The shortcut is used up even when no files can be picked now, so it does not travel on
        // to a parent.
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close(); // as the close box does
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ConverterWindow::_taking_files() const
{
    // Not while first-time setup asks or downloads.
    return add_btn_->isEnabled() && !setup_pending_ && !box_;
}

// Only the first filter of the window's type decides. Its patterns are separated by spaces, so
// "*.mp4 *.mkv" becomes two, and QDir::match ignores case: "CLIP.MP4" passes.
bool ConverterWindow::_accepts(const QString &file_name) const
{
    const QList<FileFilter> filters = FILTERS.value(accept_type_);
    if (filters.isEmpty())
        return true; // a type without filters takes every file, as its dialog does
    return QDir::match(filters.first().patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts), file_name);
}

// Returns how many files were handed to _add_files, 0 when none qualified. Anything left out is
// gathered into a single trace line.
int ConverterWindow::_add_dropped(const QList<QUrl> &urls)
{
    if (!_taking_files())
        return 0; // first-time setup runs
    QStringList take, skipped;
    const auto consider = [&](const QFileInfo &file) {
        // isFile() also turns away paths that no longer exist.
        if (file.isFile() && _accepts(file.fileName()))
            take << file.absoluteFilePath();
        else
            skipped << file.fileName();
    };
    for (const QUrl &url : urls) {
        if (!url.isLocalFile()) {
            skipped << url.toDisplayString();
            continue;
        }
        const QFileInfo dropped(url.toLocalFile());
        if (dropped.isDir()) {
            // Its own files, by name; its subfolders are left alone.
            for (const QFileInfo &file : QDir(dropped.absoluteFilePath()).entryInfoList(QDir::Files, QDir::Name))
                consider(file);
        } else {
            consider(dropped);
        }
    }
    if (!skipped.isEmpty())
        core::trace(QStringLiteral("[FILEPICK] dropped, not taken: %1").arg(skipped.join(QStringLiteral(", "))));
    if (!take.isEmpty())
        _add_files(take);
    return take.size();
}

void ConverterWindow::dragEnterEvent(QDragEnterEvent *event)
{
    // Files are taken whenever they could be picked: not during first-time setup.
    if (event->mimeData()->hasUrls() && _taking_files())
        event->acceptProposedAction();
    else
        event->ignore();
}

// Asked again on each move, because first-time setup can begin or end while the drag hovers over
// the window.
void ConverterWindow::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData()->hasUrls() && _taking_files())
        event->acceptProposedAction();
    else
        event->ignore();
}

void ConverterWindow::dropEvent(QDropEvent *event)
{
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    _add_dropped(event->mimeData()->urls());
    event->acceptProposedAction();
}

void ConverterWindow::_announce_end(const QString &file_name, bool ok)
{
    // Someone looking at the window sees the button change; anyone else is told.
    if (isVisible() && !isMinimized() && isActiveWindow())
        return;
    const QString verb = !ok                          ? QStringLiteral("failed")
                         : _is_compress(accept_type_) ? QStringLiteral("compressed")
                                                      : QStringLiteral("converted");
    // Both values go in with one arg() call, so a file name that itself contains "%2" is left as
    // it is.
    const QString text = QStringLiteral("%1 %2").arg(file_name, verb);
    // A notice that returns true has told the user itself. False, or no notice set, leads to the
    // alert.
    if (_end_notice && _end_notice(accept_type_, text))
        return;
    QApplication::alert(this);
}

} // namespace converter_window
