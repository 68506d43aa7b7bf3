#include "app/startup.h"

#include "app/already_running.h"
#include "app/crash_window.h"
#include "app/log.h"
#include "app/swap_outcome.h"
#include "app/tls_check.h"
#include "app/update_window.h"
#include "core/paths.h"
#include "core/trace.h"
#include "platform/platform.h"
#include "settings.h"
#include "shell/bring_back.h"
#include "shell/tray.h"
#include "shell/window.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#if defined(__GNUC__)
#include <cxxabi.h>
#endif
#include <qtwebenginewidgetsversion.h>
#include <typeinfo>

namespace app {

namespace {

QString exception_kind()
{
#if defined(__GNUC__)
    const std::type_info *type = abi::__cxa_current_exception_type();
    if (!type)
        return QStringLiteral("unknown exception");
    int status = 0;
    char *name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    QString kind = QString::fromLatin1(status == 0 && name ? name : type->name());
    std::free(name);
    return kind;
#else
    // MSVC has no ABI call for the type in flight; its names are readable as they stand.
    try {
        throw;
    } catch (const std::exception &e) {
        return QString::fromLatin1(typeid(e).name());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
#endif
}

// Collects "kind: message" for a failure and every failure nested inside it, outermost
// first, so that the innermost cause comes last.
void describe(const std::exception_ptr &failure, QStringList &lines)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        lines << exception_kind() + QStringLiteral(": ") + QString::fromUtf8(e.what());
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            describe(std::current_exception(), lines);
        }
    } catch (...) {
        lines << exception_kind() + QStringLiteral(": (no message)");
    }
}

} // namespace

void _find_and_show(const QString &title)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->windowTitle() == title)
            shell::bring_back(w);
}

QString failure_report(const QString &step, const std::exception_ptr &failure)
{
    QStringList lines;
    lines << QStringLiteral("Start-up failed (calls, innermost last):");
    lines << QStringLiteral("  main_entry");
    lines << QStringLiteral("  run_start_sequence");
    lines << QStringLiteral("  ") + step;
    describe(failure, lines);
    return lines.join(QLatin1Char('\n'));
}

void exit_quietly(int code)
{
    std::fflush(nullptr);
    std::_Exit(code);
}

StartSteps default_start_steps()
{
    StartSteps steps;
    steps.run_update_window = [] { _run_update_window(); };
    steps.build_window = [] { return shell::build_window(); };
    steps.start_tray = [](shell::MainWindow *win) { shell::tray::start_tray(win); };
    return steps;
}

int run_start_sequence(const StartSteps &steps)
{
    QString step = QStringLiteral("start sequence");
    try {
        p(QStringLiteral("=== Vorlan5 Launcher starting ==="));
        // A swap script that started this launcher waits for this point before it drops
        // the old executable; one that put the old executable back says so.
        confirm_swap_start();
        if (const QString note = rollback_note(); !note.isEmpty())
            p(note);
        p(QStringLiteral("Packaged build: %1")
              .arg(settings::PACKAGED ? QStringLiteral("True") : QStringLiteral("False")));

        if (settings::PACKAGED) {
            step = QStringLiteral("changing to the resource directory");
            // Beside the executable in a self-updating installation, in the layout's resource
            // folder in a package-managed one.
            const QString dir = shell::tray::icon_dir();
            if (!QDir::setCurrent(dir))
                throw std::runtime_error("cannot change to " + dir.toStdString());
            p(QStringLiteral("Working directory: ") + QDir::toNativeSeparators(dir));
        }

        p(QStringLiteral("Web view back end: Qt 5 (QtWebEngine)"));
        p(QStringLiteral("Web view loaded: QtWebEngine %1").arg(QStringLiteral(QTWEBENGINEWIDGETS_VERSION_STR)));

        step = QStringLiteral("_run_update_window");
        if (settings::PACKAGE_MANAGED) {
            // The package manager owns the installed files and brings their updates; a run
            // here would fight it (and could not write them as a normal user anyway).
            p(QStringLiteral("[UPDATER] Update skipped: the package manager keeps this installation up to date"));
        } else {
            steps.run_update_window();
        }

        step = QStringLiteral("build_window");
        shell::MainWindow *win = steps.build_window();

        step = QStringLiteral("start_tray");
        // start_tray only posts the icon's construction to this thread's loop and returns,
        // so no thread of its own is needed to call it.
        if (steps.start_tray)
            steps.start_tray(win);

        step = QStringLiteral("event loop");
        if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            try {
                app->setQuitOnLastWindowClosed(false);
                p(QStringLiteral("Qt5: setQuitOnLastWindowClosed(False)"));
            } catch (const std::exception &e) {
                p(QStringLiteral("Qt setQuitOnLastWindowClosed failed: ") + QString::fromUtf8(e.what()));
            }
        }

        // The loop lives until the main window is destroyed for good (tray Quit).
        QObject::connect(win, &shell::MainWindow::destroyed_for_good, QCoreApplication::instance(),
                         &QCoreApplication::quit, Qt::QueuedConnection);
        QObject::connect(win, &QObject::destroyed, QCoreApplication::instance(), &QCoreApplication::quit,
                         Qt::QueuedConnection);
        p(QStringLiteral("Starting the web view event loop (Qt 5)"));
        // The window appears as the loop starts, as the web view's own start would show it.
        QTimer::singleShot(0, win, [win] { win->show(); });
        QCoreApplication::exec();
        p(QStringLiteral("Web view event loop returned"));
        return 0;
    } catch (...) {
        const QString report = failure_report(step, std::current_exception());
        p(QStringLiteral("CRASH:\n") + report);
        try {
            _show_error(report);
        } catch (...) {
            // The report is in the log; nothing more to show it with.
        }
        return 0;
    }
}

void start_show_server()
{
    // Answered from the GUI thread's loop once the windows are back; never waited for
    // here, so a GUI thread that is busy in a long step cannot stall the serving thread
    // (the second start gives up on its own after a while).
    platform::serve_show_requests([](const std::string &title, platform::ShowAnswer answer) {
        const QString wanted = QString::fromStdString(title);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [wanted, answer] {
                _find_and_show(wanted);
                answer();
            },
            Qt::QueuedConnection);
    });
}

int main_entry(int argc, char **argv)
{
    platform::keep_large_blocks_apart();
    platform::redirect_missing_std_streams();
    platform::ignore_broken_pipe();
    platform::install_fault_dump();

    // QtWebEngine needs shared GL contexts set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Never deleted: the process leaves with an exit that runs no destructors.
    auto *app = new QApplication(argc, argv);
    app->setApplicationName(shell::TITLE);
    // Every launcher window, converter windows included, takes the tray's image.
    QApplication::setWindowIcon(shell::tray::launcher_icon());

    try {
        if (platform::acquire_single_instance() == platform::InstanceLock::already_running) {
            show_already_running();
            try {
                platform::bring_back_windows(shell::TITLE.toStdString());
            } catch (...) {
            }
            return 0;
        }
    } catch (const std::exception &e) {
        core::trace(QStringLiteral("[MUTEX] single instance check failed: ") + QString::fromUtf8(e.what()));
    }

    // Opened only now, so a second start leaves the running launcher's log alone.
    open_log(core::log_file());
    core::trace(app::tls_support_line());

    start_show_server();

    return run_start_sequence(default_start_steps());
}

} // namespace app
