#include "app/crash_window.h"

#include "core/paths.h"
#include "platform/platform.h"

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <thread>

namespace app {

namespace {

// How long leaving may wait for the clipboard manager to take the copied report.
constexpr int CLIPBOARD_HANDOVER_MS = 3000;

QLabel *make_label(const QString &text, const QString &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(style);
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
    setStyleSheet(QStringLiteral("app--CrashWindow { background: #0a0a0a; }"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0x0a, 0x0a, 0x0a));
    setPalette(pal);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    header->setFixedHeight(48);
    header->setStyleSheet(QStringLiteral("#header { background: #000; }"));
    header->setAttribute(Qt::WA_StyledBackground);
    auto *header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(16, 0, 0, 0);
    header_row->setSpacing(0);
    const QString logo = QStringLiteral("font-family: 'Segoe UI'; font-size: 16pt; font-weight: bold; background: #000;");
    header_row->addWidget(make_label(QStringLiteral("VORLAN"), logo + QStringLiteral("color: #fff;"), header));
    header_row->addWidget(make_label(QStringLiteral("5"), logo + QStringLiteral("color: #FFE000;"), header));
    header_row->addWidget(make_label(QStringLiteral("  \u2014  Launch Error"),
                                     QStringLiteral("font-family: 'Segoe UI'; font-size: 11pt; color: #555; background: #000;"),
                                     header));
    header_row->addStretch(1);
    outer->addWidget(header);

    auto *log_line = make_label(QStringLiteral("Log: ") + log_path,
                                QStringLiteral("font-family: 'Segoe UI'; font-size: 9pt; color: #FFE000; background: #0a0a0a;"), this);
    log_line->setObjectName(QStringLiteral("log_line"));
    log_line->setContentsMargins(16, 8, 16, 0);
    outer->addWidget(log_line);

    auto *message = make_label(QStringLiteral("The launcher crashed before it could start:"),
                               QStringLiteral("font-family: 'Segoe UI'; font-size: 10pt; color: #888; background: #0a0a0a;"), this);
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
    report_area->setStyleSheet(QStringLiteral(
        "QPlainTextEdit { font-family: Consolas, monospace; font-size: 9pt; color: #f44336; background: #111; border: none; }"));
    auto *report_box = new QHBoxLayout;
    report_box->setContentsMargins(16, 0, 16, 8);
    report_box->addWidget(report_area);
    outer->addLayout(report_box, 1);

    auto *button_bar = new QWidget(this);
    button_bar->setObjectName(QStringLiteral("button_bar"));
    button_bar->setFixedHeight(48);
    button_bar->setAttribute(Qt::WA_StyledBackground);
    button_bar->setStyleSheet(QStringLiteral("#button_bar { background: #111; }"));
    auto *buttons = new QHBoxLayout(button_bar);
    buttons->setContentsMargins(12, 8, 12, 8);
    buttons->setSpacing(12);

    copy_button_ = new QPushButton(QStringLiteral("Copy Error"), button_bar);
    copy_button_->setFlat(true);
    copy_button_->setCursor(Qt::PointingHandCursor);
    copy_button_->setStyleSheet(QStringLiteral(
        "QPushButton { font-family: 'Segoe UI'; font-size: 10pt; font-weight: bold; color: #000; background: #FFE000;"
        " border: none; padding: 0 16px; }"));
    close_button_ = new QPushButton(QStringLiteral("Close"), button_bar);
    close_button_->setFlat(true);
    close_button_->setCursor(Qt::PointingHandCursor);
    close_button_->setStyleSheet(QStringLiteral(
        "QPushButton { font-family: 'Segoe UI'; font-size: 9pt; color: #888; background: #1e1e1e; border: none; padding: 0 12px; }"));
    copy_button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    close_button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    buttons->addWidget(copy_button_);
    buttons->addWidget(close_button_);
    buttons->addStretch(1);
    outer->addWidget(button_bar);

    connect(copy_button_, &QPushButton::clicked, this, &CrashWindow::_copy);
    connect(close_button_, &QPushButton::clicked, this, &QWidget::close);
}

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
    std::thread keeper;
    QObject::connect(win, &QObject::destroyed, &loop, [&loop, &keeper, report] {
        // The process leaves right after this window. On X11 the copied report would go
        // with it, so while the loop goes on serving the clipboard a worker hands it to the
        // clipboard manager; the loop ends when that is done or has timed out.
        const QClipboard *clipboard = QApplication::clipboard();
        if (!clipboard->ownsClipboard() || clipboard->text() != report) {
            loop.quit();
            return;
        }
        keeper = std::thread([&loop, text = report.toStdString()] {
            platform::keep_clipboard_after_exit(text, CLIPBOARD_HANDOVER_MS);
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    });
    win->show();
    loop.exec();
    if (keeper.joinable())
        keeper.join(); // it has posted the quit as its last step
}

} // namespace app
