// A conversion job as its window sees it: the work's reports arrive as signals on the GUI
// thread in order, an abort wins completely or comes after the end was settled, and a job
// that goes away while its work runs hears nothing more. And a job as a host call runs it:
// waited for from another thread (or, in tests, from the GUI thread itself).
#include "media/conversion_job.h"
#include "media/ffmpeg_job.h"
#include "test_env.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

using conversion_job::Job;
using conversion_job::Reporter;

namespace {

// A gate the work waits at until the test opens it.
struct Gate {
    std::atomic<bool> open{false};
    void wait() const
    {
        while (!open)
            QThread::msleep(2);
    }
};

struct Spies {
    explicit Spies(Job *job)
        : started(job, &Job::started), progress(job, &Job::progress), note(job, &Job::note),
          finished(job, &Job::finished), failed(job, &Job::failed)
    {
    }
    int any() const { return started.count() + progress.count() + note.count() + finished.count() + failed.count(); }
    QSignalSpy started, progress, note, finished, failed;
};

class ConversionJob : public ::testing::Test {
protected:
    void TearDown() override
    {
        gate.open = true;
        EXPECT_TRUE(ffmpeg_job::wait_for_jobs(20000));
        QCoreApplication::processEvents();
    }
    QObject owner;
    Gate gate;
};

TEST_F(ConversionJob, ReportsArriveInOrderAndTheEndIsLast)
{
    auto *job = new Job(
        [](Reporter &r) {
            for (int pct : {10, 50, 99})
                r.progress(pct);
            r.note("almost");
            EXPECT_TRUE(r.settle());
            return QStringLiteral("/out/clip.mp4");
        },
        &owner);
    Spies spies(job);
    QList<int> order; // 0 started, 1 progress, 2 finished
    QObject::connect(job, &Job::started, [&] { order << 0; });
    QObject::connect(job, &Job::progress, [&](int) { order << 1; });
    QObject::connect(job, &Job::finished, [&](const QString &) { order << 2; });
    job->start();
    ASSERT_TRUE(testenv::wait_until([&] { return spies.finished.count() == 1; }));
    EXPECT_TRUE(job->running());
    EXPECT_EQ(spies.finished.at(0).at(0).toString(), "/out/clip.mp4");
    EXPECT_EQ(order, (QList<int>{0, 1, 1, 1, 2}));
    EXPECT_EQ(spies.progress.at(2).at(0).toInt(), 99);
    EXPECT_EQ(spies.note.at(0).at(0).toString(), "almost");
    EXPECT_EQ(spies.failed.count(), 0);
}

TEST_F(ConversionJob, AFailureCarriesTheWorksWords)
{
    auto *job = new Job([](Reporter &) -> QString { throw std::runtime_error("Invalid data"); }, &owner);
    Spies spies(job);
    job->start();
    ASSERT_TRUE(testenv::wait_until([&] { return spies.failed.count() == 1; }));
    EXPECT_EQ(spies.failed.at(0).at(0).toString(), "Invalid data");
    EXPECT_EQ(spies.finished.count(), 0);
}

TEST_F(ConversionJob, AnAbortBeforeTheEndWinsCompletely)
{
    std::atomic<bool> reported{false}, wanted{true};
    auto *job = new Job(
        [&](Reporter &r) {
            r.progress(40);
            reported = true;
            gate.wait();
            r.progress(80); // after the abort: never heard
            wanted = r.settle();
            return QStringLiteral("/out/x.mp4");
        },
        &owner);
    Spies spies(job);
    job->start();
    ASSERT_TRUE(testenv::wait_until([&] { return reported.load(); }));
    // The progress report is on its way to the GUI thread, not delivered yet: the abort
    // must take it back too.
    EXPECT_TRUE(job->abort());
    gate.open = true;
    ASSERT_TRUE(ffmpeg_job::wait_for_jobs(20000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(wanted);
    EXPECT_EQ(spies.any(), 0);
}

TEST_F(ConversionJob, AnAbortAfterTheEndWasSettledComesTooLate)
{
    std::atomic<bool> settled{false};
    auto *job = new Job(
        [&](Reporter &r) {
            settled = r.settle();
            gate.wait();
            return QStringLiteral("/out/y.mp4");
        },
        &owner);
    Spies spies(job);
    job->start();
    ASSERT_TRUE(testenv::wait_until([&] { return settled.load(); }));
    EXPECT_FALSE(job->abort());
    gate.open = true;
    ASSERT_TRUE(testenv::wait_until([&] { return spies.finished.count() == 1; }));
    EXPECT_EQ(spies.finished.at(0).at(0).toString(), "/out/y.mp4");
}

TEST_F(ConversionJob, AbortKillsTheHeldProcessOrOneHeldAfterIt)
{
    // Held before the abort: killed by it. Held after it (the duration was still being
    // probed): killed as it is handed over.
    for (const bool held_first : {true, false}) {
        auto proc = std::make_shared<ffmpeg_job::RunningProcess>();
        std::atomic<bool> began{false};
        auto *job = new Job(
            [&, held_first](Reporter &r) {
                if (held_first)
                    r.hold(proc);
                began = true;
                gate.wait();
                if (!held_first)
                    r.hold(proc);
                return r.settle() ? QStringLiteral("/out/z.mp4") : QString();
            },
            &owner);
        gate.open = false;
        job->start();
        ASSERT_TRUE(testenv::wait_until([&] { return began.load(); }));
        EXPECT_EQ(proc->kill_requested(), false);
        EXPECT_TRUE(job->abort());
        EXPECT_EQ(proc->kill_requested(), held_first) << held_first;
        gate.open = true;
        ASSERT_TRUE(ffmpeg_job::wait_for_jobs(20000));
        EXPECT_TRUE(proc->kill_requested()) << held_first;
    }
}

TEST_F(ConversionJob, AJobGoneWhileItsWorkRunsHearsNothing)
{
    std::atomic<bool> began{false};
    int heard = 0;
    auto *job = new Job(
        [&](Reporter &r) {
            began = true;
            gate.wait();
            r.progress(50);
            r.settle();
            return QStringLiteral("/out/w.mp4");
        },
        &owner);
    QObject::connect(job, &Job::progress, &owner, [&](int) { ++heard; });
    QObject::connect(job, &Job::finished, &owner, [&](const QString &) { ++heard; });
    job->start();
    ASSERT_TRUE(testenv::wait_until([&] { return began.load(); }));
    delete job;
    gate.open = true;
    ASSERT_TRUE(ffmpeg_job::wait_for_jobs(20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, 0);
}

// What a wired slot saw, on which thread, and whether the job was there for it.
struct Heard {
    QList<int> progress;
    QString end;
    bool on_gui_thread = true;
    QPointer<Job> job;
    void wire(Job *j)
    {
        job = j;
        const auto here = [this] { on_gui_thread = on_gui_thread && QThread::currentThread() == qApp->thread(); };
        QObject::connect(j, &Job::progress, [this, here](int pct) {
            here();
            progress << pct;
        });
        // Slow slots of the end: a waiter woken before they are done reads nothing.
        QObject::connect(j, &Job::finished, [this, here](const QString &output) {
            here();
            QThread::msleep(30);
            end = "finished " + output;
        });
        QObject::connect(j, &Job::failed, [this, here](const QString &why) {
            here();
            QThread::msleep(30);
            end = "failed " + why;
        });
    }
};

// The outcome and what the wired slots had heard by the time the wait returned.
struct Waited {
    conversion_job::Outcome outcome;
    QString end_heard_before_return;
};

Waited wait_from_a_thread(Job::Work work, Heard &heard)
{
    Waited w;
    std::atomic<bool> returned{false};
    std::thread call([&] {
        w.outcome = conversion_job::run_and_wait(std::move(work), [&](Job *job) { heard.wire(job); });
        w.end_heard_before_return = heard.end; // the slots ran on the GUI thread before the wake-up
        returned = true;
    });
    EXPECT_TRUE(testenv::wait_until([&] { return returned.load(); }));
    call.join();
    return w;
}

TEST(RunAndWait, FromAnotherThreadTheWiredSlotsHearEverythingBeforeTheCallReturns)
{
    Heard heard;
    const Waited w = wait_from_a_thread(
        [](Reporter &r) {
            for (int pct : {5, 60})
                r.progress(pct);
            return QStringLiteral("/out/host.mp3");
        },
        heard);
    EXPECT_TRUE(w.outcome.finished);
    EXPECT_EQ(w.outcome.text, "/out/host.mp3");
    EXPECT_EQ(w.end_heard_before_return, "finished /out/host.mp3");
    EXPECT_EQ(heard.progress, (QList<int>{5, 60}));
    EXPECT_TRUE(heard.on_gui_thread);
    // Deleted once its end has been told.
    EXPECT_TRUE(testenv::wait_until([&] { return heard.job.isNull(); }));
}

TEST(RunAndWait, AFailureComesBackWithItsWords)
{
    Heard heard;
    const Waited w =
        wait_from_a_thread([](Reporter &) -> QString { throw std::runtime_error("moov atom not found"); }, heard);
    EXPECT_FALSE(w.outcome.finished);
    EXPECT_EQ(w.outcome.text, "moov atom not found");
    EXPECT_EQ(w.end_heard_before_return, "failed moov atom not found");
}

TEST(RunAndWait, CallsAtOnceEachGetTheirOwnOutcome)
{
    // The later ones end first: no call may take another's end for its own.
    constexpr int CALLS = 6;
    std::vector<conversion_job::Outcome> outcomes(CALLS);
    std::atomic<int> returned{0};
    std::vector<std::thread> calls;
    for (int i = 0; i < CALLS; ++i)
        calls.emplace_back([&, i] {
            outcomes[i] = conversion_job::run_and_wait([i](Reporter &) {
                QThread::msleep(static_cast<unsigned long>(20 * (CALLS - i)));
                if (i % 2)
                    throw std::runtime_error("odd " + std::to_string(i));
                return QStringLiteral("/out/%1").arg(i);
            });
            ++returned;
        });
    EXPECT_TRUE(testenv::wait_until([&] { return returned == CALLS; }));
    for (std::thread &t : calls)
        t.join();
    for (int i = 0; i < CALLS; ++i) {
        EXPECT_EQ(outcomes[i].finished, i % 2 == 0) << i;
        EXPECT_EQ(outcomes[i].text.toStdString(), i % 2 ? "odd " + std::to_string(i) : "/out/" + std::to_string(i));
    }
}

TEST(RunAndWait, OnTheGuiThreadItselfItDoesNotDeadlock)
{
    Heard heard;
    const conversion_job::Outcome outcome = conversion_job::run_and_wait(
        [](Reporter &r) {
            r.progress(50);
            return QStringLiteral("/out/here.wav");
        },
        [&](Job *job) { heard.wire(job); });
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.text, "/out/here.wav");
    EXPECT_EQ(heard.end, "finished /out/here.wav");
    EXPECT_EQ(heard.progress, QList<int>{50});
    EXPECT_TRUE(testenv::wait_until([&] { return heard.job.isNull(); }));
}

} // namespace
