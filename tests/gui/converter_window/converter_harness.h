// Driving converter windows as a user would: open them, answer the file dialog, click the
// drawn buttons. Everything waits on the real event loop; nothing nests one.
#pragma once

#include "core/paths.h"
#include "media/converter_window.h"
#include "media/ffmpeg_job.h"
#include "media/ffmpeg_manager.h"
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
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

// Picks `paths` (all in one folder) through the window's own file dialog.
inline QList<Entry> add_through_dialog(ConverterWindow *win, const QStringList &paths)
{
    const int before = win->files.size();
    win->add_btn->click();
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
    EXPECT_TRUE(testenv::wait_until([&] { return win->files.size() == before + paths.size(); })) << win->files.size();
    return win->files.mid(before);
}

inline void click(FormatCanvas *canvas)
{
    ASSERT_NE(canvas, nullptr);
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(BTN_W / 2, BTN_H / 2));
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
