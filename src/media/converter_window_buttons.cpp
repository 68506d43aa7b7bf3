// Format buttons and conversion jobs of the converter windows.
#include "media/converter_window.h"

#include "core/paths.h"
#include "core/trace.h"
#include "media/converter.h"
#include "media/converter_window_style.h"
#include "media/output_names.h"
#include "shell/download_notice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <stdexcept>

namespace converter_window {

using namespace style;

namespace {

const QColor DIM_BLOCK{0x3a, 0x30, 0x00};
const QColor CANCEL_BLOCK{0x4a, 0x1a, 0x1a};

int block_width(int pct)
{
    return std::max(2, BTN_W * pct / 100);
}

} // namespace

bool ButtonLook::operator==(const ButtonLook &o) const
{
    return base_fill == o.base_fill && base_outline == o.base_outline && block_width == o.block_width &&
           (block_width == 0 || block_color == o.block_color) && cover == o.cover && label == o.label &&
           label_color == o.label_color && bold == o.bold;
}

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
        look.block_color = pct == 0 ? DIM_BLOCK : YELLOW;
        look.label_color = Qt::white;
        look.bold = true;
        break;
    case ButtonState::done:
        look.cover = QColor(0x1a, 0x4a, 0x1a);
        look.label_color = GREEN;
        look.bold = true;
        break;
    case ButtonState::failed:
        look.cover = QColor(0x4a, 0x1a, 0x1a);
        look.label_color = RED;
        look.bold = true;
        break;
    }
    return look;
}

std::optional<ButtonLook> hover_look(ButtonState state, const QString &fmt, int pct, bool hovering)
{
    ButtonLook look = button_look(state, fmt, pct);
    if (state == ButtonState::ready) {
        if (hovering) {
            look.base_fill = QColor(0x2a, 0x2a, 0x2a);
            look.base_outline = QColor(0x3a, 0x3a, 0x3a);
            look.label_color = YELLOW;
        }
        return look;
    }
    if (state == ButtonState::converting) {
        // Over a running job the button offers to cancel it.
        look.block_color = hovering ? CANCEL_BLOCK : DIM_BLOCK;
        if (hovering) {
            look.label = QStringLiteral("\u2715 %1%").arg(pct);
            look.label_color = RED;
        }
        return look;
    }
    return std::nullopt;
}

// ---- canvases ---------------------------------------------------------------------------

FormatCanvas::FormatCanvas(QWidget *parent) : QWidget(parent)
{
    setFixedSize(BTN_W, BTN_H);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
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
    p.drawRect(0, 0, BTN_W - 1, BTN_H - 1);
    if (look_.cover)
        p.fillRect(0, 0, BTN_W, BTN_H, *look_.cover);
    else if (look_.block_width > 0)
        p.fillRect(0, 0, look_.block_width, BTN_H, look_.block_color);
    p.setPen(look_.label_color);
    p.setFont(ui_font(7, look_.bold));
    p.drawText(rect(), Qt::AlignCenter, look_.label);
}

void FormatCanvas::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && on_press)
        on_press();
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
    setFixedHeight(4);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void BarCanvas::set_bar(int width, const QColor &color)
{
    bar_width_ = width;
    bar_color_ = color;
    update();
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
    std::lock_guard<std::mutex> hold(*lock_);
    return entry->btn_states.value(fmt, ButtonState::ready);
}

int ConverterWindow::pct_of(const Entry &entry, const QString &fmt) const
{
    std::lock_guard<std::mutex> hold(*lock_);
    return entry->btn_pct.value(fmt, 0);
}

void ConverterWindow::_draw_btn(const Entry &entry, const QString &fmt, std::optional<int> pct)
{
    FormatCanvas *canvas = entry->canvases.value(fmt);
    if (!canvas)
        return; // no such button, or Clear Done took it
    ButtonState state;
    int shown;
    {
        std::lock_guard<std::mutex> hold(*lock_);
        state = entry->btn_states.value(fmt, ButtonState::ready);
        // A done or failed button keeps the percentage its job ended with: a draw queued
        // before the end must not write an older one back.
        if (pct && state != ButtonState::done && state != ButtonState::failed)
            entry->btn_pct[fmt] = *pct;
        shown = entry->btn_pct.value(fmt, 0);
    }
    canvas->set_look(button_look(state, fmt, shown));
}

void ConverterWindow::_btn_hover(const Entry &entry, const QString &fmt, FormatCanvas *canvas, bool hovering)
{
    const auto look = hover_look(state_of(entry, fmt), fmt, pct_of(entry, fmt), hovering);
    if (look && canvas)
        canvas->set_look(*look);
}

