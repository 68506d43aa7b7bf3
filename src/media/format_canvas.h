// The converter windows' drawn controls: a format button's looks and canvas, the compress
// row's progress bar and its preset menu, each with what assistive tools are told of it.
#pragma once

#include "media/converter_window_style.h"

#include <QColor>
#include <QComboBox>
#include <QString>
#include <QWidget>
#include <optional>

namespace converter_window {

constexpr int BTN_W = 54;
constexpr int BTN_H = 24;

enum class ButtonState { ready, converting, done, failed };

// What a format button shows: the base rectangle, then a block from the left edge or a
// cover over the whole button, then the centred label.
struct ButtonLook {
    QColor base_fill = window_look::TRACK;
    QColor base_outline = window_look::EDGE;
    int block_width = 0; // 0: no block
    QColor block_color;
    std::optional<QColor> cover;
    QString label;
    QColor label_color;
    bool bold = false;

    bool operator==(const ButtonLook &o) const;
};

ButtonLook button_look(ButtonState state, const QString &fmt, int pct);
// The look while the pointer is over the button (or has just left it); nothing for the
// states that do not react.
std::optional<ButtonLook> hover_look(ButtonState state, const QString &fmt, int pct, bool hovering);

// A format button: a BTN_W x BTN_H canvas that draws its look. Tab reaches it, Space and
// Return press it; to assistive tools it is a push button named by its format, its state
// in words as its description.
class FormatCanvas : public QWidget {
    Q_OBJECT
public:
    explicit FormatCanvas(QWidget *parent = nullptr);
    void set_look(const ButtonLook &look);
    const ButtonLook &look() const { return look_; }

signals:
    void pressed();
    void hovered(bool hovering);
    // The context menu at `at` (canvas coordinates), from a right-click or the menu key.
    void menu_asked(const QPoint &at);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    ButtonLook look_;
};

// The compress row's 4-pixel progress bar: a track with one bar from its left edge.
class BarCanvas : public QWidget {
    Q_OBJECT
public:
    explicit BarCanvas(QWidget *parent = nullptr);
    void set_bar(int width, const QColor &color);
    int bar_width() const { return bar_width_; }
    // The bar's share of the track, 0 to 100: its value to assistive tools.
    int percent() const;
    QColor bar_color() const { return bar_color_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int bar_width_ = 0;
    QColor bar_color_ = window_look::YELLOW;
};

// The compress row's preset menu. To assistive tools it is a combo box named "Preset" with
// the preset as its value; Qt's own names a combo box by its value on Linux.
class PresetMenu : public style::Focusable<QComboBox> {
    Q_OBJECT
public:
    explicit PresetMenu(QWidget *parent = nullptr);
};

} // namespace converter_window
