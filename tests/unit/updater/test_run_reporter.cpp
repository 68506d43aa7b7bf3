// The reporter between an update run's thread and the GUI thread: order (a done keeps its
// place among the reports), coalescing (a burst is told once, as its latest values), and
// reports that come after the reporter is gone.
#include "test_env.h"

#include "update/run_reporter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <vector>

using updater::RunReporter;

namespace {

// One signal as heard on the receiving side.
struct Heard {
    enum Kind { status, progress, done } kind;
    QString text;        // status
    long long values[4]; // progress: cur_kb, cur_total_kb, all_kb, all_total_kb
    int number;          // progress: file_count; done: count
    bool on_gui_thread;

    bool operator==(const Heard &o) const
    {
        if (kind != o.kind || number != o.number)
            return false;
        if (kind == status)
            return text == o.text;
        return kind == done || std::equal(values, values + 4, o.values);
    }
};

Heard status(const QString &text)
{
    return {Heard::status, text, {}, 0, true};
}

Heard progress(long long all_kb, int file_count)
{
    return {Heard::progress, {}, {1, 2, all_kb, 1000000}, file_count, true};
}

Heard done(int count)
{
    return {Heard::done, {}, {}, count, true};
}

void PrintTo(const Heard &h, std::ostream *os)
{
    switch (h.kind) {
    case Heard::status:
        *os << "status(" << h.text.toStdString() << ")";
        break;
    case Heard::progress:
        *os << "progress(" << h.values[2] << ", " << h.number << ")";
        break;
    case Heard::done:
        *os << "done(" << h.number << ")";
        break;
    }
}

// Everything the reporter says, in order, and how many deliveries were posted to it. Heard
// where the signal is emitted, to see which thread that is.
struct Listener : QObject {
    std::vector<Heard> heard;
    int posted = 0;

    explicit Listener(RunReporter *r)
    {
        const auto here = [] { return QThread::currentThread() == QCoreApplication::instance()->thread(); };
        connect(
            r, &RunReporter::status, this,
            [this, here](const QString &msg) {
                heard.push_back({Heard::status, msg, {}, 0, here()});
            },
            Qt::DirectConnection);
        connect(
            r, &RunReporter::progress, this,
            [this, here](long long a, long long b, long long c, long long d, int n) {
                heard.push_back({Heard::progress, {}, {a, b, c, d}, n, here()});
            },
            Qt::DirectConnection);
        connect(
            r, &RunReporter::done, this,
            [this, here](int count) {
                heard.push_back({Heard::done, {}, {}, count, here()});
            },
            Qt::DirectConnection);
        r->installEventFilter(this);
    }

    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::MetaCall)
            ++posted;
        return false;
    }
};

// The run's three callbacks, as check_and_update is given them.
struct Callbacks {
    updater::StatusFn status;
    updater::ProgressFn progress;
    updater::DoneFn done;

    explicit Callbacks(const RunReporter &r) : status(r.status_fn()), progress(r.progress_fn()), done(r.done_fn()) {}

    void report(const Heard &h) const
    {
        switch (h.kind) {
        case Heard::status:
            status(h.text);
            break;
        case Heard::progress:
            progress(h.values[0], h.values[1], h.values[2], h.values[3], h.number);
            break;
        case Heard::done:
            done(h.number);
            break;
        }
    }
};

// Reports from a thread of their own while the GUI thread's loop is held; then lets
// through everything that was posted, at once.
template <typename F> void from_worker_then_deliver(F f)
{
    std::thread(f).join();
    QCoreApplication::sendPostedEvents();
}

struct OrderCase {
    const char *label;
    std::vector<Heard> reported;
    std::vector<Heard> told;
};

class RunReporterOrder : public ::testing::TestWithParam<OrderCase> {};

} // namespace

TEST_P(RunReporterOrder, DoneKeepsItsPlaceAmongTheLatestValues)
{
    const OrderCase &c = GetParam();
    RunReporter reporter;
    Listener listener(&reporter);
    const Callbacks run(reporter);
    from_worker_then_deliver([&] {
        for (const Heard &h : c.reported)
            run.report(h);
    });
    EXPECT_EQ(listener.heard, c.told);
    for (const Heard &h : listener.heard)
        EXPECT_TRUE(h.on_gui_thread);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, RunReporterOrder,
    ::testing::Values(
        OrderCase{"progress_then_done", {progress(1, 1), progress(2, 1), done(1)}, {progress(2, 1), done(1)}},
        OrderCase{"status_and_progress_then_done",
                  {status("Downloading: a"), progress(5, 1), status("Updated 1 file(s)"), done(1)},
                  {status("Updated 1 file(s)"), progress(5, 1), done(1)}},
        // The swap's status comes after the outcome: it must not be told before it.
        OrderCase{"status_after_done",
                  {status("Updated 0 file(s)"), progress(9, 1), done(1), status("Restarting to apply exe update...")},
                  {status("Updated 0 file(s)"), progress(9, 1), done(1), status("Restarting to apply exe update...")}},
        OrderCase{"progress_after_done",
                  {progress(1, 1), done(-1), progress(2, 2), progress(3, 2)},
                  {progress(1, 1), done(-1), progress(3, 2)}},
        OrderCase{"done_alone", {done(0)}, {done(0)}}),
    [](const auto &info) { return std::string(info.param.label); });

