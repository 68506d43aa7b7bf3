// The compress window's per-file controls and the compression job.
#include "media/compress_row.h"

#include "core/paths.h"
#include "core/trace.h"
#include "media/conversion_job.h"
#include "media/converter.h"
#include "media/ffmpeg_tool.h"
#include "media/file_row.h"
#include "media/format_canvas.h"
#include "media/output_names.h"

#include <QAbstractItemView>
#include <QFile>
#include <QFileInfo>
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

const QStringList PRESETS = {"veryslow", "slow", "medium", "fast"};
constexpr int AUTO_CRF = 18;
const QString AUTO_PRESET = QStringLiteral("veryslow");
constexpr int FIRST_CRF = 18;
const QString FIRST_PRESET = QStringLiteral("slow");

QString first_chars(const QString &text, int count)
{
    const QVector<uint> ucs4 = text.toUcs4();
    return QString::fromUcs4(ucs4.constData(), std::min(count, ucs4.size()));
}

void select_mode_button(QPushButton *button, bool selected)
{
    button->setStyleSheet(selected ? flat_button_style(BLACK, YELLOW, 8, 2, TEXT_FAINT)
                                   : flat_button_style(TEXT_DIM, TRACK, 8, 2, TEXT_FAINT));
    // Selected in words too, for assistive tools: the colours alone say nothing there.
    button->setChecked(selected);
}

// A named part of the row, on the row's ground.
QWidget *_part(QWidget *parent, const char *name)
{
    auto *part = new QWidget(parent);
    part->setObjectName(QString::fromLatin1(name));
    fill(part, ROW);
    return part;
}

