// The update run's own parts, shared only by its files (updater*.cpp): nothing outside the
// update module reaches them.
#pragma once

#include "update/update_run.h"

#include <QSet>
#include <QString>
#include <filesystem>
#include <string>
#include <vector>

namespace updater {

// Removes the partial files that an interrupted run (a quit or a kill) left below
// `install_dir`, and the folders that held nothing else. Gives their relative paths.
std::vector<QString> _remove_partials(const QString &install_dir);

// The same check as _safe_destination for the many files of one run: the install folder is
// resolved once, and a folder found inside it is not resolved again.
class Destinations {
public:
    explicit Destinations(QString install_dir);
    QString check(const QString &rel);

private:
    QString install_dir_;
    std::filesystem::path base_; // the install folder with its links resolved
    bool base_ok_ = false;
    QSet<QString> inside_; // parent folders (relative) already found inside
};

RunSetup _default_setup();

// Writes the ".new" executable and the swap script, starts it and ends the process with
// code 9. Throws (and the process lives on) when any step before the end fails.
void _swap_exe(const std::string &data, const std::string &exe_path, const StatusFn &log);

} // namespace updater
