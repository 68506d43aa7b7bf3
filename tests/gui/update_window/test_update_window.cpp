// The update window: layout, labels and bars from reports posted by a worker thread, the
// finish, Quit with its question, and the close box.
#include "test_env.h"

#include "app/progress_track.h"
#include "app/update_window.h"
#include "update/run_reporter.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <thread>

using app::UpdateWindow;

namespace {

// Outside a running event loop, deleteLater() is only carried out when asked for.
bool wait_gone(const QPointer<UpdateWindow> &window)
{
    return testenv::wait_until([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.isNull();
    });
}

// Stands in for the update run: keeps the window's callbacks so the test can report
// through them from a thread of its own, as the run does.
struct Reports {
    updater::StatusFn status;
    updater::ProgressFn progress;
    updater::DoneFn done;

    template <typename F> void from_worker(F f) { std::thread(f).join(); }
};

class UpdateWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hooks.start_run = [this](updater::StatusFn s, updater::ProgressFn p, updater::DoneFn d) {
            reports.status = std::move(s);
            reports.progress = std::move(p);
            reports.done = std::move(d);
        };
        hooks.abort_run = [this] { ++aborts; };
        hooks.exit_process = [this](int code) { exit_codes.push_back(code); };
        window = new UpdateWindow(done_event, hooks);
        window->show();
        window->start();
        ASSERT_TRUE(testenv::wait_until([&] { return window->isVisible(); }));
    }

    void TearDown() override { delete window.data(); }

    // Clicks Quit and waits for the real question box to be shown.
    QMessageBox *ask()
    {
        window->quit_button()->click();
        if (!testenv::wait_until(
                [&] { return window && window->quit_question() && window->quit_question()->isVisible(); }))
            return nullptr;
        return window->quit_question();
    }

    void progress(long long a, long long b, long long c, long long d, int n)
    {
        const QString before = window->total_label_text();
        reports.from_worker([&] { reports.progress(a, b, c, d, n); });
        // The report reaches the window only through its event loop.
        ASSERT_TRUE(testenv::wait_until([&] { return window && window->total_label_text() != before; }));
    }

    std::shared_ptr<app::DoneEvent> done_event = std::make_shared<app::DoneEvent>();
    UpdateWindow::Hooks hooks;
    Reports reports;
    QPointer<UpdateWindow> window;
    int aborts = 0;
    std::vector<int> exit_codes;
};

} // namespace

TEST(UpdateWindowGeometry, CentredWithHalvesRoundedDown)
{
    EXPECT_EQ(app::update_window_position(1920, 1080), QPoint(750, 430));
    EXPECT_EQ(app::update_window_position(1921, 1081), QPoint(750, 430));
    EXPECT_EQ(app::update_window_position(401, 200), QPoint(-10, -10)); // -19/2 and -20/2, rounded down
}

TEST_F(UpdateWindowTest, OpensFixedSizeWithStatusOnly)
{
    EXPECT_EQ(window->windowTitle(), "Vorlan5 Launcher");
    EXPECT_EQ(window->size(), QSize(420, 220));
    EXPECT_EQ(window->minimumSize(), QSize(420, 220));
    EXPECT_EQ(window->maximumSize(), QSize(420, 220));
    EXPECT_EQ(window->status_text(), "Checking for updates...");
    EXPECT_FALSE(window->blocks_shown());
    EXPECT_EQ(window->quit_button()->text(), "Quit");
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(window->pos(), app::update_window_position(screen.width(), screen.height()));
}

TEST_F(UpdateWindowTest, StatusFromTheRunIsShown)
{
    reports.from_worker([&] { reports.status("Downloading: a.txt (1,234 bytes)"); });
    ASSERT_TRUE(testenv::wait_until([&] { return window->status_text() == "Downloading: a.txt (1,234 bytes)"; }));
}

// A run of many small files reports tens of thousands of times a second: the window shows
// the latest report of each kind and is not sent an update for every one.
TEST_F(UpdateWindowTest, AFloodOfReportsEndsAsTheLatestInFewUpdates)
{
    struct CountPosted : QObject {
        int posted = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::MetaCall)
                ++posted;
            return false;
        }
    } counter;
    // The window hears the run through its reporter: what is posted goes there.
    auto *reporter = window->findChild<updater::RunReporter *>();
    ASSERT_NE(reporter, nullptr);
    reporter->installEventFilter(&counter);
    constexpr int FILES = 20000;
    reports.from_worker([&] {
        for (int i = 1; i <= FILES; ++i) {
            reports.status(QStringLiteral("Downloading: f%1.txt (4,096 bytes)").arg(i));
            reports.progress(4, 4, 4LL * i, 4LL * FILES, i);
        }
    });
    ASSERT_TRUE(testenv::wait_until(
        [&] { return window->total_label_text() == "Total (20000 files):  80,000 KB / 80,000 KB"; }));
    EXPECT_EQ(window->status_text(), "Downloading: f20000.txt (4,096 bytes)");
    EXPECT_TRUE(window->blocks_shown());
    // The reports came while the window's loop was held: one update carries them all.
    EXPECT_LE(counter.posted, 2);
    reporter->removeEventFilter(&counter);
}

