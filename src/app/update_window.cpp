#include "app/update_window.h"

#include "app/progress_track.h"
#include "app/startup.h"
#include "gui_style/window_look.h"
#include "update/run_reporter.h"

#include <QEventLoop>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace app {

// ---- done event ---------------------------------------------------------------------------

void DoneEvent::set()
{
    {
        std::lock_guard<std::mutex> lock(m_);
        set_ = true;
    }
    cv_.notify_all();
}

bool DoneEvent::is_set() const
{
    std::lock_guard<std::mutex> lock(m_);
    return set_;
}

bool DoneEvent::wait_for(std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, limit, [this] { return set_; });
}

// ---- window -------------------------------------------------------------------------------

namespace {

int floor_half(int v)
{
    return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

QLabel *label(const QString &text, const QColor &colour, int points)
{
    return window_look::label(nullptr, text, colour, window_look::ui_font(points));
}

} // namespace

QPoint update_window_position(int screen_width, int screen_height)
{
    return {floor_half(screen_width - UpdateWindow::WIDTH), floor_half(screen_height - UpdateWindow::HEIGHT)};
}

UpdateWindow::Hooks UpdateWindow::default_hooks()
{
    Hooks hooks;
    hooks.start_run = updater::check_and_update;
    hooks.abort_run = updater::abort;
    hooks.exit_process = [](int code) { exit_quietly(code); };
    return hooks;
}

UpdateWindow::UpdateWindow(std::shared_ptr<DoneEvent> done_event, Hooks hooks, QWidget *parent)
    : QWidget(parent), done_event_(std::move(done_event)), hooks_(std::move(hooks)),
      reports_(new updater::RunReporter(this))
{
    setWindowTitle(QStringLiteral("Vorlan5 Launcher"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Closing this window must never end the application: start-up goes on after it.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFixedSize(WIDTH, HEIGHT);
    setAutoFillBackground(true);
    setObjectName(QStringLiteral("v5update"));
    setStyleSheet(QStringLiteral("#v5update { background: %1; }").arg(window_look::BG.name()));
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(update_window_position(screen->geometry().width(), screen->geometry().height()));

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    const window_look::Bar header = window_look::header(this, 44, 14);
    window_look::add_logo(header, 14, true);
    header.row()->addStretch(1);
    root->addWidget(header.bar());

    // The body's layouts nest in the window's own, so activating it sizes the tracks at once.
    auto *body = new QVBoxLayout;
    body->setContentsMargins(20, 12, 20, 0);
    body->setSpacing(0);
    status_ = label(QStringLiteral("Checking for updates..."), window_look::TEXT, 10);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    body->addWidget(status_);
    body->addSpacing(10);
    current_label_ = label(QString(), window_look::TEXT_DIM, 9);
    body->addWidget(current_label_);
    body->addSpacing(2);
    current_track_ = new ProgressTrack(window_look::TRACK, window_look::YELLOW, QStringLiteral("Current file"));
    body->addWidget(current_track_);
    body->addSpacing(4);
    total_label_ = label(QString(), window_look::TEXT_DIM, 9);
    body->addWidget(total_label_);
    body->addSpacing(2);
    total_track_ = new ProgressTrack(window_look::TRACK, window_look::WHITE, QStringLiteral("Total"));
    body->addWidget(total_track_);
    body->addSpacing(4);
    body->addStretch(1);
    root->addLayout(body, 1);
    for (QWidget *w : {static_cast<QWidget *>(current_label_), static_cast<QWidget *>(current_track_),
                       static_cast<QWidget *>(total_label_), static_cast<QWidget *>(total_track_)})
        w->hide();

    auto *buttons = new QWidget;
    buttons->setFixedHeight(44);
    auto *button_row = new QHBoxLayout(buttons);
    button_row->setContentsMargins(0, 8, 12, 8);
    button_row->addStretch(1);
    quit_button_ = new QPushButton(QStringLiteral("Quit"));
    quit_button_->setFlat(true);
    quit_button_->setFont(window_look::ui_font(9));
    quit_button_->setCursor(Qt::PointingHandCursor);
    // A focused Quit draws a yellow ring inside its own edge: the same size, the same
    // look otherwise.
    quit_button_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; padding: 0 12px; }"
                       "QPushButton:focus { border: 1px solid %3; padding: 0 11px; }")
            .arg(window_look::TRACK.name(), window_look::TEXT_DIM.name(), window_look::YELLOW.name()));
    quit_button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    button_row->addWidget(quit_button_);
    root->addWidget(buttons);
    connect(quit_button_, &QPushButton::clicked, this, &UpdateWindow::_quit);

