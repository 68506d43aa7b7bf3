// The launcher's entry point: safe standard streams, fault dump, single instance, log,
// then the start sequence under one failure guard.
#pragma once

#include <QString>
#include <functional>

namespace shell {
class MainWindow;
}

namespace app {

// The steps of the start sequence that tests may replace.
struct StartSteps {
    std::function<void()> run_update_window;
    std::function<shell::MainWindow *()> build_window;
    std::function<void(shell::MainWindow *)> start_tray;
};

StartSteps default_start_steps();

// The whole process, from the first line of main(). Returns the exit code.
int main_entry(int argc, char **argv);

// Steps 1 to 12 of the start sequence under the failure guard; needs the QApplication.
// Returns the exit code.
int run_start_sequence(const StartSteps &steps);

// Ends the process at once with `code`, from anywhere inside the start sequence (the
// update window's Quit). Flushes what the launcher wrote; runs no other clean-up.
[[noreturn]] void exit_quietly(int code);

// Serves show requests from a second start (Linux): each is carried out on the GUI
// thread's loop and answered from there. Needs the QApplication.
void start_show_server();

// Brings back every top-level window of ours titled exactly `title`, hidden and minimised
// ones too, each in the state it had before (the answer to a second start). GUI thread.
void _find_and_show(const QString &title);

// The report that the failure guard writes and shows for a failure in `step`.
QString failure_report(const QString &step, const std::exception_ptr &failure);

} // namespace app
