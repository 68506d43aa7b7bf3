// Format buttons and conversion jobs of the converter windows.
#include "media/converter_window.h"

#include "core/paths.h"
#include "core/trace.h"
#include "media/converter.h"
#include "media/converter_window_style.h"
#include "media/ffmpeg_manager.h"
#include "media/ffmpeg_tool.h"
#include "media/output_names.h"
#include "platform/platform.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <stdexcept>

namespace converter_window {

using namespace style;

namespace {

// Width in pixels of the progress block at `pct`. The integer division rounds down, and the floor
// of 2 keeps a sliver visible from the start: at 0 % the product is 0 and the result is 2. A
// converting button therefore never has a block width of 0.
int block_width(int pct)
{
    return std::max(2, BTN_W * pct / 100);
}

// A format button to assistive tools: a push button that can be pressed, and, once done,
// asked for its menu ("Show in folder").
class CanvasAccessible : public QAccessibleWidget {
public:
    explicit CanvasAccessible(FormatCanvas *canvas) : QAccessibleWidget(canvas, QAccessible::Button) {}

    // The factory builds this object only for a FormatCanvas, which is what makes the unchecked
    // cast valid.
    FormatCanvas *canvas() const { return static_cast<FormatCanvas *>(widget()); }

    QStringList actionNames() const override
    {
        QStringList names{pressAction()};
        // The menu is offered only while the context menu policy is the default one. _draw_btn
        // sets that policy for a done button and PreventContextMenu for the other states, so this
        // list follows the button's state without reading it.
        if (canvas()->on_menu && canvas()->contextMenuPolicy() == Qt::DefaultContextMenu)
            names << showMenuAction();
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override
    {
        if (action == pressAction() && canvas()->on_press)
            canvas()->on_press();
        else if (action == showMenuAction() && canvas()->on_menu)
            canvas()->on_menu(canvas()->rect().center());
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
        // Qt asks for the value interface through this call. Without the explicit cast the bar
        // would be announced as a progress bar but its percentage could not be read.
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QVariant currentValue() const override { return static_cast<BarCanvas *>(widget())->percent(); }
    // Progress is read-only to assistive tools, so a request to set it is ignored.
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
        // The counterpart of child(): the open list's view has index 0, and everything else, null
        // included, gives -1.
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

// Factory that Qt calls with a class name and the object. The strings must match the meta-object
// names, namespace included, so renaming a class or the namespace means changing them here too, or
// the widget falls back to Qt's generic interface. Null leaves the object to Qt's other factories.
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

// Puts a button's state into words. `running` separates a job that is at work from one still
// queued: converting at 42 gives "converting 42 %" when running and "waiting" when not. `pct`
// matters only while converting, `error` only after a failure.
QString _describe(ButtonState state, bool running, int pct, const QString &error)
{
    switch (state) {
    case ButtonState::ready:
        return QStringLiteral("ready");
    case ButtonState::converting:
        return running ? QStringLiteral("converting %1 %").arg(pct) : QStringLiteral("waiting");
    case ButtonState::done:
        return QStringLiteral("done");
    case ButtonState::failed:
        return error.isEmpty() ? QStringLiteral("failed") : QStringLiteral("failed: ") + error;
    }
    return QString();
}

} // namespace

bool ButtonLook::operator==(const ButtonLook &o) const
{
    // The block colour counts only when there is a block: two looks of width 0 draw the same
    // whatever colour they carry, so they compare equal.
    return base_fill == o.base_fill && base_outline == o.base_outline && block_width == o.block_width &&
           (block_width == 0 || block_color == o.block_color) && cover == o.cover && label == o.label &&
           label_color == o.label_color && bold == o.bold;
}

// The look of a button without the pointer over it, worked out from its arguments alone.
// Converting "mp4" at 0 % gives the bold white label "MP4" on a 2 pixel block in BUSY_GROUND; any
// other percentage gives a yellow block. Done and failed set a cover instead, which paintEvent
// draws over the full button.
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

// The look for the pointer entering or leaving a button. It starts from button_look and changes
// only what hovering affects. Done and failed have no hover look; the empty result tells
// _btn_hover to leave the canvas as it is.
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
            // At 42 % the label reads "✕ 42%", so progress stays readable while the button offers
            // the cancel.
            look.label = QStringLiteral("\u2715 %1%").arg(pct);
            look.label_color = RED;
        }
        return look;
    }
    return std::nullopt;
}

// ---- canvases ---------------------------------------------------------------------------

void _install_accessibility()
{
    // Both canvas constructors come through here, but the factory must be registered only once for
    // the whole process, hence the static flag.
    static bool installed = false; // GUI thread
    if (!installed)
        QAccessible::installFactory(_accessible_for);
    installed = true;
}

FormatCanvas::FormatCanvas(QWidget *parent) : QWidget(parent)
{
    _install_accessibility();
    setFixedSize(BTN_W, BTN_H);
    setCursor(Qt::PointingHandCursor);
    // Focus comes by Tab only, so clicking a button does not move the keyboard focus to it.
    setFocusPolicy(Qt::TabFocus);
    // Qt does not clear the background for an opaque widget, so paintEvent has to cover the whole
    // rectangle itself. Its first fill does that, even for a button without a label.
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
    if (look_.label.isEmpty())
        return; // not drawn yet
    p.fillRect(0, 0, BTN_W, BTN_H, look_.base_fill);
    p.setPen(look_.base_outline);
    // A one pixel pen draws the right and bottom edges at x + width and y + height, so the size is
    // one less than the button's; at full size those edges would fall outside it.
    p.drawRect(0, 0, BTN_W - 1, BTN_H - 1);
    // A cover wins over the progress block. Either one is painted after the outline and over the
    // full height, so it hides the outline beneath it.
    if (look_.cover)
        p.fillRect(0, 0, BTN_W, BTN_H, *look_.cover);
    else if (look_.block_width > 0)
        p.fillRect(0, 0, look_.block_width, BTN_H, look_.block_color);
    p.setPen(look_.label_color);
    p.setFont(ui_font(7, look_.bold));
    p.drawText(rect(), Qt::AlignCenter, look_.label);
    // Only one painter may be active on a widget at a time, so this one ends before the widget is
    // handed to the focus ring helper.
    p.end();
    if (hasFocus())
        draw_focus_ring(this);
}

void FormatCanvas::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && on_press)
        on_press();
}