TEST_F(UpdateWindowTest, FirstProgressShowsBothBlocksAndBarsAreTruncated)
{
    progress(1, 3, 1, 3, 1);
    EXPECT_TRUE(window->blocks_shown());
    EXPECT_EQ(window->current_track_width(), 380);
    EXPECT_EQ(window->current_bar_width(), 126); // 380 * 1 / 3 = 126.67
    EXPECT_EQ(window->total_bar_width(), 126);
    EXPECT_EQ(window->current_label_text(), "Current file:  1 KB / 3 KB");
    EXPECT_EQ(window->total_label_text(), "Total (1 file):  1 KB / 3 KB");
}

TEST_F(UpdateWindowTest, SmallFileReadsZeroAndLeavesTheBar)
{
    progress(2, 4, 2, 4, 1);
    EXPECT_EQ(window->current_bar_width(), 190);
    progress(0, 0, 4, 4, 2);
    EXPECT_EQ(window->current_label_text(), "Current file:  0 KB / 0 KB");
    EXPECT_EQ(window->current_bar_width(), 190);
    EXPECT_EQ(window->total_bar_width(), 380);
    EXPECT_TRUE(window->blocks_shown());
}

TEST_F(UpdateWindowTest, TotalsCountFilesAndGroupThousands)
{
    progress(1234, 5678, 1234, 5678, 1);
    EXPECT_EQ(window->total_label_text(), "Total (1 file):  1,234 KB / 5,678 KB");
    EXPECT_EQ(window->current_label_text(), "Current file:  1,234 KB / 5,678 KB");
    progress(10, 20, 1244, 1234567, 2);
    EXPECT_EQ(window->total_label_text(), "Total (2 files):  1,244 KB / 1,234,567 KB");
    progress(0, 0, 0, 0, 12);
    EXPECT_EQ(window->total_label_text(), "Total (12 files):  0 KB / 0 KB");
}

TEST_F(UpdateWindowTest, OutcomeZeroFinishesAtOnce)
{
    reports.from_worker([&] { reports.done(0); });
    ASSERT_TRUE(wait_gone(window));
    EXPECT_TRUE(done_event->is_set());
}

TEST_F(UpdateWindowTest, OtherOutcomesFinishAfter800ms)
{
    for (int count : {1, -1}) {
        SCOPED_TRACE(count);
        if (!window) {
            done_event = std::make_shared<app::DoneEvent>();
            window = new UpdateWindow(done_event, hooks);
            window->show();
            window->start();
        }
        reports.from_worker([&] { reports.done(count); });
        ASSERT_TRUE(testenv::wait_until([&] { return window->finish_timer().isActive(); }));
        EXPECT_EQ(window->finish_timer().interval(), 800);
        EXPECT_FALSE(done_event->is_set());
        ASSERT_TRUE(wait_gone(window));
        EXPECT_TRUE(done_event->is_set());
    }
}

TEST_F(UpdateWindowTest, QuitAsksAWarningQuestionWithYesAndNo)
{
    QMessageBox *box = ask();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Quit Update");
    EXPECT_EQ(box->text(), "Are you sure?\nThis might cause file corruption.");
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    // Asked without a loop of its own: the window's loop goes on under the question.
    EXPECT_EQ(box->parentWidget(), window.data());
    box->button(QMessageBox::No)->click();
}

TEST_F(UpdateWindowTest, QuitAnsweredNoChangesNothingThenYesAbortsAndExits)
{
    QMessageBox *box = ask();
    ASSERT_NE(box, nullptr);
    // The run goes on while the question is open, and still reaches the window.
    progress(1, 2, 1, 2, 1);
    EXPECT_EQ(window->current_bar_width(), 190);
    box->button(QMessageBox::No)->click();
    ASSERT_TRUE(testenv::wait_until([&] { return !window->quit_question(); }));
    EXPECT_EQ(aborts, 0);
    EXPECT_TRUE(exit_codes.empty());
    ASSERT_FALSE(window.isNull());
    progress(2, 2, 2, 2, 1);
    EXPECT_EQ(window->current_bar_width(), 380);

    box = ask();
    ASSERT_NE(box, nullptr);
    box->button(QMessageBox::Yes)->click();
    EXPECT_EQ(aborts, 1);
    EXPECT_EQ(exit_codes, std::vector<int>{0});
    ASSERT_TRUE(wait_gone(window));
    EXPECT_FALSE(done_event->is_set());
}

