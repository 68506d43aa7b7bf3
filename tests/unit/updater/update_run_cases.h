// The update run's table of cases against a scripted server, one file per family: each case
// is named, says what the server sends, the statuses and outcome it expects, and what it
// checks in the installation afterwards. test_updater_run.cpp runs them all.
#pragma once

#include "scripted_server.h"

#include "signing.h"
#include "update/updater.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <array>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace testupdate {

inline const QString EXE = QStringLiteral("vorlan5-launcher");
inline const std::string CA_DIR = V5_DEV_CA_DIR;
inline const QString CHECKING = QStringLiteral("Checking for updates...");
inline const QString UP_TO_DATE = QStringLiteral("Already up to date");

inline QByteArray pattern(int n, int seed = 0)
{
    QByteArray out(n, '\0');
    for (int i = 0; i < n; ++i)
        out[i] = static_cast<char>((i * 131 + seed) & 0xff);
    return out;
}

// A "newer launcher" signed by one of the development certificates.
inline QByteArray signed_exe(const std::string &who, const QByteArray &content = "new launcher build 2\n")
{
    return QByteArray::fromStdString(
        devupdate::sign_appended(content.toStdString(), CA_DIR + "/" + who + ".pem", CA_DIR + "/" + who + ".key"));
}

inline QString downloading(const QString &rel, long long size)
{
    return QStringLiteral("Downloading: %1 (%2 bytes)").arg(rel, updater::_grouped(size));
}

inline QString refused_path(const QString &rel)
{
    return QStringLiteral("Refused %1: the path leads outside the install folder").arg(rel);
}

// The server's side of the check: read it and answer nothing yet.
inline void skip_check(ServerSide &s)
{
    s.read_frame();
}

// What one run showed and did.
struct RunResult {
    std::vector<QString> statuses;
    std::vector<std::array<long long, 5>> progress;
    std::vector<int> done;
    int swaps = 0;
    std::string swapped_data;
    std::string swapped_path;
};

// One case, built by name: RunCase("Name").serves(script).expects(statuses).ends_with(n),
// then what it checks, prepares or aborts on where it needs that.
struct RunCase {
    using Script = std::function<void(ServerSide &)>;
    using Check = std::function<void(const RunResult &, const QDir &install)>;
    using Prepare = std::function<void(const QDir &install)>;

    explicit RunCase(std::string case_name) : name(std::move(case_name)) {}
    RunCase &serves(Script s)
    {
        script = std::move(s);
        return *this;
    }
    // An entry ending in '*' matches by prefix.
    RunCase &expects(std::vector<QString> s)
    {
        statuses = std::move(s);
        return *this;
    }
    // The count that the run's end reports: files updated, -1 for an abort.
    RunCase &ends_with(int count)
    {
        outcome = count;
        return *this;
    }
    RunCase &checks(Check c)
    {
        check = std::move(c);
        return *this;
    }
    // Run on the installation before the run starts.
    RunCase &prepares(Prepare p)
    {
        prepare = std::move(p);
        return *this;
    }
    // The run is aborted from its status display when it shows this status...
    RunCase &aborts_on_status(QString s)
    {
        abort_on_status = std::move(s);
        return *this;
    }
    // ...or from its progress display at the first progress.
    RunCase &aborts_on_progress()
    {
        abort_on_progress = true;
        return *this;
    }

    std::string name;
    Script script;
    std::vector<QString> statuses;
    int outcome = 0;
    Check check;
    Prepare prepare;
    QString abort_on_status;
    bool abort_on_progress = false;
};

inline void PrintTo(const RunCase &c, std::ostream *os)
{
    *os << c.name;
}

// The families of cases.
std::vector<RunCase> exchange_cases();  // the exchange as it should go, totals, order, aborts
std::vector<RunCase> broken_cases();    // streams cut short and messages that end the exchange
std::vector<RunCase> signature_cases(); // the executable and libraries and their signatures
std::vector<RunCase> path_cases();      // paths and files that are refused, the rest goes on
std::vector<RunCase> disk_cases();      // what the installation's folders and files allow

} // namespace testupdate