void FormatCanvas::keyPressEvent(QKeyEvent *event)
{
    // Enter on the number pad arrives with the keypad modifier, which is masked out so that it
    // counts as a plain key. With Ctrl, Shift or Alt held the key is not taken as a press.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const int key = event->key();
    // Auto-repeat is left out so that holding the key down calls on_press once rather than over
    // and over.
    if (plain && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && !event->isAutoRepeat()) {
        if (on_press)
            on_press();
        return;
    }
    QWidget::keyPressEvent(event); // Tab, Escape, Ctrl+O go on to the window
}

void FormatCanvas::contextMenuEvent(QContextMenuEvent *event)
{
    if (on_menu)
        on_menu(event->pos());
}

void FormatCanvas::enterEvent(QEvent *)
{
    if (on_hover)
        on_hover(true);
}

void FormatCanvas::leaveEvent(QEvent *)
{
    if (on_hover)
        on_hover(false);
}

BarCanvas::BarCanvas(QWidget *parent) : QWidget(parent)
{
    _install_accessibility();
    setAccessibleName(QStringLiteral("Progress"));
    setFixedHeight(4);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Sets the filled width in pixels and repaints. Assistive tools are told only when the whole
// percentage changes: on a bar 200 pixels wide, going from 150 to 151 stays at 75 and announces
// nothing.
void BarCanvas::set_bar(int width, const QColor &color)
{
    const int before = percent();
    bar_width_ = width;
    bar_color_ = color;
    update();
    if (percent() != before) {
        QAccessibleValueChangeEvent changed(this, percent());
        QAccessible::updateAccessibility(&changed);
    }
}

// The percentage is derived from the pixel width rather than stored, so it depends on the bar's
// current width. A bar that has no width yet reports 0, which also avoids dividing by zero, and a
// fill wider than the bar is held at 100.
int BarCanvas::percent() const
{
    return width() > 0 ? std::clamp(bar_width_ * 100 / width(), 0, 100) : 0;
}

void BarCanvas::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), TRACK);
    p.fillRect(0, 0, bar_width_, height(), bar_color_);
}

// ---- buttons ----------------------------------------------------------------------------

ButtonState ConverterWindow::state_of(const Entry &entry, const QString &fmt) const
{
    // A format that was never clicked has no stored state and counts as ready.
    return entry->btn_states.value(fmt, ButtonState::ready);
}

int ConverterWindow::pct_of(const Entry &entry, const QString &fmt) const
{
    return entry->btn_pct.value(fmt, 0);
}