void ConverterWindow::_on_btn_click(const Entry &entry, const QString &fmt)
{
    std::unique_lock<std::mutex> hold(*lock_);
    const ButtonState state = entry->btn_states.value(fmt, ButtonState::ready);
    if (state == ButtonState::converting) {
        // The cancel wins here, under the lock, or the job has already finished.
        if (const auto proc = entry->procs.take(fmt))
            proc->kill();
        entry->btn_states[fmt] = ButtonState::ready;
        entry->btn_pct[fmt] = 0;
        entry->btn_job.remove(fmt);
        hold.unlock();
        _draw_btn(entry, fmt, 0);
        _update_status();
        return;
    }
    if (state != ButtonState::ready)
        return; // done and failed are final for this entry
    const quint64 job = ++next_job_;
    entry->btn_states[fmt] = ButtonState::converting;
    entry->btn_pct[fmt] = 0;
    entry->btn_job[fmt] = job;
    hold.unlock();
    _draw_btn(entry, fmt, 0);
    _update_status();
    ffmpeg_job::start_job([win = QPointer<ConverterWindow>(this), lock = lock_, entry, fmt, job] {
        _convert(win, lock, entry, fmt, job);
    });
}

QString ConverterWindow::_claim_scratch(const QString &stem, const QString &suffix)
{
    if (!QDir().mkpath(core::downloads_dir()) || !QDir().mkpath(core::scratch_dir()))
        throw std::runtime_error("cannot create " + core::data_dir().toStdString());
    // A job writes in Temp and moves into the downloads folder only when complete, so a
    // half-written file never shows there. The name is taken now, so no other job writes
    // to it; ffmpeg writes over the empty file.
    return output_names::claim(core::scratch_dir(), output_names::underscore_numbered(stem, suffix));
}

void ConverterWindow::_convert(QPointer<ConverterWindow> win, std::shared_ptr<std::mutex> lock, Entry entry,
                               QString fmt, quint64 job)
{
    // Under the lock: the button is still converting for this job, not cancelled.
    const auto mine = [&] {
        return entry->btn_states.value(fmt) == ButtonState::converting && entry->btn_job.value(fmt) == job;
    };
    const QString stem = output_names::stem_of(entry->path);
    const QString suffix = QLatin1Char('.') + fmt;
    QString temp;
    try {
        temp = _claim_scratch(stem, suffix);

        const int code = converter::_run_ffmpeg(
            entry->path, temp,
            [&](int pct) {
                {
                    std::lock_guard<std::mutex> hold(*lock);
                    if (!mine())
                        return;
                    entry->btn_pct[fmt] = pct;
                }
                // The percentage is stored above, for this job only; the draw shows whatever
                // is stored when it runs, which may be the job's end by then.
                post(win, [entry, fmt](ConverterWindow *w) { w->_draw_btn(entry, fmt); });
            },
            [&](std::shared_ptr<converter::RunningProcess> proc) {
                std::lock_guard<std::mutex> hold(*lock);
                if (mine())
                    entry->procs[fmt] = std::move(proc);
                else
                    proc->kill(); // cancelled while the duration was probed: no need to run
            });

        std::unique_lock<std::mutex> hold(*lock);
        if (!mine()) {
            hold.unlock();
            QFile::remove(temp); // cancelled: nothing stays behind
        } else if (code == 0 && QFileInfo::exists(temp)) {
            const QString temp_name = QFileInfo(temp).fileName();
            const auto numbered = output_names::underscore_numbered(stem, suffix);
            const QString target = output_names::move_into(
                temp, core::downloads_dir(), [&](int n) { return n == 0 ? temp_name : numbered(n); });
            temp.clear();
            entry->btn_states[fmt] = ButtonState::done;
            entry->btn_pct[fmt] = 100;
            hold.unlock();
            post(win, [entry, fmt, target](ConverterWindow *w) { w->_mark_done(entry, fmt, target); });
        } else {
            throw std::runtime_error(QStringLiteral("code=%1").arg(code).toStdString());
        }
    } catch (const std::exception &e) {
        bool cancelled;
        {
            std::lock_guard<std::mutex> hold(*lock);
            cancelled = !mine();
            if (!cancelled)
                entry->btn_states[fmt] = ButtonState::failed;
        }
        if (!temp.isEmpty())
            QFile::remove(temp);
        if (!cancelled) {
            core::trace(QStringLiteral("[CONVERT] %1 failed: %2").arg(fmt, QString::fromUtf8(e.what())));
            post(win, [entry, fmt](ConverterWindow *w) { w->_draw_btn(entry, fmt); });
        }
    }
    {
        std::lock_guard<std::mutex> hold(*lock);
        if (entry->btn_job.value(fmt) == job) {
            entry->procs.remove(fmt);
            entry->btn_job.remove(fmt);
        }
    }
    post(win, [](ConverterWindow *w) { w->_update_status(); });
}

void ConverterWindow::_mark_done(const Entry &entry, const QString &fmt, const QString &output)
{
    _draw_btn(entry, fmt);
    _update_status();
    const QFileInfo file(output);
    shell::send_download_notice(file.fileName(), file.size(), QDir::toNativeSeparators(file.absoluteFilePath()));
}

} // namespace converter_window
