// The look the launcher's native windows share: the brand colours, the UI font, the black
// header bar with the VORLAN5 logo and the bottom bar. The crash report, update and
// converter windows take them from here; a colour only one window uses stays there.
#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QString>

class QHBoxLayout;
class QLabel;
class QWidget;

namespace window_look {

// Grounds
inline const QColor BLACK{0x00, 0x00, 0x00};        // header bars
inline const QColor BG{0x0a, 0x0a, 0x0a};           // window ground
inline const QColor SURFACE{0x11, 0x11, 0x11};      // bottom bars, the crash report's ground
inline const QColor TRACK{0x1a, 0x1a, 0x1a};        // progress tracks, quiet buttons
inline const QColor QUIET_BUTTON{0x1e, 0x1e, 0x1e}; // the second button of a bottom bar

// Texts and marks
inline const QColor WHITE{0xff, 0xff, 0xff};
inline const QColor YELLOW{0xFF, 0xE0, 0x00}; // the brand's accent
inline const QColor RED{0xf4, 0x43, 0x36};    // failure
inline const QColor TEXT{0x88, 0x88, 0x88};   // messages
inline const QColor TEXT_DIM{0x66, 0x66, 0x66};
inline const QColor TEXT_FAINT{0x55, 0x55, 0x55};

// Segoe UI at a point size.
QFont ui_font(int points, bool bold = false);

// A plain ground colour, without a style sheet that would reach the children.
void fill(QWidget *widget, const QColor &color);

// Text colour on a transparent ground.
void set_text_color(QLabel *label, const QColor &color);
QLabel *label(QWidget *parent, const QString &text, const QColor &color, const QFont &font);

// A full-width bar of one ground colour, `height` px high whatever it holds, with its
// widgets in one row; the caller ends the row with a stretch where it needs one.
class Bar {
public:
    Bar(QWidget *parent, const QColor &ground, int height, const QMargins &margins, int spacing);
    QWidget *bar() const { return bar_; }
    QHBoxLayout *row() const { return row_; }

private:
    QWidget *bar_;
    QHBoxLayout *row_;
};

// The black bar across the top of a window; its row starts `left` px in.
Bar header(QWidget *parent, int height, int left);

// "VORLAN" in white directly followed by "5" in yellow, bold, at `points`, in the header.
void add_logo(const Bar &header, int points, bool centre_vertically);

// The #111 bar along the bottom of a window: its buttons sit 12 px in from either end and
// 8 px from its top and bottom.
Bar bottom_bar(QWidget *parent, int height, int spacing);

} // namespace window_look
