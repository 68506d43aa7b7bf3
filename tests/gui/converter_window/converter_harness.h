// Driving converter windows as a user would: open them, answer the file dialog, click the
// drawn buttons. Everything waits on the real event loop; nothing nests one.
#pragma once

#include "core/paths.h"
#include "media/compress_row.h"
#include "media/converter_window.h"
#include "media/ffmpeg_job.h"
#include "media/ffmpeg_manager.h"
#include "media/file_row.h"
#include "media/format_canvas.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

namespace converter_harness {

using namespace converter_window;

// Debian's ffmpeg in the managed place, so windows skip the first-time setup.
inline void install_managed_ffmpeg()
{
    QDir().mkpath(core::ffmpeg_dir());
    QFile::remove(ffmpeg_manager::get_path());
    ASSERT_TRUE(QFile::copy("/usr/bin/ffmpeg", ffmpeg_manager::get_path()));
}

inline ConverterWindow *open(const QString &type)
{
    open_converter(type);
    EXPECT_TRUE(testenv::wait_until([&] { return _instance(type) != nullptr; })) << type.toStdString();
    return _instance(type);
}

// A widget by its object name, as a tool outside the window finds it; null when none.
template <class Widget = QWidget> Widget *named(const QObject *in, const char *name)
{
    return in->findChild<Widget *>(QString::fromLatin1(name));
}

inline QPushButton *add_files(const ConverterWindow *win)
{
    return named<QPushButton>(win, "add_files");
}
inline QPushButton *clear_done(const ConverterWindow *win)
{
    return named<QPushButton>(win, "clear_done");
}
inline QLabel *status(const ConverterWindow *win)
{
    return named<QLabel>(win, "status");
}

// The window's file rows, top to bottom.
inline QList<FileRow *> rows(const ConverterWindow *win)
{
    return named<QWidget>(win, "file_list")->findChildren<FileRow *>(QString(), Qt::FindDirectChildrenOnly);
}

// A row's format buttons, left to right, and the one of a format.
inline QList<FormatCanvas *> buttons(const FileRow *row)
{
    return row->findChildren<FormatCanvas *>();
}
inline FormatCanvas *button(const FileRow *row, const QString &fmt)
{
    return row->findChild<FormatCanvas *>(QStringLiteral("format_") + fmt);
}

// A compress row's controls by their names.
struct CompressControls {
    CompressRow *row;
    QPushButton *automatic, *manual, *go;
    QWidget *manual_group;
    QSlider *crf;
    PresetMenu *preset;
    QWidget *progress_area;
    BarCanvas *bar;
    QLabel *text;
};
inline CompressControls controls(const FileRow *row)
{
    return {row->findChild<CompressRow *>(),    named<QPushButton>(row, "automatic"), named<QPushButton>(row, "manual"),
            named<QPushButton>(row, "go"),      named<QWidget>(row, "manual_group"),  named<QSlider>(row, "crf"),
            named<PresetMenu>(row, "preset"),   named<QWidget>(row, "progress_area"), named<BarCanvas>(row, "progress"),
            named<QLabel>(row, "progress_text")};
}

// Picks `paths` (all in one folder) through the window's own file dialog.
inline QList<FileRow *> add_through_dialog(ConverterWindow *win, const QStringList &paths)
{
    const int before = rows(win).size();
    add_files(win)->click();
    EXPECT_TRUE(testenv::wait_until([&] { return win->open_dialog() != nullptr; }));
    QFileDialog *dialog = win->open_dialog();
    if (!dialog)
        return {};
    EXPECT_EQ(dialog->windowTitle(), "Select files");
    dialog->setDirectory(QFileInfo(paths.first()).absolutePath());
    QStringList quoted;
    for (const QString &p : paths)
        quoted << '"' + QFileInfo(p).fileName() + '"';
    dialog->selectFile(paths.size() == 1 ? QFileInfo(paths.first()).fileName() : quoted.join(' '));
    static_cast<QDialog *>(dialog)->accept(); // QFileDialog's own accept() is protected
    EXPECT_TRUE(testenv::wait_until([&] { return rows(win).size() == before + paths.size(); })) << rows(win).size();
    return rows(win).mid(before);
}

inline void click(FormatCanvas *canvas)
{
    ASSERT_NE(canvas, nullptr);
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(BTN_W / 2, BTN_H / 2));
}

// Adds `path` through the dialog and clicks its `fmt` button, which turns to converting at
// once; null when the row did not come.
inline FileRow *add_and_click(ConverterWindow *win, const QString &path, const QString &fmt)
{
    FileRow *row = add_through_dialog(win, {path}).value(0);
    EXPECT_NE(row, nullptr) << path.toStdString();
    if (!row)
        return nullptr;
    click(button(row, fmt));
    EXPECT_EQ(row->state(fmt), ButtonState::converting) << fmt.toStdString();
    return row;
}

// As add_and_click, and then waits until ffmpeg reports progress: the job runs, beyond the
// queue and the duration probe. Null when it never did.
inline FileRow *converting_with_progress(ConverterWindow *win, const QString &path, const QString &fmt)
{
    FileRow *row = add_and_click(win, path, fmt);
    const bool progress = row && testenv::wait_until([&] { return row->percent(fmt) > 0; }, std::chrono::seconds(60));
    EXPECT_TRUE(progress) << fmt.toStdString();
    return progress ? row : nullptr;
}

inline QStringList files_in(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Closes every converter window and waits for the jobs, so that nothing a case started
// outlives it.
inline void close_all()
{
    for (const char *type : {"video", "audio", "photo", "compress"})
        delete _instance(type);
    EXPECT_TRUE(ffmpeg_job::wait_for_jobs(120000));
    QCoreApplication::processEvents();
}

} // namespace converter_harness