// The work of a compress row's job: a smaller copy into Temp, then into the downloads
// folder; nothing when it came out no smaller.
conversion_job::Job::Work _compression(const QString &input, int crf, const QString &preset)
{
    return [input, crf, preset](conversion_job::Reporter &report) {
        const QString stem = output_names::stem_of(input) + QStringLiteral("_compressed");
        const QString ext = output_names::suffix_of(input);
        QString temp;
        try {
            temp = claim_scratch(stem, ext);
            const converter::Compressed result =
                converter::_compress(input, temp, crf, preset, [&](double t, double dur) {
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
            return output_names::move_into(temp, core::downloads_dir(), output_names::underscore_numbered(stem, ext));
        } catch (const std::exception &e) {
            if (!temp.isEmpty())
                QFile::remove(temp);
            core::trace(QStringLiteral("[CONVERT] compress failed: %1").arg(QString::fromUtf8(e.what())));
            throw;
        }
    };
}

} // namespace

CompressRow::CompressRow(const QString &path, QObject *job_owner, QWidget *parent)
    : QWidget(parent), path_(path), job_owner_(job_owner)
{
    fill(this, ROW);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *line = _part(this, "controls");
    column->addWidget(line);
    _build_controls(line);

    prog_frame_ = _part(this, "progress_area");
    auto *progress = new QVBoxLayout(prog_frame_);
    progress->setContentsMargins(10, 0, 10, 6);
    progress->setSpacing(2);
    prog_canvas_ = new BarCanvas(prog_frame_);
    prog_canvas_->setObjectName(QStringLiteral("progress"));
    progress->addWidget(prog_canvas_);
    prog_lbl_ = label(prog_frame_, QString(), TEXT_FAINT, ui_font(8));
    prog_lbl_->setObjectName(QStringLiteral("progress_text"));
    prog_lbl_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    progress->addWidget(prog_lbl_);
    column->addWidget(prog_frame_);
    prog_frame_->hide();
    _set_mode(false);
}

void CompressRow::_build_controls(QWidget *line)
{
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(10, 0, 10, 8);
    row->setSpacing(0);

    auto_btn_ = flat_button(line, QStringLiteral("Automatic"), YELLOW, BLACK, ui_font(8, true), 8, 2);
    manual_btn_ = flat_button(line, QStringLiteral("Manual"), TRACK, TEXT_DIM, ui_font(8), 8, 2);
    auto_btn_->setObjectName(QStringLiteral("automatic"));
    manual_btn_->setObjectName(QStringLiteral("manual"));
    // Checkable, so that assistive tools tell which is selected; not an exclusive group,
    // so that Tab reaches both (_set_mode keeps exactly one checked).
    for (QPushButton *mode : {auto_btn_, manual_btn_})
        mode->setCheckable(true);
    row->addWidget(auto_btn_);
    row->addSpacing(2);
    row->addWidget(manual_btn_);
    row->addSpacing(12);

    manual_group_ = _part(line, "manual_group");
    auto *grid = new QGridLayout(manual_group_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    auto *crf_label = label(manual_group_, QStringLiteral("CRF"), TEXT_FAINT, ui_font(8));
    grid->addWidget(crf_label, 0, 0, 2, 1, Qt::AlignVCenter);
    grid->setColumnMinimumWidth(1, 4);
    auto *value = label(manual_group_, QString::number(FIRST_CRF), YELLOW, ui_font(7));
    value->setAlignment(Qt::AlignCenter);
    grid->addWidget(value, 0, 2);
    crf_slider_ = new Focusable<QSlider>(Qt::Horizontal, manual_group_);
    crf_slider_->setObjectName(QStringLiteral("crf"));
    crf_slider_->setAccessibleName(QStringLiteral("CRF"));
    crf_label->setBuddy(crf_slider_);
    crf_slider_->setRange(14, 28);
    crf_slider_->setSingleStep(1);
    crf_slider_->setPageStep(1);
    crf_slider_->setValue(FIRST_CRF);
    crf_slider_->setFixedWidth(100);
    crf_slider_->setFocusPolicy(Qt::StrongFocus);
    crf_slider_->setStyleSheet(slider_style());
    grid->addWidget(crf_slider_, 1, 2);
    grid->setColumnMinimumWidth(3, 6);
    preset_menu_ = new PresetMenu(manual_group_);
    preset_menu_->setObjectName(QStringLiteral("preset"));
    preset_menu_->setAccessibleName(QStringLiteral("Preset"));
    preset_menu_->addItems(PRESETS);
    preset_menu_->setCurrentText(FIRST_PRESET);
    preset_menu_->setFont(ui_font(8));
    preset_menu_->setFocusPolicy(Qt::StrongFocus);
    preset_menu_->setStyleSheet(menu_style());
    // Items drawn from the style sheet's item rules, not as menu entries in the closed
    // menu's "active" colours; the list's frame without the light strips above and below.
    preset_menu_->setItemDelegate(new QStyledItemDelegate(preset_menu_));
    preset_menu_->view()->window()->setStyleSheet(menu_list_style());
    grid->addWidget(preset_menu_, 0, 4, 2, 1, Qt::AlignVCenter);
    auto *explanation = label(manual_group_,
                              QStringLiteral("(CRF = Constant Rate Factor: lower = better quality & larger file, "
                                             "18 = visually lossless)"),
                              TEXT_DARKER, ui_font(7));
    explanation->setContentsMargins(0, 2, 0, 0);
    grid->addWidget(explanation, 2, 0, 1, 6);
    grid->setColumnStretch(5, 1); // the explanation's extra width goes past the controls
    row->addWidget(manual_group_);
    row->addStretch();

    go_btn_ = flat_button(line, QStringLiteral("GO"), YELLOW, BLACK, ui_font(9, true), 14, 2);
    go_btn_->setObjectName(QStringLiteral("go"));
    row->addWidget(go_btn_);

    connect(crf_slider_, &QSlider::valueChanged, value, [value](int v) { value->setNum(v); });
    connect(auto_btn_, &QPushButton::clicked, this, [this] { _set_mode(false); });
    connect(manual_btn_, &QPushButton::clicked, this, [this] { _set_mode(true); });
    connect(go_btn_, &QPushButton::clicked, this, &CompressRow::_start);
}

QList<QWidget *> CompressRow::tab_chain() const
{
    return {auto_btn_, manual_btn_, crf_slider_, preset_menu_, go_btn_};
}

void CompressRow::_set_mode(bool manual)
{
    select_mode_button(auto_btn_, !manual);
    select_mode_button(manual_btn_, manual);
    // The weights stay as built: "Automatic" bold, "Manual" normal, whichever is selected.
    manual_group_->setVisible(manual);
}

void CompressRow::_start()
{
    if (compressing_.value_or(false))
        return;
    compressing_ = true;
    go_btn_->setEnabled(false);
    prog_frame_->show();
    prog_lbl_->setText(QStringLiteral("Initialising encoder..."));
    set_text_color(prog_lbl_, TEXT_FAINT);
    prog_canvas_->set_bar(0, YELLOW);

    // The settings are read once: changes made while it runs apply to the next run.
    const bool manual = manual_btn_->isChecked();
    const int crf = manual ? crf_slider_->value() : AUTO_CRF;
    const QString preset = manual ? preset_menu_->currentText() : AUTO_PRESET;
    // Waits in the queue, "Initialising encoder..." at 0, until a slot is free.
    auto *job = new conversion_job::Job(_compression(path_, crf, preset), job_owner_);
    connect(job, &conversion_job::Job::note, this, [this](const QString &text) { prog_lbl_->setText(text); });
    connect(job, &conversion_job::Job::progress, this, &CompressRow::_progress);
    connect(job, &conversion_job::Job::finished, this, [this, job](const QString &output) {
        job->deleteLater();
        if (output.isEmpty()) { // not smaller, in the words of the last note
            _finished(prog_lbl_->text(), YELLOW, false, QString());
            return;
        }
        const qint64 orig = QFileInfo(path_).size();
        const qint64 now = QFileInfo(output).size();
        const double reduction = orig ? (1 - static_cast<double>(now) / orig) * 100 : 0;
        const QString text =
            QStringLiteral("Done  %1 \u2192 %2  (%3% smaller)")
                .arg(ffmpeg_tool::size_text(orig), ffmpeg_tool::size_text(now), ffmpeg_tool::fixed(reduction, 1));
        _finished(text, GREEN, true, output);
    });
    connect(job, &conversion_job::Job::failed, this, [this, job](const QString &why) {
        job->deleteLater();
        _finished(QStringLiteral("Failed: ") + first_chars(why, 80), RED, false, QString());
    });
    job->start();
}

void CompressRow::_progress(int pct)
{
    prog_canvas_->set_bar(prog_canvas_->width() * pct / 100, prog_canvas_->bar_color());
}

void CompressRow::_finished(const QString &text, const QColor &color, bool done, const QString &output)
{
    if (done)
        prog_canvas_->set_bar(prog_canvas_->width(), GREEN);
    prog_lbl_->setText(text);
    set_text_color(prog_lbl_, color);
    go_btn_->setEnabled(true);
    compressing_ = false;
    emit ended(done);
    if (done)
        emit saved(output);
}

} // namespace converter_window