// Brings one button in line with the entry's stored state: look, spoken description, tooltip and
// menu policy. Callers must update state, error and output first, as all of them are read here.
// Without `pct` the stored percentage is kept and only the drawing is refreshed.
void ConverterWindow::_draw_btn(const Entry &entry, const QString &fmt, std::optional<int> pct)
{
    const ButtonState state = state_of(entry, fmt);
    // A done or failed button keeps the percentage its job ended with: a progress report
    // that comes after the end must not write an older one back.
    if (pct && state != ButtonState::done && state != ButtonState::failed)
        entry->btn_pct[fmt] = *pct;
    FormatCanvas *canvas = entry->canvases.value(fmt);
    if (!canvas)
        return; // no such button, or Clear Done took it
    const int shown = pct_of(entry, fmt);
    // No job is left once _conversion_ended has taken it, and a queued job is not running yet; in
    // both cases `running` is false.
    const conversion_job::Job *job = entry->btn_jobs.value(fmt);
    const bool running = job && job->running();
    const QString error = entry->btn_error.value(fmt);
    canvas->set_look(button_look(state, fmt, shown));
    // The state in words, for assistive tools and the tooltip; colour alone says nothing
    // to a screen reader. Setting a changed description announces it.
    const QString words = _describe(state, running, shown, error);
    if (canvas->accessibleDescription() != words) {
        canvas->setAccessibleDescription(words);
        QAccessibleEvent changed(canvas, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
    }
    QString tip;
    if (state == ButtonState::failed)
        tip = error.isEmpty() ? words : error;
    else if (state == ButtonState::done)
        tip = QDir::toNativeSeparators(entry->btn_output.value(fmt));
    if (canvas->toolTip() != tip)
        canvas->setToolTip(tip);
    // PreventContextMenu keeps a right click on an unfinished button from being passed on to the
    // parent as a menu request.
    canvas->setContextMenuPolicy(state == ButtonState::done ? Qt::DefaultContextMenu : Qt::PreventContextMenu);
}

void ConverterWindow::_btn_hover(const Entry &entry, const QString &fmt, FormatCanvas *canvas, bool hovering)
{
    const auto look = hover_look(state_of(entry, fmt), fmt, pct_of(entry, fmt), hovering);
    if (look && canvas)
        canvas->set_look(*look);
}

// One click handler for two actions: a ready button starts a job, a converting one cancels it. The
// job is found again through btn_jobs under the format, so an entry holds at most one job per
// format.
void ConverterWindow::_on_btn_click(const Entry &entry, const QString &fmt)
{
    const ButtonState state = state_of(entry, fmt);
    if (state == ButtonState::converting) {
        conversion_job::Job *job = entry->btn_jobs.value(fmt);
        // The cancel wins completely, or the job has settled its end and it follows.
        if (job && !job->abort())
            return;
        // The job is removed before the redraw, and the state is back to ready before _draw_btn
        // stores the 0. The button can then be clicked again and starts a fresh job from 0 %.
        _conversion_ended(entry, fmt);
        entry->btn_states[fmt] = ButtonState::ready;
        _draw_btn(entry, fmt, 0);
        _update_status();
        return;
    }
    if (state != ButtonState::ready)
        return; // done and failed are final for this entry
    // The window is the job's parent, so a job still present when the window is destroyed is
    // deleted with it.
    auto *job = new conversion_job::Job(_conversion(entry->path, fmt), this);
    entry->btn_jobs[fmt] = job;
    entry->btn_states[fmt] = ButtonState::converting;
    // Waits in the queue with the converting look at 0 % until a slot is free.
    _draw_btn(entry, fmt, 0);
    _update_status();
    // This redraw changes no percentage; it turns the description from "waiting" into "converting
    // 0 %". Here and in the connections below the lambda holds its own copies of `entry` and
    // `fmt`, as the references passed in end with this call.
    connect(job, &conversion_job::Job::started, this, [this, entry, fmt] { _draw_btn(entry, fmt); });
    connect(job, &conversion_job::Job::progress, this, [this, entry, fmt](int pct) { _draw_btn(entry, fmt, pct); });
    connect(job, &conversion_job::Job::finished, this, [this, entry, fmt](const QString &output) {
        _conversion_ended(entry, fmt);
        entry->btn_states[fmt] = ButtonState::done;
        // Written directly because _draw_btn ignores a percentage once the state is done. Without
        // this the entry would keep the last reported value, which may be below 100.
        entry->btn_pct[fmt] = 100;
        _mark_done(entry, fmt, output);
    });
    connect(job, &conversion_job::Job::failed, this, [this, entry, fmt](const QString &why) {
        _conversion_ended(entry, fmt);
        entry->btn_states[fmt] = ButtonState::failed;
        // Stored before the redraw, which reads it for both the description and the tooltip.
        entry->btn_error[fmt] = why;
        _draw_btn(entry, fmt);
        _update_status();
        _announce_end(entry, false);
    });
    // Started last, after the state is set and all signals are connected, so no report or end can
    // be missed.
    job->start();
}

void ConverterWindow::_conversion_ended(const Entry &entry, const QString &fmt)
{
    // take() empties the slot and gives null when there is no job, so a second call does nothing.
    // Deletion is deferred because this also runs inside the job's own finished and failed
    // signals, where deleting it at once would destroy the sender in mid-call.
    if (conversion_job::Job *job = entry->btn_jobs.take(fmt))
        job->deleteLater();
}

QString ConverterWindow::_claim_scratch(const QString &stem, const QString &suffix)
{
    // The downloads folder is created here too, although it is needed only for the final move, so
    // that a folder that cannot be made fails the job before ffmpeg has spent time on it.
    if (!QDir().mkpath(core::downloads_dir()) || !QDir().mkpath(core::scratch_dir()))
        throw std::runtime_error("cannot create " + core::data_dir().toStdString());
    // A job writes in Temp and moves into the downloads folder only when complete, so a
    // half-written file never shows there. The name is taken now, so no other job writes
    // to it; ffmpeg writes over the empty file.
    return output_names::claim(core::scratch_dir(), output_names::underscore_numbered(stem, suffix));
}

conversion_job::Job::Work ConverterWindow::_conversion(const QString &input, const QString &fmt)
{
    // The work runs off the GUI thread, so it captures only copies of the two strings and no
    // window or entry. It reports through `report` alone and ends in one of three ways: the saved
    // path, an empty string after a cancel, or an exception on failure.
    return [input, fmt](conversion_job::Reporter &report) {
        const QString stem = output_names::stem_of(input);
        const QString suffix = QLatin1Char('.') + fmt;
        QString temp;
        QString why;
        try {
            temp = _claim_scratch(stem, suffix);
            const int code = converter::_run_ffmpeg(
                input, temp, [&](int pct) { report.progress(pct); },
                [&](std::shared_ptr<converter::RunningProcess> proc) { report.hold(proc); }, &why);
            // Settling comes before the exit code is looked at, so a cancelled run is not reported
            // as a failed one. Once it succeeds, a cancel click can no longer win, and the move
            // below is not interrupted by one.
            if (!report.settle()) {
                QFile::remove(temp); // cancelled: nothing stays behind
                return QString();
            }
            if (code != 0 || !QFileInfo::exists(temp))
                throw std::runtime_error(QStringLiteral("code=%1").arg(code).toStdString());
            const QString temp_name = QFileInfo(temp).fileName();
            const auto numbered = output_names::underscore_numbered(stem, suffix);
            // Attempt 0 tries the name the file already has in the scratch folder; later attempts
            // take numbered names.
            return output_names::move_into(temp, core::downloads_dir(),
                                           [&](int n) { return n == 0 ? temp_name : numbered(n); });
        } catch (const std::exception &e) {
            // `temp` is still empty when claiming the name failed, and then there is no file to
            // remove.
            if (!temp.isEmpty())
                QFile::remove(temp);
            core::trace(QStringLiteral("[CONVERT] %1 failed: %2").arg(fmt, QString::fromUtf8(e.what())));
            // ffmpeg's own words; without them, what went wrong before it ran.
            throw std::runtime_error((why.isEmpty() ? QString::fromUtf8(e.what()) : why).toStdString());
        }
    };
}

// The common end of a successful job. The caller must have set the state to done already; the
// output is stored before the redraw because the tooltip shows its path.
void ConverterWindow::_mark_done(const Entry &entry, const QString &fmt, const QString &output)
{
    entry->btn_output[fmt] = output;
    _draw_btn(entry, fmt);
    _update_status();
    _announce_file(output);
    _announce_end(entry, true);
}

void ConverterWindow::_btn_menu(const Entry &entry, const QString &fmt, const QPoint &at)
{
    FormatCanvas *canvas = entry->canvases.value(fmt);
    const QString output = entry->btn_output.value(fmt);
    // The state is checked again here, so a request that arrives for an unfinished button opens
    // nothing.
    if (!canvas || state_of(entry, fmt) != ButtonState::done || output.isEmpty())
        return;
    if (menu_)
        menu_->close();
    menu_ = new QMenu(this);
    // The menu deletes itself on closing, which also clears the guarded pointer `menu_`; a null
    // there means no menu is open.
    menu_->setAttribute(Qt::WA_DeleteOnClose);
    // The action keeps its own copy of the path, so it does not depend on the entry still being in
    // the list when it is chosen.
    menu_->addAction(QStringLiteral("Show in folder"), this, [output] {
        // The system's file manager on the folder the file was saved in.
        const QString folder = QDir::toNativeSeparators(QFileInfo(output).absolutePath());
        if (!platform::open_folder(folder.toStdString()))
            core::trace(QStringLiteral("[CONVERT] cannot open the folder ") + folder);
    });
    // popup() returns at once instead of waiting for a choice, so jobs go on reporting while the
    // menu is open.
    menu_->popup(canvas->mapToGlobal(at));
}

} // namespace converter_window
