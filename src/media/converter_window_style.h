// The converter windows' own colours and small widget makers; the brand colours, fonts
// and header they share with the other windows come from window_look.
#pragma once

#include "gui_style/window_look.h"

#include <QColor>
#include <QFocusEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

namespace converter_window::style {

using namespace window_look;

// The keyboard focus, drawn on top of whatever a control shows so that none of its looks
// changes: a yellow line along its edge with a black one inside it, which shows on the
// yellow buttons as on the dark ones.
inline void draw_focus_ring(QWidget *widget)
{
    QPainter p(widget);
    const QRect r = widget->rect();
    p.setPen(YELLOW);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.setPen(BLACK);
    p.drawRect(r.adjusted(1, 1, -2, -2));
}

// A control that draws the focus ring over its own painting while it has the focus from
// the keyboard. Focus that a mouse click gave draws nothing, so the looks stay as they are
// while the mouse is used.
template <class Control> class Focusable : public Control {
public:
    using Control::Control;

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        // Coming back with its window or from a popup keeps the way the focus came.
        if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
            keyboard_focus_ = event->reason() != Qt::MouseFocusReason;
        Control::focusInEvent(event);
    }
    void paintEvent(QPaintEvent *event) override
    {
        Control::paintEvent(event);
        if (this->hasFocus() && keyboard_focus_)
            draw_focus_ring(this);
    }

private:
    bool keyboard_focus_ = true;
};

// Space clicks a push button; Return does here too, as on the format buttons.
class FlatButton : public Focusable<QPushButton> {
public:
    using Focusable<QPushButton>::Focusable;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && isEnabled()) {
            click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

// A flat button with inner spacing `pad_x` x `pad_y` and a hand cursor.
inline QPushButton *flat_button(QWidget *parent, const QString &text, const QColor &bg, const QColor &fg,
                                const QFont &font, int pad_x, int pad_y)
{
    auto *b = new FlatButton(text, parent);
    b->setFont(font);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::TabFocus);
    b->setStyleSheet(flat_button_style(fg, bg, pad_x, pad_y, TEXT_FAINT));
    return b;
}

// A label that never grows its row: a text wider than the label is drawn elided in the
// middle ("long na…me.mp4"); text() keeps it whole.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
        style()->drawItemText(&p, area, static_cast<int>(alignment()), palette(), isEnabled(), shown, foregroundRole());
    }
};

} // namespace converter_window::style