    finish_timer_.setSingleShot(true);
    connect(&finish_timer_, &QTimer::timeout, this, &UpdateWindow::_finish);
    connect(reports_, &updater::RunReporter::status, this, &UpdateWindow::_set_status);
    connect(reports_, &updater::RunReporter::progress, this, &UpdateWindow::_upd);
    connect(reports_, &updater::RunReporter::done, this, &UpdateWindow::_on_done);
}

void UpdateWindow::start()
{
    // Once the window is gone, a done report fails, so that the run ends there and swaps
    // nothing in.
    hooks_.start_run(reports_->status_fn(), reports_->progress_fn(), reports_->done_fn());
}

void UpdateWindow::_set_status(const QString &msg)
{
    status_->setText(msg);
}

void UpdateWindow::_upd(long long cur_kb, long long cur_total_kb, long long all_kb, long long all_total_kb,
                        int file_count)
{
    if (!downloading_) {
        downloading_ = true;
        current_label_->show();
        current_track_->show();
        total_label_->show();
        total_track_->show();
    }
    current_label_->setText(
        QStringLiteral("Current file:  %1 KB / %2 KB").arg(updater::_grouped(cur_kb), updater::_grouped(cur_total_kb)));
    total_label_->setText(QStringLiteral("Total (%1 file%2):  %3 KB / %4 KB")
                              .arg(file_count)
                              .arg(file_count == 1 ? QString() : QStringLiteral("s"))
                              .arg(updater::_grouped(all_kb), updater::_grouped(all_total_kb)));
    layout()->activate();
    current_track_->set_fraction(cur_kb, cur_total_kb);
    total_track_->set_fraction(all_kb, all_total_kb);
    // The label's words go with the bar to assistive tools.
    current_track_->setAccessibleDescription(current_label_->text());
    total_track_->setAccessibleDescription(total_label_->text());
}

void UpdateWindow::_on_done(int count)
{
    finish_timer_.start(count == 0 ? 0 : FINISH_DELAY_MS);
}

void UpdateWindow::_finish()
{
    if (question_) {
        // The run has ended, but the user is still being asked: the answer decides.
        finish_pending_ = true;
        return;
    }
    done_event_->set();
    close();
}

void UpdateWindow::_quit()
{
    if (question_) {
        question_->raise();
        return;
    }
    question_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quit Update"),
                                QStringLiteral("Are you sure?\nThis might cause file corruption."),
                                QMessageBox::Yes | QMessageBox::No, this);
    question_->setAttribute(Qt::WA_DeleteOnClose);
    // Enter must not abort the update by accident.
    question_->setDefaultButton(QMessageBox::No);
    connect(question_, &QMessageBox::finished, this, &UpdateWindow::_quit_answered);
    question_->open();
}

void UpdateWindow::_quit_answered()
{
    QMessageBox *box = question_;
    const bool yes = box && box->standardButton(box->clickedButton()) == QMessageBox::Yes;
    question_ = nullptr; // the box deletes itself once closed
    if (!yes) {
        // The update goes on; an outcome that came meanwhile finishes the window now.
        if (finish_pending_)
            _finish();
        return;
    }
    hooks_.abort_run();
    hide();
    deleteLater();
    hooks_.exit_process(0);
}

QString UpdateWindow::status_text() const
{
    return status_->text();
}

QString UpdateWindow::current_label_text() const
{
    return current_label_->text();
}

QString UpdateWindow::total_label_text() const
{
    return total_label_->text();
}

int UpdateWindow::current_bar_width() const
{
    return current_track_->bar_width();
}

int UpdateWindow::total_bar_width() const
{
    return total_track_->bar_width();
}

int UpdateWindow::current_track_width() const
{
    return current_track_->width();
}

bool UpdateWindow::blocks_shown() const
{
    return !current_track_->isHidden() && !total_track_->isHidden() && !current_label_->isHidden() &&
           !total_label_->isHidden();
}

// ---- start-up's step ------------------------------------------------------------------------

bool run_update_window(const UpdateWindow::Hooks &hooks, std::chrono::milliseconds wait_limit)
{
    auto done_event = std::make_shared<DoneEvent>();
    QEventLoop loop;
    auto *window = new UpdateWindow(done_event, hooks);
    QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
    window->show();
    window->start();
    loop.exec();
    return done_event->wait_for(wait_limit);
}

void _run_update_window()
{
    run_update_window(UpdateWindow::default_hooks(), std::chrono::seconds(30));
}

} // namespace app
