#include "app/crash_window.h"

#include "core/paths.h"
#include "gui_style/window_look.h"
#include "platform/platform.h"

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

namespace app {

namespace {

using namespace window_look;

// How long leaving may wait for the clipboard manager to take the copied report.
constexpr int CLIPBOARD_HANDOVER_MS = 3000;

// The log path is shown as it is, never read as markup.
QLabel *make_label(QWidget *parent, const QString &text, const QColor &color, int points)
{
    QLabel *label = window_look::label(parent, text, color, window_look::ui_font(points));
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

CrashWindow::CrashWindow(const QString &report, const QString &log_path, QWidget *parent)
    : QWidget(parent), report_(report)
{
    setWindowTitle(QStringLiteral("Vorlan5 Launcher \u2014 Error"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(720, 480);
    setStyleSheet(QStringLiteral("app--CrashWindow { background: %1; }").arg(BG.name()));
    fill(this, BG);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    const Bar top = header(this, 48, 16);
    top.bar()->setObjectName(QStringLiteral("header"));
    add_logo(top, 16, false);
    top.row()->addWidget(make_label(top.bar(), QStringLiteral("  \u2014  Launch Error"), TEXT_FAINT, 11));
    top.row()->addStretch(1);
    outer->addWidget(top.bar());

    auto *log_line = make_label(this, QStringLiteral("Log: ") + log_path, YELLOW, 9);
    log_line->setObjectName(QStringLiteral("log_line"));
    log_line->setContentsMargins(16, 8, 16, 0);
    outer->addWidget(log_line);

    auto *message = make_label(this, QStringLiteral("The launcher crashed before it could start:"), TEXT, 10);
    message->setContentsMargins(16, 4, 16, 4);
    outer->addWidget(message);

    auto *report_area = new QPlainTextEdit(this);
    report_area->setObjectName(QStringLiteral("report"));
    report_area->setPlainText(report);
    report_area->setReadOnly(true);
    report_area->setLineWrapMode(QPlainTextEdit::NoWrap);
    report_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    report_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    report_area->setFrameShape(QFrame::NoFrame);
    report_area->setStyleSheet(
        QStringLiteral("QPlainTextEdit { font-family: Consolas, monospace; font-size: 9pt; color: %1; background: %2;"
                       " border: none; }")
            .arg(RED.name(), SURFACE.name()));
    auto *report_box = new QHBoxLayout;
    report_box->setContentsMargins(16, 0, 16, 8);
    report_box->addWidget(report_area);
    outer->addLayout(report_box, 1);

    const Bar bottom = bottom_bar(this, 48, 12);
    QWidget *button_bar = bottom.bar();
    button_bar->setObjectName(QStringLiteral("button_bar"));
    QHBoxLayout *buttons = bottom.row();

    copy_button_ = new QPushButton(QStringLiteral("Copy Error"), button_bar);
    copy_button_->setFlat(true);
    copy_button_->setCursor(Qt::PointingHandCursor);
    copy_button_->setFont(ui_font(10, true));
    copy_button_->setStyleSheet(flat_button_style(BLACK, YELLOW, 16));
    close_button_ = new QPushButton(QStringLiteral("Close"), button_bar);
    close_button_->setFlat(true);
    close_button_->setCursor(Qt::PointingHandCursor);
    close_button_->setFont(ui_font(9));
    close_button_->setStyleSheet(flat_button_style(TEXT, QUIET_BUTTON, 12));
    copy_button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    close_button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    buttons->addWidget(copy_button_);
    buttons->addWidget(close_button_);
    buttons->addStretch(1);
    outer->addWidget(button_bar);

    connect(copy_button_, &QPushButton::clicked, this, &CrashWindow::_copy);
    connect(close_button_, &QPushButton::clicked, this, &QWidget::close);
}

// Copies the stored report_, not the text area's content, so that _show_error can later compare
// the clipboard with the same string. The button is the timer's context, so closing the window
// within the 2 s drops the pending label change. With clicks at 0 s and 1.5 s the first timer
// restores the label at 2 s, half a second after the second click.
void CrashWindow::_copy()
{
    QClipboard *clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(report_);
    copy_button_->setText(QStringLiteral("Copied!"));
    // Every click has its own timer; a later click does not cancel an earlier one.
    QTimer::singleShot(2000, copy_button_, [button = copy_button_] { button->setText(QStringLiteral("Copy Error")); });
}

void _show_error(const QString &report)
{
    QPointer<CrashWindow> win = new CrashWindow(report, core::log_file());
    QEventLoop loop;
    std::unique_ptr<QThread> keeper;
    QObject::connect(win, &QObject::destroyed, &loop, [&loop, &keeper, report] {
        // The process leaves right after this window. On X11 the copied report would go
        // with it, so while the loop goes on serving the clipboard a thread of this function
        // hands it to the clipboard manager; the loop ends when that is done or has timed out.
        const QClipboard *clipboard = QApplication::clipboard();
        if (!clipboard->ownsClipboard() || clipboard->text() != report) {
            loop.quit();
            return;
        }
        keeper.reset(QThread::create(
            [text = report.toStdString()] { platform::keep_clipboard_after_exit(text, CLIPBOARD_HANDOVER_MS); }));
        // Emitted on the keeper as its last step, received here on the loop's thread.
        QObject::connect(keeper.get(), &QThread::finished, &loop, &QEventLoop::quit);
        keeper->start();
        if (!keeper->isRunning() && !keeper->isFinished())
            loop.quit(); // no thread to be had: leave without the handover
    });
    win->show();
    loop.exec();
    if (keeper)
        keeper->wait();
}

} // namespace app
