#include "update/run_reporter.h"

#include <QMetaObject>
#include <QPointer>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace updater {

// What the run's callbacks and the reporter share. The run may outlive the reporter: it
// reaches it only through here, where the reporter unhooks itself when it goes.
struct RunReporter::Link {
    struct Progress {
        long long cur_kb, cur_total_kb, all_kb, all_total_kb;
        int file_count;
    };
    struct Latest {
        std::optional<QString> status;
        std::optional<Progress> progress;
    };

    std::mutex m;
    RunReporter *receiver = nullptr; // null once the reporter is gone
    Latest latest;                   // reported, not told yet
    bool delivery_pending = false;
    // Counts done reports. A delivery posted before one finds its values taken by it, so
    // that nothing reported after a done is told before it.
    unsigned long long round = 0;

    // Keeps what update(latest) sets and makes sure a delivery is on its way.
    template <typename Update> void report(Update update)
    {
        std::lock_guard<std::mutex> lock(m);
        if (!receiver)
            return;
        update(latest);
        schedule_locked();
    }

    // False when nobody is left to hear it.
    bool report_done(int count)
    {
        std::lock_guard<std::mutex> lock(m);
        if (!receiver)
            return false;
        ++round;
        delivery_pending = false;
        RunReporter *r = receiver;
        // Posted events keep their order: this comes after every delivery posted before it.
        QMetaObject::invokeMethod(
            r,
            [r, before = std::exchange(latest, {}), count] {
                const QPointer<RunReporter> alive(r);
                tell(r, before);
                if (alive)
                    emit r->done(count);
            },
            Qt::QueuedConnection);
        return true;
    }

    void unhook()
    {
        std::lock_guard<std::mutex> lock(m);
        receiver = nullptr;
        latest = {};
    }

private:
    void schedule_locked()
    {
        if (delivery_pending)
            return;
        delivery_pending = true;
        RunReporter *r = receiver;
        // Posted to the reporter, the delivery is dropped with it when it goes first; while
        // it runs, the reporter and so this link are alive.
        QMetaObject::invokeMethod(
            r, [this, r, of_round = round] { deliver(r, of_round); }, Qt::QueuedConnection);
    }

    void deliver(RunReporter *r, unsigned long long of_round)
    {
        Latest now;
        {
            std::lock_guard<std::mutex> lock(m);
            if (of_round != round)
                return;
            now = std::exchange(latest, {});
            delivery_pending = false;
        }
        tell(r, now);
    }

    // A slot may delete the reporter: nothing more is told then.
    static void tell(RunReporter *r, const Latest &l)
    {
        const QPointer<RunReporter> alive(r);
        if (l.status)
            emit r->status(*l.status);
        if (alive && l.progress) {
            const Progress &p = *l.progress;
            emit r->progress(p.cur_kb, p.cur_total_kb, p.all_kb, p.all_total_kb, p.file_count);
        }
    }
};

RunReporter::RunReporter(QObject *parent) : QObject(parent), link_(std::make_shared<Link>())
{
    link_->receiver = this;
}

RunReporter::~RunReporter()
{
    // Deliveries posted already are dropped with this object (by ~QObject, after this).
    link_->unhook();
}

StatusFn RunReporter::status_fn() const
{
    return [link = link_](const QString &msg) { link->report([&](Link::Latest &l) { l.status = msg; }); };
}

ProgressFn RunReporter::progress_fn() const
{
    return [link = link_](long long cur_kb, long long cur_total_kb, long long all_kb, long long all_total_kb,
                          int file_count) {
        link->report([&](Link::Latest &l) {
            l.progress = Link::Progress{cur_kb, cur_total_kb, all_kb, all_total_kb, file_count};
        });
    };
}

DoneFn RunReporter::done_fn() const
{
    return [link = link_](int count) {
        if (!link->report_done(count))
            throw std::runtime_error("nobody hears the update run any more");
    };
}

} // namespace updater
