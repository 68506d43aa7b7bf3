// What the launcher calls: starting a run on the update's own pool, its status lines, the
// user's abort, and the swap that puts a new executable in place at the end of a run.
#include "update/update_protocol.h"
#include "update/update_run_p.h"

#include "core/atomic_file.h"
#include "core/fs_path.h"
#include "core/paths.h"
#include "core/trace.h"
#include "platform/platform.h"
#include "settings.h"

#include <QFile>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace updater {

namespace {

QString path_text(const std::string &p)
{
    return QString::fromUtf8(p.data(), static_cast<int>(p.size()));
}

// Where runs go. Never destroyed: the process may end with a run under way (a quit, the
// swap's exit with code 9), and nothing waits for it at exit, where the global pool would be
// waited for. A run is a few at a time at most; each starts at once.
QThreadPool &run_pool()
{
    static QThreadPool *const pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(std::max(4, p->maxThreadCount()));
        return p;
    }();
    return *pool;
}

} // namespace

QString _grouped(long long n)
{
    QString digits = QString::number(n < 0 ? -n : n);
    for (int i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return n < 0 ? QLatin1Char('-') + digits : digits;
}

void log(const QString &m, const StatusFn &on_status)
{
    core::trace(QStringLiteral("[UPDATER] ") + m);
    if (!on_status)
        return;
    try {
        on_status(m);
    } catch (...) {
        // A failing status display must not stop the run.
    }
}

void abort()
{
    _abort_flag.store(true);
}

RunSetup _default_setup()
{
    RunSetup setup;
    setup.exe_path = platform::executable_path();
    setup.host = settings::UPDATE_HOST;
    setup.port = settings::UPDATE_PORT;
    setup.publisher = settings::UPDATE_PUBLISHER;
    setup.trust_anchor = settings::UPDATE_TRUST_ANCHOR;
    setup.swap = _swap_exe;
    setup.digest_cache = core::digest_cache_file();
    return setup;
}

void check_and_update(StatusFn on_status, ProgressFn on_progress, DoneFn on_done)
{
    if (!settings::PACKAGED) {
        core::trace(QStringLiteral("[UPDATER] Development run: update skipped"));
        if (on_done)
            on_done(0);
        return;
    }
    _abort_flag.store(false);
    // The run owns copies of all it uses, so nothing it reaches goes while it runs.
    run_pool().start([setup = _default_setup(), on_status = std::move(on_status), on_progress = std::move(on_progress),
                      on_done = std::move(on_done)] {
        try {
            _run(setup, on_status, on_progress, on_done);
        } catch (const std::exception &e) {
            // A failing done report, or a failed swap: the run ends here and the
            // launcher carries on without the new executable.
            core::trace(QStringLiteral("[UPDATER] Update run ended: %1").arg(QString::fromUtf8(e.what())));
        } catch (...) {
            core::trace(QStringLiteral("[UPDATER] Update run ended"));
        }
    });
}

std::string _write_new_exe(const std::string &data, const std::string &exe_path)
{
    const std::string new_path = exe_path + ".new";
    const QString new_file = path_text(new_path);
    const auto cannot = [&](const QString &why) {
        return std::runtime_error("cannot write " + new_path + ": " + why.toStdString());
    };
    // Whatever stands at the name goes first: a link would have the program written through
    // it (and moved over the executable as a link), a folder would block every later update.
    std::error_code ec;
    std::filesystem::remove_all(core::to_fs_path(new_file), ec); // links are removed, not followed
    if (ec)
        throw cannot(QString::fromStdString(ec.message()));
    // Written under a partial name made new (never through a link) and renamed to ".new"
    // only when every byte is on the disk: a swap script of an earlier, interrupted run may
    // still be waiting to move ".new" in, and must never find it half written. The new
    // launcher must be as runnable as the one it replaces.
    const QFileDevice::Permissions p = QFile::permissions(path_text(exe_path));
    const auto bits = static_cast<unsigned>(p);
    const unsigned mode = (((bits >> 12) & 7u) << 6) | (((bits >> 4) & 7u) << 3) | (bits & 7u);
    const QString failure =
        core::save_file_atomically(new_file, data.data(), data.size(), core::SaveOptions{mode ? mode : 0755u, true});
    if (!failure.isEmpty())
        throw cannot(failure);
    return new_path;
}

void _swap_exe(const std::string &data, const std::string &exe_path, const StatusFn &log_fn)
{
    // Swapping in again right after the script put this launcher back would restart it over
    // and over; the next start tries the release again.
    if (!qEnvironmentVariableIsEmpty(platform::SWAP_ROLLED_BACK_ENV))
        throw std::runtime_error("no executable is swapped in until the next start: this launcher was put back "
                                 "after a failed update");
    const std::string new_path = _write_new_exe(data, exe_path);
    const std::string script = platform::write_swap_script(new_path, exe_path);
    if (log_fn)
        log_fn(QStringLiteral("Restarting to apply exe update..."));
    platform::start_swap_script(script, new_path, exe_path);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    platform::kill_self_with_code_9();
}

} // namespace updater
