// What an update run reports, heard from the run's thread and told on the GUI thread as
// signals, so that a window changes only in its own slots.
//
// A run of many small files reports a status and a progress for each, tens of thousands a
// second. Only the latest of each is kept, and one delivery is pending at a time: the
// receiver sees every report that is current when its loop gets to it, and the run never
// waits on it. A done report keeps its place: what was reported before it is told before
// it, what was reported after it is told after it.
#pragma once

#include "update/updater.h"

#include <QObject>
#include <QString>
#include <memory>

namespace updater {

class RunReporter : public QObject {
    Q_OBJECT
public:
    // Lives on the thread that makes it, normally as a child of the window that listens.
    explicit RunReporter(QObject *parent = nullptr);
    // The run's callbacks stay safe: from now on they drop what they are given.
    ~RunReporter() override;

    // The callbacks for check_and_update, for any thread. They share only a small link
    // with this object and may outlive it. A done report that nobody is left to hear
    // fails (throws), so that the run ends there and swaps nothing in.
    StatusFn status_fn() const;
    ProgressFn progress_fn() const;
    DoneFn done_fn() const;

signals:
    void status(const QString &msg);
    void progress(long long cur_kb, long long cur_total_kb, long long all_kb, long long all_total_kb, int file_count);
    void done(int count);

private:
    struct Link;
    std::shared_ptr<Link> link_;
};

} // namespace updater