// The run reports its outcome from its own thread while the question is open: the window
// stays, the question stays answerable, and the answer decides what happens.
struct OutcomeWhileAsking {
    const char *label;
    int count;
    QMessageBox::StandardButton answer;
};

class UpdateWindowOutcomeWhileAsking : public UpdateWindowTest,
                                       public ::testing::WithParamInterface<OutcomeWhileAsking> {};

TEST_P(UpdateWindowOutcomeWhileAsking, WaitsForTheAnswer)
{
    const OutcomeWhileAsking &c = GetParam();
    QPointer<QMessageBox> box = ask();
    ASSERT_FALSE(box.isNull());
    reports.from_worker([&] { reports.done(c.count); });
    // Past the finish delay: the window and its question are still there.
    if (c.count != 0) {
        ASSERT_TRUE(testenv::wait_until([&] { return window && window->finish_timer().isActive(); }));
    }
    ASSERT_TRUE(testenv::wait_until([&] { return window && !window->finish_timer().isActive(); }));
    QTest::qWait(200);
    ASSERT_FALSE(window.isNull());
    ASSERT_FALSE(box.isNull());
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(done_event->is_set());

    box->button(c.answer)->click();
    ASSERT_TRUE(wait_gone(window));
    EXPECT_TRUE(box.isNull());
    if (c.answer == QMessageBox::No) {
        // As after any outcome: the window finishes and start-up goes on.
        EXPECT_TRUE(done_event->is_set());
        EXPECT_EQ(aborts, 0);
        EXPECT_TRUE(exit_codes.empty());
    } else {
        EXPECT_FALSE(done_event->is_set());
        EXPECT_EQ(aborts, 1);
        EXPECT_EQ(exit_codes, std::vector<int>{0});
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, UpdateWindowOutcomeWhileAsking,
                         ::testing::Values(OutcomeWhileAsking{"up_to_date_then_no", 0, QMessageBox::No},
                                           OutcomeWhileAsking{"updated_then_no", 1, QMessageBox::No},
                                           OutcomeWhileAsking{"up_to_date_then_yes", 0, QMessageBox::Yes},
                                           OutcomeWhileAsking{"aborted_then_yes", -1, QMessageBox::Yes}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST_F(UpdateWindowTest, ReportsAfterTheWindowIsGoneHaveNoEffectAndDoneFails)
{
    window->close();
    ASSERT_TRUE(wait_gone(window));
    reports.from_worker([&] {
        reports.status("late");
        reports.progress(1, 1, 1, 1, 1);
        EXPECT_THROW(reports.done(1), std::runtime_error); // the run ends there: no swap
    });
    EXPECT_FALSE(done_event->is_set());
}

TEST(UpdateWindowRun, DoneAtOnceEndsWithoutWaiting)
{
    UpdateWindow::Hooks hooks = UpdateWindow::default_hooks();
    // A development run: the done report comes before the loop starts.
    hooks.start_run = [](updater::StatusFn, updater::ProgressFn, updater::DoneFn done) { done(0); };
    EXPECT_TRUE(app::run_update_window(hooks, std::chrono::minutes(5)));
}

TEST(UpdateWindowRun, CloseBoxGoesOnWithoutTheDoneEvent)
{
    UpdateWindow::Hooks hooks = UpdateWindow::default_hooks();
    updater::DoneFn kept_done;
    hooks.start_run = [&](updater::StatusFn, updater::ProgressFn, updater::DoneFn done) {
        kept_done = std::move(done);
        QTimer::singleShot(50, [] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (qobject_cast<UpdateWindow *>(w))
                    w->close(); // the window's own close box
        });
    };
    EXPECT_FALSE(app::run_update_window(hooks, std::chrono::milliseconds(300)));
    EXPECT_THROW(kept_done(1), std::runtime_error);
}

// Start-up's own loop: the outcome arrives while the question is open, the answer No lets
// the window finish, and the loop ends with the done event set.
TEST(UpdateWindowRun, OutcomeWhileAskingThenNoEndsTheLoop)
{
    UpdateWindow::Hooks hooks = UpdateWindow::default_hooks();
    int aborts = 0;
    std::vector<int> exits;
    hooks.abort_run = [&] { ++aborts; };
    hooks.exit_process = [&](int code) { exits.push_back(code); };
    updater::DoneFn done;
    hooks.start_run = [&](updater::StatusFn, updater::ProgressFn, updater::DoneFn d) { done = std::move(d); };

    enum { click_quit, report_done, answer_no, answered } step = click_quit;
    QElapsedTimer since_done;
    bool waited_for_answer = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        UpdateWindow *w = nullptr;
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *u = qobject_cast<UpdateWindow *>(top))
                w = u;
        if (!w)
            return;
        switch (step) {
        case click_quit:
            w->quit_button()->click();
            step = report_done;
            break;
        case report_done:
            if (w->quit_question() && w->quit_question()->isVisible()) {
                std::thread([&] { done(1); }).join();
                since_done.start();
                step = answer_no;
            }
            break;
        case answer_no:
            if (since_done.elapsed() > UpdateWindow::FINISH_DELAY_MS + 300) {
                waited_for_answer = w->quit_question() && w->quit_question()->isVisible();
                w->quit_question()->button(QMessageBox::No)->click();
                step = answered;
            }
            break;
        case answered:
            break;
        }
    });
    driver.start(20);
    EXPECT_TRUE(app::run_update_window(hooks, std::chrono::seconds(5)));
    EXPECT_EQ(step, answered);
    EXPECT_TRUE(waited_for_answer);
    EXPECT_EQ(aborts, 0);
    EXPECT_TRUE(exits.empty());
}

