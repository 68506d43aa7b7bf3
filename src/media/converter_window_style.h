// The converter windows' colours, fonts and small widget makers.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPushButton>

namespace converter_window::style {

inline const QColor BLACK{0x00, 0x00, 0x00};
inline const QColor BG{0x0a, 0x0a, 0x0a};
inline const QColor SURFACE{0x11, 0x11, 0x11};
inline const QColor ROW{0x14, 0x14, 0x14};
inline const QColor YELLOW{0xFF, 0xE0, 0x00};
inline const QColor GREEN{0x4C, 0xAF, 0x50};
inline const QColor RED{0xf4, 0x43, 0x36};

inline QFont ui_font(int points, bool bold = false)
{
    QFont font(QStringLiteral("Segoe UI"), points, bold ? QFont::Bold : QFont::Normal);
    return font;
}

// A plain ground colour, without a style sheet that would reach the children.
inline void fill(QWidget *widget, const QColor &color)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, color);
    widget->setPalette(pal);
    widget->setAutoFillBackground(true);
}

inline void set_text_color(QLabel *label, const QColor &color)
{
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
}

inline QLabel *label(QWidget *parent, const QString &text, const QColor &color, const QFont &font)
{
    auto *l = new QLabel(text, parent);
    l->setFont(font);
    set_text_color(l, color);
    return l;
}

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
