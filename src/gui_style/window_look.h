// The look the launcher's native windows share: the palette, the UI font, the black header
// bar with the VORLAN5 logo, the bottom bar and the flat buttons. The crash report, update
// and converter windows take their colours from here, by name.
#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QString>

class QHBoxLayout;
class QLabel;
class QWidget;

namespace window_look {

// Grounds, darkest first
inline const QColor BLACK{0x00, 0x00, 0x00};        // header bars, text on yellow
inline const QColor BG{0x0a, 0x0a, 0x0a};           // window ground
inline const QColor SURFACE{0x11, 0x11, 0x11};      // bottom bars, the crash report's ground, lists
inline const QColor ROW{0x14, 0x14, 0x14};          // a row on the window ground
inline const QColor TRACK{0x1a, 0x1a, 0x1a};        // progress tracks, quiet buttons, an open list
inline const QColor QUIET_BUTTON{0x1e, 0x1e, 0x1e}; // the second button of a bottom bar
inline const QColor EDGE{0x2a, 0x2a, 0x2a};         // a control's ground before it is used
inline const QColor EDGE_LIGHT{0x3a, 0x3a, 0x3a};   // that control's outline

// A button's ground while its work is under way, done, or failed or cancellable
inline const QColor BUSY_GROUND{0x3a, 0x30, 0x00};
inline const QColor DONE_GROUND{0x1a, 0x4a, 0x1a};
inline const QColor FAILED_GROUND{0x4a, 0x1a, 0x1a};

// Texts and marks
inline const QColor WHITE{0xff, 0xff, 0xff};
inline const QColor YELLOW{0xFF, 0xE0, 0x00}; // the brand's accent
inline const QColor GREEN{0x4C, 0xAF, 0x50};  // done
inline const QColor RED{0xf4, 0x43, 0x36};    // failure
// Greys of text, lightest first
inline const QColor TEXT_BRIGHT{0xcc, 0xcc, 0xcc}; // a file's name
inline const QColor TEXT_LIGHT{0xaa, 0xaa, 0xaa};  // list items
inline const QColor TEXT{0x88, 0x88, 0x88};        // messages
inline const QColor TEXT_DIM{0x66, 0x66, 0x66};
inline const QColor TEXT_FAINT{0x55, 0x55, 0x55}; // also a disabled button's text
inline const QColor TEXT_DARK{0x44, 0x44, 0x44};  // a file's size and duration
inline const QColor TEXT_DARKER{0x33, 0x33, 0x33};

// Segoe UI at a point size.
QFont ui_font(int points, bool bold = false);

// The style sheet of a flat button: `text` on `ground`, no border, `pad_x` px of padding
// left and right and `pad_y` above and below; with a valid `disabled_text`, that colour for
// its text while it is disabled. Every flat button of the native windows is drawn by it.
QString flat_button_style(const QColor &text, const QColor &ground, int pad_x, int pad_y = 0,
                          const QColor &disabled_text = QColor());

// A style sheet with the palette's colours named in it: each "@NAME" (BLACK, SURFACE, YELLOW,
// TEXT_DIM, ...: the names in this file) stands for that colour, so that a sheet reads as CSS
// and no colour is written twice. A name is a whole word of capitals, digits and underscores:
// an unknown one, or one run into other letters (@TEXTURE, a@RED), is left as it stands.
// A colour with alpha is written rgba(r,g,b,a), which Qt's sheets and a page's CSS both read.
QString sheet(const QString &text);

// A horizontal slider on a row: a yellow 12 px handle on a 4 px track.
QString slider_style();

// A combo box used as a menu of a few words: #111 with #aaa text, yellow while open; its
// open list with the highlighted item #000 on yellow from edge to edge, no frame or strips
// around the items. menu_list_style() is for the window of the open list itself.
QString menu_style();
QString menu_list_style();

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

// Colours of the page script beyond the native windows' (injector.js names every colour it
// uses as "@NAME", and sheet() writes them in).
inline const QColor EDGE_DARK{0x1f, 0x1f, 0x1f}; // the downloads panel's edge against the page
// White over what lies below: the content area's scrollbar thumb, and under the pointer
inline const QColor SCROLL_THUMB = QColor::fromRgbF(1, 1, 1, 0.25);
inline const QColor SCROLL_THUMB_HOVER = QColor::fromRgbF(1, 1, 1, 0.45);

// `color` as a style sheet writes it: #rrggbb, or rgba(r,g,b,a) with a from 0 to 1 (three
// decimals at the most) when it is not opaque.
QString css(const QColor &color);

} // namespace window_look
