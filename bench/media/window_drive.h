// Driving a converter window in the benchmarks as a user would, without QTest: files
// dropped on it, format buttons pressed through their accessible action.
#pragma once

#include "media/converter_window.h"
#include "media/file_row.h"
#include "media/format_canvas.h"

#include <QAccessible>
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace bench {

// Drops `paths` on the window and returns their new rows.
inline QList<converter_window::FileRow *> drop_files(converter_window::ConverterWindow *win, const QStringList &paths)
{
    const auto rows = [win] { return win->findChildren<converter_window::FileRow *>(); };
    const int before = rows().size();
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    QMimeData data;
    data.setUrls(urls);
    // Through the events a drag delivers: the window takes a drop only over it.
    const QPoint at = win->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(win, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(win, &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(win, &drop);
    return rows().mid(before);
}

// Presses the row's button of `fmt`, as a screen reader does.
inline void press(converter_window::FileRow *row, const QString &fmt)
{
    auto *canvas = row->findChild<converter_window::FormatCanvas *>(QStringLiteral("format_") + fmt);
    QAccessibleInterface *button = canvas ? QAccessible::queryAccessibleInterface(canvas) : nullptr;
    if (button && button->actionInterface())
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

} // namespace bench
