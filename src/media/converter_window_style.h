// The converter windows' own colours and small widget makers; the brand colours, fonts
// and header they share with the other windows come from window_look.
#pragma once

#include "gui_style/window_look.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPushButton>

namespace converter_window::style {

using namespace window_look;

inline const QColor ROW{0x14, 0x14, 0x14};         // a file's row
inline const QColor GREEN{0x4C, 0xAF, 0x50};       // done
inline const QColor NAME_TEXT{0xcc, 0xcc, 0xcc};   // a file's name
inline const QColor DETAIL_TEXT{0x44, 0x44, 0x44}; // a file's size and duration

inline QString flat_style(const QColor &bg, const QColor &fg, int pad_x, int pad_y)
{
    return QStringLiteral("QPushButton { background: %1; color: %2; border: none; padding: %3px %4px; }"
                          "QPushButton:disabled { color: #555; }")
        .arg(bg.name(), fg.name())
        .arg(pad_y)
        .arg(pad_x);
}

// A flat button with inner spacing `pad_x` x `pad_y` and a hand cursor.
inline QPushButton *flat_button(QWidget *parent, const QString &text, const QColor &bg, const QColor &fg,
                                const QFont &font, int pad_x, int pad_y)
{
    auto *b = new QPushButton(text, parent);
    b->setFont(font);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(flat_style(bg, fg, pad_x, pad_y));
    return b;
}

} // namespace converter_window::style
