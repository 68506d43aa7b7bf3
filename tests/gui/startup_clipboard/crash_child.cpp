// A launcher whose start sequence fails: the crash report window opens, "Copy Error" is
// clicked, then "Close", and the process leaves as the launcher's main() does. Prints the
// report it was shown between two marker lines.
#include "app/crash_window.h"
#include "app/startup.h"
#include "shell/window.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app::StartSteps steps;
    steps.run_update_window = [] {};
    steps.build_window = []() -> shell::MainWindow * { throw std::runtime_error("injected failure"); };

    QString shown;
    std::function<void()> drive = [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *crash = qobject_cast<app::CrashWindow *>(w); crash && crash->isVisible()) {
                shown = crash->findChild<QPlainTextEdit *>("report")->toPlainText();
                QTest::mouseClick(crash->copy_button(), Qt::LeftButton);
                // The user reads "Copied!", then closes.
                QTimer::singleShot(300, crash, [crash] { QTest::mouseClick(crash->close_button(), Qt::LeftButton); });
                return;
            }
        QTimer::singleShot(20, drive);
    };
    QTimer::singleShot(0, drive);

    const int code = app::run_start_sequence(steps);
    std::printf("REPORT-BEGIN\n%s\nREPORT-END\n", shown.toUtf8().constData());
    app::exit_quietly(code);
}
