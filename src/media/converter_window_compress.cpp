// Compress mode of the converter windows: per-file controls and the compression job.
#include "media/converter_window.h"

#include "core/paths.h"
#include "core/trace.h"
#include "media/converter.h"
#include "media/converter_window_style.h"
#include "media/ffmpeg_manager.h"
#include "media/ffmpeg_tool.h"
#include "media/output_names.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QVector>
#include <stdexcept>

namespace converter_window {

using namespace style;

namespace {

// Menu order, slowest first. A slower preset spends more encoding time to get a smaller file at
// the same CRF.
const QStringList PRESETS = {"veryslow", "slow", "medium", "fast"};
// What "Automatic" encodes with, whatever the hidden slider and menu hold. 18 is the value the
// row's explanation calls visually lossless.
constexpr int AUTO_CRF = 18;
const QString AUTO_PRESET = QStringLiteral("veryslow");

// Cuts by code points, not UTF-16 units, so a character stored as a surrogate pair is never split.
// An emoji followed by "ab" with `count` 2 gives the emoji and "a", where QString::left(2) would
// give the emoji alone. A shorter text comes back whole.
QString first_chars(const QString &text, int count)
{
    const QVector<uint> ucs4 = text.toUcs4();
    return QString::fromUcs4(ucs4.constData(), std::min(count, ucs4.size()));
}

// flat_button_style takes the text colour first and the background second, the reverse of
// flat_button. Selected is therefore black on yellow, and unselected is dim text on the track
// colour.
void select_mode_button(QPushButton *button, bool selected)
{
    if (!button)
        return;
    button->setStyleSheet(selected ? flat_button_style(BLACK, YELLOW, 8, 2, TEXT_FAINT)
                                   : flat_button_style(TEXT_DIM, TRACK, 8, 2, TEXT_FAINT));
    // Selected in words too, for assistive tools: the colours alone say nothing there.
    button->setChecked(selected);
}

} // namespace

// Needs `row` to have its layout already, as the progress block is appended to it, and `btn_row`
// to have none, as one is installed here. The entry's crf_var, preset_var and mode_var must be set
// before the call, since the controls start from them.
void ConverterWindow::_add_compress_row(const Entry &entry, QFrame *row, QWidget *btn_row)
{
    // The control line takes the place of the format buttons.
    auto *line = new QHBoxLayout(btn_row);
    line->setContentsMargins(10, 0, 10, 8);
    line->setSpacing(0);
    fill(btn_row, ROW);

    entry->auto_btn = flat_button(btn_row, QStringLiteral("Automatic"), YELLOW, BLACK, ui_font(8, true), 8, 2);
    entry->manual_btn = flat_button(btn_row, QStringLiteral("Manual"), TRACK, TEXT_DIM, ui_font(8), 8, 2);
    // Checkable, so that assistive tools tell which is selected; not an exclusive group,
    // so that Tab reaches both (set_mode keeps exactly one checked).
    for (QPushButton *mode : {entry->auto_btn.data(), entry->manual_btn.data()})
        mode->setCheckable(true);
    line->addWidget(entry->auto_btn);
    line->addSpacing(2);
    line->addWidget(entry->manual_btn);
    line->addSpacing(12);

    // Everything that belongs to manual mode sits in this one widget, so set_mode shows or hides
    // it with a single call. Grid columns: 0 the CRF label, 1 a gap of 4, 2 the number above its
    // slider, 3 a gap of 6, 4 the preset menu, 5 the stretch. Label and menu span rows 0 and 1,
    // and the explanation fills row 2.
    auto *group = new QWidget(btn_row);
    fill(group, ROW);
    auto *grid = new QGridLayout(group);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    auto *crf_label = label(group, QStringLiteral("CRF"), TEXT_FAINT, ui_font(8));
    grid->addWidget(crf_label, 0, 0, 2, 1, Qt::AlignVCenter);
    grid->setColumnMinimumWidth(1, 4);
    auto *value = label(group, QString::number(entry->crf_var), YELLOW, ui_font(7));
    value->setAlignment(Qt::AlignCenter);
    grid->addWidget(value, 0, 2);
    entry->crf_slider = new Focusable<QSlider>(Qt::Horizontal, group);
    entry->crf_slider->setAccessibleName(QStringLiteral("CRF"));
    crf_label->setBuddy(entry->crf_slider);
    // The range bounds manual mode only. AUTO_CRF goes to the job directly and never passes
    // through the slider.
    entry->crf_slider->setRange(14, 28);
    entry->crf_slider->setSingleStep(1);
    entry->crf_slider->setPageStep(1);
    entry->crf_slider->setValue(entry->crf_var);
    entry->crf_slider->setFixedWidth(100);
    entry->crf_slider->setFocusPolicy(Qt::StrongFocus);
    entry->crf_slider->setStyleSheet(slider_style());
    grid->addWidget(entry->crf_slider, 1, 2);
    grid->setColumnMinimumWidth(3, 6);
    entry->preset_menu = new PresetMenu(group);
    entry->preset_menu->setAccessibleName(QStringLiteral("Preset"));
    entry->preset_menu->addItems(PRESETS);
    entry->preset_menu->setCurrentText(entry->preset_var);
    entry->preset_menu->setFont(ui_font(8));
    entry->preset_menu->setFocusPolicy(Qt::StrongFocus);
    entry->preset_menu->setStyleSheet(menu_style());
    // Items drawn from the style sheet's item rules, not as menu entries in the closed
    // menu's "active" colours; the list's frame without the light strips above and below.
    entry->preset_menu->setItemDelegate(new QStyledItemDelegate(entry->preset_menu));
    entry->preset_menu->view()->window()->setStyleSheet(menu_list_style());
    grid->addWidget(entry->preset_menu, 0, 4, 2, 1, Qt::AlignVCenter);
    auto *explanation = label(group,
                              QStringLiteral("(CRF = Constant Rate Factor: lower = better quality & larger file, "
                                             "18 = visually lossless)"),
                              TEXT_DARKER, ui_font(7));
    explanation->setContentsMargins(0, 2, 0, 0);
    grid->addWidget(explanation, 2, 0, 1, 6);
    grid->setColumnStretch(5, 1); // the explanation's extra width goes past the controls
    entry->manual_group = group;
    line->addWidget(group);
    line->addStretch();

    entry->go_btn = flat_button(btn_row, QStringLiteral("GO"), YELLOW, BLACK, ui_font(9, true), 14, 2);
    line->addWidget(entry->go_btn);
    // Each compress row uses the same object names, so a lookup by name has to start from one row,
    // not from the window.
    entry->auto_btn->setObjectName(QStringLiteral("automatic"));
    entry->manual_btn->setObjectName(QStringLiteral("manual"));
    entry->crf_slider->setObjectName(QStringLiteral("crf"));
    entry->preset_menu->setObjectName(QStringLiteral("preset"));
    entry->go_btn->setObjectName(QStringLiteral("go"));

    // A child of the row, not of the button line, so it appears below the controls. It stays
    // hidden until the first run, and _compress_finished leaves it showing so that the result can
    // still be read.
    auto *progress = new QWidget(row);
    fill(progress, ROW);
    auto *column = new QVBoxLayout(progress);
    column->setContentsMargins(10, 0, 10, 6);
    column->setSpacing(2);
    entry->prog_canvas = new BarCanvas(progress);
    column->addWidget(entry->prog_canvas);
    entry->prog_lbl = label(progress, QString(), TEXT_FAINT, ui_font(8));
    entry->prog_lbl->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(entry->prog_lbl);
    row->layout()->addWidget(progress);
    entry->prog_frame = progress;
    entry->prog_canvas->setObjectName(QStringLiteral("progress"));
    entry->prog_lbl->setObjectName(QStringLiteral("progress_text"));
    progress->hide();

    // Connected only after the initial values are in. Adding items to an empty combo box selects
    // the first one and emits currentTextChanged, so an earlier connection would have overwritten
    // preset_var with "veryslow". The lambdas hold copies of the Entry, since the reference
    // parameter ends with this call.
    connect(entry->crf_slider, &QSlider::valueChanged, value, [entry, value](int v) {
        entry->crf_var = v;
        value->setNum(v);
    });
    connect(entry->preset_menu, &QComboBox::currentTextChanged, entry->preset_menu,
            [entry](const QString &preset) { entry->preset_var = preset; });
    // A click toggles a checkable button before `clicked` is emitted, so clicking the selected
    // mode unchecks it. set_mode runs on each click and checks it again.
    connect(entry->auto_btn, &QPushButton::clicked, this, [this, entry] { set_mode(entry, QStringLiteral("auto")); });
    connect(entry->manual_btn, &QPushButton::clicked, this,
            [this, entry] { set_mode(entry, QStringLiteral("manual")); });
    connect(entry->go_btn, &QPushButton::clicked, this, [this, entry] { _start_compress(entry); });
    set_mode(entry, entry->mode_var);
}

// Any value other than "manual" counts as automatic. Switching modes only hides the manual
// controls: crf_var and preset_var keep their values and are there again when the user switches
// back.
void ConverterWindow::set_mode(const Entry &entry, const QString &m)
{
    entry->mode_var = m;
    const bool manual = m == QLatin1String("manual");
    select_mode_button(entry->auto_btn, !manual);
    select_mode_button(entry->manual_btn, manual);
    // The weights stay as built: "Automatic" bold, "Manual" normal, whichever is selected.
    if (entry->manual_group)
        entry->manual_group->setVisible(manual);
}

void ConverterWindow::_start_compress(const Entry &entry)
{
    // An unset value means that no run has started yet and counts as not running. The flag goes up
    // before the job is made, so a second call for the same entry returns here until
    // _compress_finished clears it.
    if (entry->compressing.value_or(false))
        return;
    entry->compressing = true;
    if (entry->go_btn)
        entry->go_btn->setEnabled(false);
    if (entry->prog_frame)
        entry->prog_frame->show();
    if (entry->prog_lbl) {
        entry->prog_lbl->setText(QStringLiteral("Initialising encoder..."));
        set_text_color(entry->prog_lbl, TEXT_FAINT);
    }
    // Resets the colour as well as the length: _compress_progress reuses the bar's current colour,
    // so a run after a successful one would otherwise grow in green.
    if (entry->prog_canvas)
        entry->prog_canvas->set_bar(0, YELLOW);

    // The settings are read once: changes made while it runs apply to the next run.
    const bool manual = entry->mode_var == QLatin1String("manual");
    const int crf = manual ? entry->crf_var : AUTO_CRF;
    const QString preset = manual ? entry->preset_var : AUTO_PRESET;
    // Waits in the queue, "Initialising encoder..." at 0, until a slot is free.
    auto *job = new conversion_job::Job(_compression(entry->path, crf, preset), this);
    // All signals are connected before start(), so none can be missed. The job is a child of the
    // window and is deleted with it if it has not ended by then.
    connect(job, &conversion_job::Job::note, this, [entry](const QString &text) {
        if (entry->prog_lbl)
            entry->prog_lbl->setText(text);
    });
    connect(job, &conversion_job::Job::progress, this, [this, entry](int pct) { _compress_progress(entry, pct); });
    connect(job, &conversion_job::Job::finished, this, [this, entry, job](const QString &output) {
        // deleteLater, because the job is still in the middle of emitting this signal.
        job->deleteLater();
        // An empty path is how _compression says that the result was not smaller. It sent its note
        // before returning, so the label already holds the right words and they are only
        // recoloured.
        if (output.isEmpty()) { // not smaller, in the words of the last note
            _compress_finished(entry, entry->prog_lbl ? entry->prog_lbl->text() : QString(), YELLOW, false, QString());
            return;
        }
        const qint64 orig = QFileInfo(entry->path).size();
        const qint64 now = QFileInfo(output).size();
        // From 200 MB to 50 MB this gives (1 - 0.25) * 100, shown as "75.0% smaller". An empty or
        // vanished input has size 0 and gives 0 instead of a division by zero.
        const double reduction = orig ? (1 - static_cast<double>(now) / orig) * 100 : 0;
        const QString text =
            QStringLiteral("Done  %1 \u2192 %2  (%3% smaller)")
                .arg(ffmpeg_tool::size_text(orig), ffmpeg_tool::size_text(now), ffmpeg_tool::fixed(reduction, 1));
        _compress_finished(entry, text, GREEN, true, output);
    });
    connect(job, &conversion_job::Job::failed, this, [this, entry, job](const QString &why) {
        job->deleteLater();
        _compress_finished(entry, QStringLiteral("Failed: ") + first_chars(why, 80), RED, false, QString());
    });
    job->start();
}

// Multiplies before dividing because this is integer arithmetic: at width 300, 45 percent is 300 *
// 45 / 100 = 135 pixels, while 45 / 100 alone would be 0.
void ConverterWindow::_compress_progress(const Entry &entry, int pct)
{
    if (entry->prog_canvas)
        entry->prog_canvas->set_bar(entry->prog_canvas->width() * pct / 100, entry->prog_canvas->bar_color());
}

// Each way a job ends comes through here, so the button and the flag are restored in one place.
// `done` is true only when a new file was saved. Otherwise the bar stops where it was and no file
// is announced, so `output` may be empty.
void ConverterWindow::_compress_finished(const Entry &entry, const QString &text, const QColor &color, bool done,
                                         const QString &output)
{
    if (done && entry->prog_canvas)
        entry->prog_canvas->set_bar(entry->prog_canvas->width(), GREEN);
    if (entry->prog_lbl) {
        entry->prog_lbl->setText(text);
        set_text_color(entry->prog_lbl, color);
    }
    if (entry->go_btn)
        entry->go_btn->setEnabled(true);
    entry->compressing = false;
    _announce_end(entry, done);
    if (done)
        _announce_file(output);
}

// Builds the work without running it. The lambda copies its three inputs and does not capture the
// window, so it can run on another thread. It must not touch widgets: whatever the user sees goes
// through `report`.
conversion_job::Job::Work ConverterWindow::_compression(const QString &input, int crf, const QString &preset)
{
    return [input, crf, preset](conversion_job::Reporter &report) {
        const QString stem = output_names::stem_of(input) + QStringLiteral("_compressed");
        const QString ext = output_names::suffix_of(input);
        // Declared outside the try block so that the handler can see it. While it is empty no
        // scratch file was claimed, and there is nothing to remove.
        QString temp;
        try {
            temp = _claim_scratch(stem, ext);
            const converter::Compressed result =
                converter::_compress(input, temp, crf, preset, [&](double t, double dur) {
                    // Without a known duration there is no percentage to work out, so the label
                    // and the bar stay as they are.
                    if (dur <= 0)
                        return;
                    const int pct = ffmpeg_tool::progress_percent(t, dur);
                    report.note(QStringLiteral("Encoding...  %1 / %2  (%3%)")
                                    .arg(ffmpeg_tool::time_text(t), ffmpeg_tool::time_text(dur))
                                    .arg(pct));
                    report.progress(pct);
                });
            report.settle(); // a compression is never aborted: its end always counts
            if (!result.smaller) {
                // Removed already: the input stays the answer, and nothing new is announced.
                report.note(QStringLiteral("Not smaller  %1 \u2192 %2  (original kept)")
                                .arg(ffmpeg_tool::size_text(result.original), ffmpeg_tool::size_text(result.result)));
                return QString();
            }
            // The scratch file gets its final name only after the encoding has succeeded and
            // proved smaller, so an unfinished file never appears under that name. If the move
            // throws, the handler below removes the scratch file too.
            return output_names::move_into(temp, core::downloads_dir(), output_names::underscore_numbered(stem, ext));
        } catch (const std::exception &e) {
            if (!temp.isEmpty())
                QFile::remove(temp);
            core::trace(QStringLiteral("[CONVERT] compress failed: %1").arg(QString::fromUtf8(e.what())));
            // Has to be rethrown: an empty string returned here would be shown as "not smaller"
            // rather than as a failure.
            throw;
        }
    };
}

} // namespace converter_window
