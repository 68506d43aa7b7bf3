// The update run as its callers drive it: what it takes from its surroundings, the run itself,
// its abort, the path check for what it receives and the ".new" executable it writes. Reached
// by the update module, the benchmarks, the fuzzers and the tests; the protocol it speaks is
// in update_protocol.h.
#pragma once

#include "update/updater.h"

#include <QString>
#include <atomic>
#include <functional>
#include <string>

namespace updater {

extern std::atomic<bool> _abort_flag;

// Where a received ordinary file may go: the normalised relative path ("/" separated),
// or empty when rel is absolute, starts with a separator, names a drive, climbs out, or
// (where links exist) leads through a link to somewhere outside `install_dir`.
QString _safe_destination(const QString &install_dir, const QString &rel);

using SwapFn = std::function<void(const std::string &data, const std::string &exe_path, const StatusFn &log)>;

// Everything a run takes from its surroundings; check_and_update fills it from the
// running executable and the built-in settings.
struct RunSetup {
    std::string exe_path;
    std::string host;
    int port = 0;
    std::string publisher;
    std::string trust_anchor;
    SwapFn swap;          // _swap_exe unless replaced
    QString digest_cache; // the digest cache file; empty for none
};

void _run(const RunSetup &setup, StatusFn on_status, ProgressFn on_progress, DoneFn on_done);

// Writes `data` as the executable's path with ".new" appended, replacing whatever stands
// there (a file, a link, a folder) and never writing through a link. Gives the path;
// throws with the system's words when it cannot.
std::string _write_new_exe(const std::string &data, const std::string &exe_path);

} // namespace updater
