// The converter windows' drawn controls and what assistive tools are told of them.
#include "media/format_canvas.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace converter_window {

using namespace style;

namespace {

// Width in pixels of the progress block at {pct} percent, truncated by integer division. At 0 the
// product is 0 and the floor gives 2, so a waiting job still shows a sliver. The result is never
// 0, which lets paintEvent take a block width of 0 to mean there is no block.
int block_width(int pct)
{
    return std::max(2, BTN_W * pct / 100);
}

// A format button to assistive tools: a push button that can be pressed, and, once done,
// asked for its menu ("Show in folder").
class CanvasAccessible : public QAccessibleWidget {
public:
    explicit CanvasAccessible(FormatCanvas *canvas) : QAccessibleWidget(canvas, QAccessible::Button) {}

    FormatCanvas *canvas() const { return static_cast<FormatCanvas *>(widget()); }

    QStringList actionNames() const override
    {
        // The context menu policy doubles as the "done" flag: FileRow::_draw sets
        // Qt::DefaultContextMenu for a done button and Qt::PreventContextMenu for the others.
        QStringList names{pressAction()};
        if (canvas()->contextMenuPolicy() == Qt::DefaultContextMenu)
            names << showMenuAction();
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override
    {
        // Emits the same signals as the mouse and keyboard, so a press here also cancels a
        // converting button. The menu position is in widget coordinates, because FileRow::_menu
        // maps it to the screen.
        if (action == pressAction())
            emit canvas()->pressed();
        else if (action == showMenuAction() && canvas()->contextMenuPolicy() == Qt::DefaultContextMenu)
            emit canvas()->menu_asked(canvas()->rect().center());
        else
            QAccessibleWidget::doAction(action);
    }
};

// The compress row's bar to assistive tools: a progress bar from 0 to 100.
class BarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit BarAccessible(BarCanvas *bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        // The caller turns the void pointer straight back into the value interface, so it must
        // point at that base. With two base classes, a bare `this` would carry the wrong address.
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QVariant currentValue() const override { return static_cast<BarCanvas *>(widget())->percent(); }
    // Read-only: the bar follows its job, so a value set by an assistive tool is dropped.
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }
};

// The preset menu: named "Preset", its preset the value, its open list its one child.
class PresetAccessible : public QAccessibleWidget {
public:
    explicit PresetAccessible(PresetMenu *menu) : QAccessibleWidget(menu, QAccessible::ComboBox) {}
    PresetMenu *menu() const { return static_cast<PresetMenu *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return menu()->currentText();
        return QAccessibleWidget::text(t); // the name set on the widget
    }
    int childCount() const override { return 1; }
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(static_cast<QObject *>(menu()->view())) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Must agree with child(): the list view is index 0 and anything else is -1. The objects
        // are compared, not the interface pointers.
        return child && child->object() == static_cast<QObject *>(menu()->view()) ? 0 : -1;
    }
    QStringList actionNames() const override
    {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override
    {
        if (action == showMenuAction() || action == pressAction())
            menu()->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }
};

// Qt calls this with an object's meta-object class name, then with those of its base classes. The
// strings must therefore match the class names with their namespace; after a rename the widget
// would silently fall back to Qt's generic interface. Returning nullptr leaves the object to other
// factories.
QAccessibleInterface *_accessible_for(const QString &class_name, QObject *object)
{
    if (class_name == QLatin1String("converter_window::FormatCanvas"))
        return new CanvasAccessible(static_cast<FormatCanvas *>(object));
    if (class_name == QLatin1String("converter_window::PresetMenu"))
        return new PresetAccessible(static_cast<PresetMenu *>(object));
    if (class_name == QLatin1String("converter_window::BarCanvas"))
        return new BarAccessible(static_cast<BarCanvas *>(object));
    return nullptr;
}

} // namespace

bool ButtonLook::operator==(const ButtonLook &o) const
{
    // The block's colour counts only when there is a block, since paintEvent doesn't use it
    // otherwise.
    return base_fill == o.base_fill && base_outline == o.base_outline && block_width == o.block_width &&
           (block_width == 0 || block_color == o.block_color) && cover == o.cover && label == o.label &&
           label_color == o.label_color && bold == o.bold;
}

// Builds the whole look afresh from its arguments, so nothing lingers from an earlier state. Only
// done and failed set a cover, and only converting sets a block.
ButtonLook button_look(ButtonState state, const QString &fmt, int pct)
{
    ButtonLook look;
    look.label = fmt.toUpper();
    switch (state) {
    case ButtonState::ready:
        look.label_color = TEXT_DIM;
        break;
    case ButtonState::converting:
        look.block_width = block_width(pct);
        // At 0 the minimum sliver is in the busy colour; yellow starts with the first whole
        // percent.
        look.block_color = pct == 0 ? BUSY_GROUND : YELLOW;
        look.label_color = WHITE;
        look.bold = true;
        break;
    case ButtonState::done:
        look.cover = DONE_GROUND;
        look.label_color = GREEN;
        look.bold = true;
        break;
    case ButtonState::failed:
        look.cover = FAILED_GROUND;
        look.label_color = RED;
        look.bold = true;
        break;
    }
    return look;
}

