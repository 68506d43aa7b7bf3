// A file's row: its labels, its format buttons and their conversion jobs.
#include "media/file_row.h"

#include "core/paths.h"
#include "core/trace.h"
#include "media/compress_row.h"
#include "media/conversion_job.h"
#include "media/converter.h"
#include "media/ffmpeg_job.h"
#include "media/ffmpeg_tool.h"
#include "media/output_names.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <stdexcept>

namespace converter_window {

using namespace style;

namespace {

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

// The work of a format button's job: ffmpeg from `input` into Temp, then into the
// downloads folder.
conversion_job::Job::Work _conversion(const QString &input, const QString &fmt)
{
    return [input, fmt](conversion_job::Reporter &report) {
        const QString stem = output_names::stem_of(input);
        const QString suffix = QLatin1Char('.') + fmt;
        QString temp;
        QString why;
        try {
            temp = claim_scratch(stem, suffix);
            const int code = converter::_run_ffmpeg(
                input, temp, [&](int pct) { report.progress(pct); },
                [&](std::shared_ptr<converter::RunningProcess> proc) { report.hold(proc); }, &why);
            if (!report.settle()) {
                QFile::remove(temp); // cancelled: nothing stays behind
                return QString();
            }
            if (code != 0 || !QFileInfo::exists(temp))
                throw std::runtime_error(QStringLiteral("code=%1").arg(code).toStdString());
            const QString temp_name = QFileInfo(temp).fileName();
            const auto numbered = output_names::underscore_numbered(stem, suffix);
            return output_names::move_into(temp, core::downloads_dir(),
                                           [&](int n) { return n == 0 ? temp_name : numbered(n); });
        } catch (const std::exception &e) {
            if (!temp.isEmpty())
                QFile::remove(temp);
            core::trace(QStringLiteral("[CONVERT] %1 failed: %2").arg(fmt, QString::fromUtf8(e.what())));
            // ffmpeg's own words; without them, what went wrong before it ran.
            throw std::runtime_error((why.isEmpty() ? QString::fromUtf8(e.what()) : why).toStdString());
        }
    };
}

} // namespace

QString claim_scratch(const QString &stem, const QString &suffix)
{
    if (!QDir().mkpath(core::downloads_dir()) || !QDir().mkpath(core::scratch_dir()))
        throw std::runtime_error("cannot create " + core::data_dir().toStdString());
    // A job writes in Temp and moves into the downloads folder only when complete, so a
    // half-written file never shows there. The name is taken now, so no other job writes
    // to it; ffmpeg writes over the empty file.
    return output_names::claim(core::scratch_dir(), output_names::underscore_numbered(stem, suffix));
}

FileRow::FileRow(const QString &path, const QStringList &formats, QObject *job_owner, QWidget *parent)
    : QFrame(parent), path_(path), name_(QFileInfo(path).fileName()), size_(QFileInfo(path).size()),
      job_owner_(job_owner), formats_(formats)
{
    setObjectName(QStringLiteral("file_row"));
    fill(this, ROW);
    setAccessibleName(name_);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *top = new QWidget(this);
    auto *top_line = new QHBoxLayout(top);
    top_line->setContentsMargins(10, 8, 10, 4);
    auto *name = new ElidedLabel(name_, top);
    name->setObjectName(QStringLiteral("file_name"));
    name->setTextFormat(Qt::PlainText);
    name->setFont(ui_font(10));
    set_text_color(name, TEXT_BRIGHT);
    name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    name->setToolTip(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
    detail_ = label(top, ffmpeg_tool::size_text(size_), TEXT_DARK, ui_font(9));
    detail_->setObjectName(QStringLiteral("detail"));
    top_line->addWidget(name, 1);
    top_line->addWidget(detail_);
    column->addWidget(top);

    if (formats.isEmpty()) {
        // The control line and the progress area take the place of the format buttons.
        compress_ = new CompressRow(path_, job_owner_, this);
        column->addWidget(compress_);
        connect(compress_, &CompressRow::ended, this, &FileRow::ended);
        connect(compress_, &CompressRow::saved, this, &FileRow::saved);
        _probe_duration();
        return;
    }
    auto *line = new QWidget(this);
    column->addWidget(line);
    auto *buttons = new QHBoxLayout(line);
    buttons->setContentsMargins(12, 0, 10, 8);
    buttons->setSpacing(4);
    for (const QString &fmt : formats)
        _add_button(fmt, line);
    buttons->addStretch();
}

void FileRow::_probe_duration()
{
    // The probe runs beside the window, so adding many files never freezes it.
    const QPointer<FileRow> self(this);
    const QString path = path_;
    const QString size = ffmpeg_tool::size_text(size_);
    ffmpeg_job::start_job([self, path, size] {
        const double dur = converter::_duration(path);
        if (dur <= 0)
            return;
        // Through the application object, which outlives every row; the guarded pointer
        // is looked at only on the GUI thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, dur, size] {
                if (self)
                    self->detail_->setText(ffmpeg_tool::time_text(dur) + QStringLiteral("  ") + size);
            },
            Qt::QueuedConnection);
    });
}

