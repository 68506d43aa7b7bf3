// The update progress window shown before the main window: the run's status, two
// progress bars, and a Quit button.
#pragma once

#include "update/updater.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QLabel;
class QFrame;
class QPushButton;

namespace app {
class ProgressTrack;
}
namespace updater {
class RunReporter;
}

namespace app {

// Set on the GUI thread when the window finishes after an outcome; waited for there too.
class DoneEvent {
public:
    void set();
    bool is_set() const;
    bool wait_for(std::chrono::milliseconds limit) const;

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    bool set_ = false;
};

class UpdateWindow : public QWidget {
    Q_OBJECT
public:
    using RunStarter = std::function<void(updater::StatusFn, updater::ProgressFn, updater::DoneFn)>;
    // What the window calls outside itself; tests replace them.
    struct Hooks {
        RunStarter start_run;                  // updater::check_and_update
        std::function<void()> abort_run;       // updater::abort
        std::function<void(int)> exit_process; // app::exit_quietly
    };
    static Hooks default_hooks();

    static constexpr int WIDTH = 420;
    static constexpr int HEIGHT = 220;
    static constexpr int FINISH_DELAY_MS = 800;

    UpdateWindow(std::shared_ptr<DoneEvent> done_event, Hooks hooks, QWidget *parent = nullptr);

    // Starts the update run with the window's three callbacks.
    void start();

    QString status_text() const;
    QString current_label_text() const;
    QString total_label_text() const;
    int current_bar_width() const;
    int total_bar_width() const;
    int current_track_width() const;
    bool blocks_shown() const;
    QPushButton *quit_button() const { return quit_button_; }
    ProgressTrack *current_track() const { return current_track_; }
    ProgressTrack *total_track() const { return total_track_; }
    // The "Quit Update" question while it is open; null otherwise.
    QMessageBox *quit_question() const { return question_; }
    const QTimer &finish_timer() const { return finish_timer_; }

private:
    void _set_status(const QString &msg);
    void _upd(long long cur_kb, long long cur_total_kb, long long all_kb, long long all_total_kb, int file_count);
    void _on_done(int count);
    void _finish();
    void _quit();
    void _quit_answered();

    std::shared_ptr<DoneEvent> done_event_;
    Hooks hooks_;
    // Hears the run from its thread; the window's child, so the run's reports stop reaching
    // anything when the window goes.
    updater::RunReporter *reports_;
    bool downloading_ = false;
    // The question is answered through the window's own loop, never a nested one, so an
    // outcome that arrives meanwhile waits for the answer instead of deleting the window
    // under it.
    QPointer<QMessageBox> question_;
    bool finish_pending_ = false;
    QLabel *status_;
    QLabel *current_label_;
    ProgressTrack *current_track_;
    QLabel *total_label_;
    ProgressTrack *total_track_;
    QPushButton *quit_button_;
    QTimer finish_timer_;
};

// Top-left corner of a WIDTH x HEIGHT window centred on a screen of this size, halves
// rounded down.
QPoint update_window_position(int screen_width, int screen_height);

// Shows the window, runs its loop until it is destroyed, then waits at most `wait_limit`
// for the done event. Returns whether the done event was set.
bool run_update_window(const UpdateWindow::Hooks &hooks, std::chrono::milliseconds wait_limit);

// Start-up's step: the window with the real update run; returns when the update is done.
void _run_update_window();

} // namespace app
