// Self-update: the update run that hashes the installation, sends its manifest to the update
// server, stores what comes back and swaps the executable. This is what the rest of the
// launcher calls; the protocol is in update_protocol.h, the run's parts in update_run.h.
#pragma once

#include <QString>
#include <functional>

namespace updater {

using StatusFn = std::function<void(const QString &msg)>;
using ProgressFn = std::function<void(long long cur_kb, long long cur_total_kb, long long all_kb,
                                      long long all_total_kb, int file_count)>;
using DoneFn = std::function<void(int count)>;

// Starts one update run on the update's thread pool and returns. A development run (not the
// packaged build) only reports on_done(0) here, on the caller's thread.
void check_and_update(StatusFn on_status, ProgressFn on_progress, DoneFn on_done);
void abort();

// "[UPDATER] {m}" on the console, then on_status(m) when given; its failures are ignored.
void log(const QString &m, const StatusFn &on_status);

// "1,234,567"
QString _grouped(long long n);

} // namespace updater