// A run of many small files: a burst of reports while the loop is busy is one delivery of
// the latest status and progress, not a posted event for each.
TEST(RunReporter, BurstIsToldOnceAsItsLatestValues)
{
    RunReporter reporter;
    Listener listener(&reporter);
    const Callbacks run(reporter);
    constexpr int REPORTS = 100000;
    from_worker_then_deliver([&] {
        for (int i = 1; i <= REPORTS / 2; ++i) {
            run.status(QStringLiteral("Downloading: f%1.txt").arg(i));
            run.progress(1, 2, i, 1000000, i);
        }
    });
    EXPECT_EQ(listener.posted, 1);
    EXPECT_EQ(listener.heard,
              (std::vector<Heard>{status("Downloading: f50000.txt"), progress(REPORTS / 2, REPORTS / 2)}));
}

// The run reports while the GUI thread's loop runs: whatever is told is never older than
// what was told before it, and the done comes last, after the last progress.
TEST(RunReporter, ReportsBesideTheLoopEndWithTheLastProgressThenDone)
{
    RunReporter reporter;
    Listener listener(&reporter);
    constexpr int REPORTS = 100000;
    std::thread worker([run = Callbacks(reporter)] {
        for (int i = 1; i <= REPORTS; ++i)
            run.progress(1, 2, i, 1000000, i);
        run.done(7);
    });
    const bool heard_done =
        testenv::wait_until([&] { return !listener.heard.empty() && listener.heard.back().kind == Heard::done; });
    worker.join();
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(heard_done);
    ASSERT_GE(listener.heard.size(), 2u);
    EXPECT_EQ(listener.heard.back(), done(7));
    EXPECT_EQ(listener.heard[listener.heard.size() - 2], progress(REPORTS, REPORTS));
    for (size_t i = 0; i + 1 < listener.heard.size(); ++i) {
        EXPECT_EQ(listener.heard[i].kind, Heard::progress) << i;
        if (i > 0) {
            EXPECT_LT(listener.heard[i - 1].number, listener.heard[i].number) << i;
        }
        EXPECT_TRUE(listener.heard[i].on_gui_thread) << i;
    }
}

// A development run reports its outcome on the GUI thread itself, before the loop runs:
// it is told through the loop, like any other.
TEST(RunReporter, DoneOnTheGuiThreadIsToldThroughTheLoop)
{
    RunReporter reporter;
    Listener listener(&reporter);
    Callbacks(reporter).done(0);
    EXPECT_TRUE(listener.heard.empty());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(listener.heard, std::vector<Heard>{done(0)});
}

// The run may outlive the window that owns the reporter: what is pending then is dropped,
// later status and progress have no effect, and a done fails so the run ends there.
TEST(RunReporter, ReportsAfterTheReporterIsGoneAreDroppedAndDoneFails)
{
    auto *owner = new QObject;
    auto *reporter = new RunReporter(owner);
    Listener listener(reporter);
    const Callbacks run(*reporter);
    std::thread([&] {
        run.status("pending");
        run.progress(1, 2, 3, 4, 1);
        run.done(1);
    }).join();
    delete owner;
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(listener.heard.empty());
    std::thread([&] {
        run.status("late");
        run.progress(1, 1, 1, 1, 1);
        EXPECT_THROW(run.done(1), std::runtime_error);
    }).join();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(listener.heard.empty());
}

// The window goes while the run is reporting as fast as it can: nothing is told after it,
// nothing breaks, and the run's done fails. The run's callbacks are the last to let go.
TEST(RunReporter, GoesWhileTheRunReports)
{
    auto *owner = new QObject;
    auto *reporter = new RunReporter(owner);
    Listener listener(reporter);
    std::atomic<bool> gone{false};
    std::atomic<bool> done_failed{false};
    std::thread worker([run = std::make_unique<Callbacks>(*reporter), &gone, &done_failed]() mutable {
        long long i = 0;
        // Reports on for a while after the reporter has gone.
        for (int after = 0; after < 100000; after += gone.load() ? 1 : 0) {
            ++i;
            run->status(QStringLiteral("Downloading: f%1.txt").arg(i));
            run->progress(1, 2, i, 1000000, static_cast<int>(i));
        }
        try {
            run->done(1);
        } catch (const std::runtime_error &) {
            done_failed = true;
        }
        run.reset();
    });
    const bool heard = testenv::wait_until([&] { return !listener.heard.empty(); });
    delete owner;
    const size_t heard_before = listener.heard.size();
    gone = true;
    worker.join();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(heard);
    EXPECT_TRUE(done_failed);
    EXPECT_EQ(listener.heard.size(), heard_before);
}