// The look for the pointer entering or leaving. For a ready button, leaving gives back the plain
// look. Done and failed give nothing, and FileRow::_hover then leaves the canvas as it is.
std::optional<ButtonLook> hover_look(ButtonState state, const QString &fmt, int pct, bool hovering)
{
    ButtonLook look = button_look(state, fmt, pct);
    if (state == ButtonState::ready) {
        if (hovering) {
            look.base_fill = EDGE;
            look.base_outline = EDGE_LIGHT;
            look.label_color = YELLOW;
        }
        return look;
    }
    if (state == ButtonState::converting) {
        // Over a running job the button offers to cancel it.
        look.block_color = hovering ? FAILED_GROUND : BUSY_GROUND;
        if (hovering) {
            // Only %1 is replaced and the last percent sign stays: 40 gives "✕ 40%".
            look.label = QStringLiteral("\u2715 %1%").arg(pct);
            look.label_color = RED;
        }
        return look;
    }
    return std::nullopt;
}

// ---- canvases ---------------------------------------------------------------------------

namespace {

void _install_accessibility()
{
    // Every canvas constructor comes through here, so the factory is in place before Qt can be
    // asked for that widget's interface. The flag has no lock and relies on widgets being made on
    // the GUI thread.
    static bool installed = false; // GUI thread
    if (!installed)
        QAccessible::installFactory(_accessible_for);
    installed = true;
}

} // namespace

FormatCanvas::FormatCanvas(QWidget *parent) : QWidget(parent)
{
    _install_accessibility();
    setFixedSize(BTN_W, BTN_H);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // Qt no longer clears the background, so paintEvent must cover the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    fill(this, ROW);
}

void FormatCanvas::set_look(const ButtonLook &look)
{
    look_ = look;
    update();
}

void FormatCanvas::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), ROW);
    // Holds until the first set_look; FileRow draws a new button from a 60 ms timer.
    if (look_.label.isEmpty())
        return; // not drawn yet
    p.fillRect(0, 0, BTN_W, BTN_H, look_.base_fill);
    p.setPen(look_.base_outline);
    // A one-pixel outline reaches one pixel beyond the given size, hence the -1.
    p.drawRect(0, 0, BTN_W - 1, BTN_H - 1);
    // A cover hides the base and its outline and replaces the block. The label comes later, so it
    // stays on top.
    if (look_.cover)
        p.fillRect(0, 0, BTN_W, BTN_H, *look_.cover);
    else if (look_.block_width > 0)
        p.fillRect(0, 0, look_.block_width, BTN_H, look_.block_color);
    p.setPen(look_.label_color);
    p.setFont(ui_font(7, look_.bold));
    p.drawText(rect(), Qt::AlignCenter, look_.label);
    // A widget can have only one active painter, and draw_focus_ring gets the widget, not this
    // painter.
    p.end();
    if (hasFocus())
        draw_focus_ring(this);
}

void FormatCanvas::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit pressed();
}

void FormatCanvas::keyPressEvent(QKeyEvent *event)
{
    // Enter on the numeric keypad carries KeypadModifier, so that one is masked out. Auto-repeat
    // is refused because a held key would start the job and then cancel it.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const int key = event->key();
    if (plain && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && !event->isAutoRepeat()) {
        emit pressed();
        return;
    }
    QWidget::keyPressEvent(event); // Tab, Escape, Ctrl+O go on to the window
}

void FormatCanvas::contextMenuEvent(QContextMenuEvent *event)
{
    // Qt delivers this event only under Qt::DefaultContextMenu, so right-clicks count on done
    // buttons alone.
    emit menu_asked(event->pos());
}

void FormatCanvas::enterEvent(QEvent *)
{
    emit hovered(true);
}

void FormatCanvas::leaveEvent(QEvent *)
{
    emit hovered(false);
}

PresetMenu::PresetMenu(QWidget *parent) : style::Focusable<QComboBox>(parent)
{
    _install_accessibility();
}

BarCanvas::BarCanvas(QWidget *parent) : QWidget(parent)
{
    _install_accessibility();
    setAccessibleName(QStringLiteral("Progress"));
    setFixedHeight(4);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void BarCanvas::set_bar(int width, const QColor &color)
{
    // Read before the width changes, so assistive tools hear only of whole-percent steps. On a bar
    // 400 wide, going from 100 to 103 pixels stays at 25 and is silent; 104 makes 26 and is
    // announced.
    const int before = percent();
    bar_width_ = width;
    bar_color_ = color;
    update();
    if (percent() != before) {
        QAccessibleValueChangeEvent changed(this, percent());
        QAccessible::updateAccessibility(&changed);
    }
}

int BarCanvas::percent() const
{
    // Derived from pixels, so it also depends on the widget's current width: 150 of 400 gives 37.
    // A bar without width reports 0, and one filled past its end is held at 100.
    return width() > 0 ? std::clamp(bar_width_ * 100 / width(), 0, 100) : 0;
}

void BarCanvas::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), TRACK);
    p.fillRect(0, 0, bar_width_, height(), bar_color_);
}
} // namespace converter_window