void FileRow::_add_button(const QString &fmt, QWidget *line)
{
    auto *canvas = new FormatCanvas(line);
    canvas->setObjectName(QStringLiteral("format_") + fmt);
    canvas->setAccessibleName(fmt.toUpper());
    canvas->setAccessibleDescription(QStringLiteral("ready"));
    canvas->setContextMenuPolicy(Qt::PreventContextMenu);
    connect(canvas, &FormatCanvas::pressed, this, [this, fmt] { _press(fmt); });
    connect(canvas, &FormatCanvas::hovered, this, [this, fmt](bool hovering) { _hover(fmt, hovering); });
    connect(canvas, &FormatCanvas::menu_asked, this, [this, fmt](const QPoint &at) { _menu(fmt, at); });
    buttons_[fmt].canvas = canvas;
    line->layout()->addWidget(canvas);
    // Draws what is stored then: 0, or what a click in the meantime set.
    QTimer::singleShot(60, canvas, [this, fmt] { _draw(fmt); });
}

ButtonState FileRow::state(const QString &fmt) const
{
    return buttons_.value(fmt).state;
}

int FileRow::percent(const QString &fmt) const
{
    return buttons_.value(fmt).pct;
}

int FileRow::count(ButtonState state) const
{
    int n = 0;
    for (const Button &b : buttons_)
        n += b.state == state;
    return n;
}

bool FileRow::busy() const
{
    if (compress_)
        return compress_->compressing().value_or(false);
    return count(ButtonState::converting) > 0;
}

QList<QWidget *> FileRow::tab_chain() const
{
    if (compress_)
        return compress_->tab_chain();
    QList<QWidget *> chain;
    for (const QString &fmt : formats_)
        chain << buttons_.value(fmt).canvas.data();
    return chain;
}

void FileRow::show_progress(const QString &fmt, int pct)
{
    const auto it = buttons_.find(fmt);
    if (it == buttons_.end())
        return;
    if (it->state != ButtonState::done && it->state != ButtonState::failed)
        it->pct = pct;
    _draw(fmt);
}

void FileRow::_draw(const QString &fmt)
{
    const Button b = buttons_.value(fmt);
    FormatCanvas *canvas = b.canvas;
    if (!canvas)
        return;
    const bool running = b.job && b.job->running();
    canvas->set_look(button_look(b.state, fmt, b.pct));
    // The state in words, for assistive tools and the tooltip; colour alone says nothing
    // to a screen reader. Setting a changed description announces it.
    const QString words = _describe(b.state, running, b.pct, b.error);
    if (canvas->accessibleDescription() != words) {
        canvas->setAccessibleDescription(words);
        QAccessibleEvent changed(canvas, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
    }
    QString tip;
    if (b.state == ButtonState::failed)
        tip = b.error.isEmpty() ? words : b.error;
    else if (b.state == ButtonState::done)
        tip = QDir::toNativeSeparators(b.output);
    if (canvas->toolTip() != tip)
        canvas->setToolTip(tip);
    canvas->setContextMenuPolicy(b.state == ButtonState::done ? Qt::DefaultContextMenu : Qt::PreventContextMenu);
}

void FileRow::_hover(const QString &fmt, bool hovering)
{
    const Button b = buttons_.value(fmt);
    const auto look = hover_look(b.state, fmt, b.pct, hovering);
    if (look && b.canvas)
        b.canvas->set_look(*look);
}

void FileRow::_press(const QString &fmt)
{
    Button &b = buttons_[fmt];
    if (b.state == ButtonState::converting) {
        // The cancel wins completely, or the job has settled its end and it follows.
        if (b.job && !b.job->abort())
            return;
        _end_job(fmt);
        b.state = ButtonState::ready;
        b.pct = 0;
        _draw(fmt);
        emit changed();
        return;
    }
    if (b.state != ButtonState::ready)
        return; // done and failed are final for this row
    auto *job = new conversion_job::Job(_conversion(path_, fmt), job_owner_);
    b.job = job;
    b.state = ButtonState::converting;
    b.pct = 0;
    // Waits in the queue with the converting look at 0 % until a slot is free.
    _draw(fmt);
    emit changed();
    connect(job, &conversion_job::Job::started, this, [this, fmt] { _draw(fmt); });
    connect(job, &conversion_job::Job::progress, this, [this, fmt](int pct) { show_progress(fmt, pct); });
    connect(job, &conversion_job::Job::finished, this, [this, fmt](const QString &output) {
        _end_job(fmt);
        Button &done = buttons_[fmt];
        done.state = ButtonState::done;
        done.pct = 100;
        done.output = output;
        _draw(fmt);
        emit changed();
        emit saved(output);
        emit ended(true);
    });
    connect(job, &conversion_job::Job::failed, this, [this, fmt](const QString &why) {
        _end_job(fmt);
        Button &failed = buttons_[fmt];
        failed.state = ButtonState::failed;
        failed.error = why;
        _draw(fmt);
        emit changed();
        emit ended(false);
    });
    job->start();
}

void FileRow::_end_job(const QString &fmt)
{
    Button &b = buttons_[fmt];
    if (b.job)
        b.job->deleteLater();
    b.job = nullptr;
}

void FileRow::_menu(const QString &fmt, const QPoint &at)
{
    const Button b = buttons_.value(fmt);
    if (b.canvas && b.state == ButtonState::done && !b.output.isEmpty())
        emit menu_asked(b.output, b.canvas->mapToGlobal(at));
}

} // namespace converter_window