// Enter in the question keeps the update going: No is its default button.
TEST_F(UpdateWindowTest, QuitQuestionDefaultsToNo)
{
    QMessageBox *box = ask();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_TRUE(testenv::wait_until([&] { return !window->quit_question(); }));
    EXPECT_EQ(aborts, 0);
    EXPECT_TRUE(exit_codes.empty());
    EXPECT_FALSE(window.isNull());
}

namespace {

int yellow_pixels(QWidget *w)
{
    const QImage img = w->grab().toImage();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += QColor(img.pixel(x, y)) == QColor(0xFF, 0xE0, 0x00);
    return n;
}

} // namespace

TEST_F(UpdateWindowTest, QuitButtonShowsItsFocusWithoutChangingSize)
{
    QPushButton *quit = window->quit_button();
    EXPECT_NE(quit->focusPolicy() & Qt::TabFocus, 0);
    const QSize size = quit->size();
    quit->clearFocus();
    EXPECT_EQ(yellow_pixels(quit), 0);
    // Asked for before the window is on the screen, the focus goes nowhere.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 20000));
    window->activateWindow();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 20000));
    quit->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(testenv::wait_until([&] { return quit->hasFocus(); }));
    // A ring: its four sides, one pixel wide.
    EXPECT_EQ(yellow_pixels(quit), 2 * (size.width() + size.height()) - 4);
    EXPECT_EQ(quit->size(), size);
}

TEST_F(UpdateWindowTest, BarsAreProgressBarsWithTheirValuesForAssistiveTools)
{
    progress(1, 4, 3, 4, 2);
    const struct {
        QWidget *track;
        const char *name;
        int value;
        QString label;
    } bars[] = {{window->current_track(), "Current file", 25, window->current_label_text()},
                {window->total_track(), "Total", 75, window->total_label_text()}};
    for (const auto &b : bars) {
        SCOPED_TRACE(b.name);
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(b.track);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->role(), QAccessible::ProgressBar);
        EXPECT_EQ(a->text(QAccessible::Name), b.name);
        EXPECT_EQ(a->text(QAccessible::Value), QString("%1 %").arg(b.value));
        EXPECT_EQ(a->text(QAccessible::Description), b.label);
        QAccessibleValueInterface *v = a->valueInterface();
        ASSERT_TRUE(v);
        EXPECT_EQ(v->currentValue().toInt(), b.value);
        EXPECT_EQ(v->minimumValue().toInt(), 0);
        EXPECT_EQ(v->maximumValue().toInt(), 100);
        // Reached from the window, as a screen reader walks the tree.
        QAccessibleInterface *parent = a->parent();
        ASSERT_TRUE(parent);
        EXPECT_GE(parent->indexOfChild(a), 0);
    }
    progress(4, 4, 4, 4, 2);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(window->current_track())->valueInterface()->currentValue().toInt(),
              100);
}
