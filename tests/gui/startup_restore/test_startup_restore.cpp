// Bringing the main window back, by tray Show and by a second start's show request: both
// return it to the state it had before it was minimised or hidden.
#include "app/startup.h"
#include "shell/tray.h"
#include "shell/window.h"
#include "test_env.h"
#include "web/api.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Each parameterised case puts a real main window into a starting state, takes it off the screen,
// and brings it back through one of two routes. The window must then be visible, not minimised,
// and maximised exactly when it was before. The three enums span the combinations, and the list at
// the end picks the ones that run.
enum class Entry { tray_show, second_start };
enum class Before { maximised, normal };
enum class Away { minimised, hidden };

struct Case {
    Entry entry;
    Before before;
    Away away;
};

// Only the tray route gets the window pointer; the other has just the title to go by, so the
// caller must have set that title first.
void bring_back_through(Entry entry, shell::MainWindow *win)
{
    if (entry == Entry::tray_show)
        shell::tray::on_show(win); // posted: runs on the loop
    else
        app::_find_and_show(shell::TITLE);
}

class BringBack : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(BringBack, ComesBackAsItWasBeforeMinimisingOrHiding)
{
    const Case c = GetParam();
    auto *win = new shell::MainWindow(new LauncherApi);
    win->setWindowTitle(shell::TITLE);
    if (c.before == Before::maximised)
        win->showMaximized();
    else
        win->showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win));

    if (c.away == Away::minimised) {
        win->showMinimized();
        ASSERT_TRUE(win->isMinimized());
    } else {
        win->hide();
        ASSERT_FALSE(win->isVisible());
    }

    bring_back_through(c.entry, win);
    // Qt counts a minimised window as visible, and a hidden one need not be minimised, so either
    // half alone could pass before anything came back.
    EXPECT_TRUE(testenv::wait_until([&] { return win->isVisible() && !win->isMinimized(); }))
        << "the window did not come back";
    // Checks both directions: a maximised window must not return at normal size, nor a normal one
    // maximised.
    EXPECT_EQ(win->isMaximized(), c.before == Before::maximised);
    EXPECT_FALSE(win->isMinimized());
    delete win;
}

INSTANTIATE_TEST_SUITE_P(TrayAndSecondStart, BringBack,
                         ::testing::Values(Case{Entry::tray_show, Before::maximised, Away::minimised},
                                           Case{Entry::tray_show, Before::normal, Away::minimised},
                                           Case{Entry::tray_show, Before::maximised, Away::hidden},
                                           Case{Entry::second_start, Before::maximised, Away::minimised},
                                           Case{Entry::second_start, Before::normal, Away::minimised},
                                           Case{Entry::second_start, Before::maximised, Away::hidden}));
