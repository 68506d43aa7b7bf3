// The web view's context menu and Ctrl+F's find bar, driven with real mouse and key events
// on the web view's own widget.
#include "desktop_fixture.h"
#include "shell/window_find.h"

#include <QAccessible>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

namespace {

// Each case starts on first.php with a block of known elements added to the page. The helpers turn
// an element id into a click position, wait for the menu that a right click opens and read its
// entries.
class PageMenu : public desktop::ActiveDesktopWindow {
protected:
    void SetUp() override
    {
        ActiveDesktopWindow::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the page would be loaded in a window that never became ready.
        if (HasFatalFailure())
            return;
        // This load also puts first.php after the home page in the history, which the Back check
        // in the menu case relies on.
        open_page("/desktop/first.php");
        // Targets at fixed places below the page's bar, above everything the page holds.
        evaluate(R"(document.body.insertAdjacentHTML('beforeend',
          '<div style="position:fixed;left:40px;top:80px;z-index:2147483647;background:#222;font-size:20px">' +
          '<p id="t-plain" style="margin:0 0 20px 0">plain words</p>' +
          '<p style="margin:0 0 20px 0"><a id="t-link" href="/desktop/second.php?from=menu">a link</a></p>' +
          '<p id="t-selected" style="margin:0 0 20px 0">selected words</p>' +
          '<input id="t-field" value="typed" style="font-size:20px">' +
          '<p id="t-find" style="margin:20px 0 0 0">apple pear apple plum apple</p></div>'))");
        // Let the shield go, so that nothing covers the targets.
        ASSERT_TRUE(wait_js("!document.getElementById('v5-shield')"));
    }

    // The centre of an element, in the view's own coordinates.
    QPoint centre_of(const QString &id)
    {
        // The rectangle is in page pixels from the top left of the viewport, which match the
        // view's coordinates while the zoom is 1.0. An unknown id makes the script throw, the list
        // comes back empty and the result is a null point.
        const QVariantList r = evaluate("(function(){var b=document.getElementById('" + id +
                                        "').getBoundingClientRect();return [b.left+b.width/2,b.top+b.height/2];})()")
                                   .toList();
        return r.size() == 2 ? QPoint(int(r[0].toDouble()), int(r[1].toDouble())) : QPoint();
    }

    static QMenu *visible_menu()
    {
        // An open context menu is a top-level widget of its own, so it is looked up through the
        // application.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *m = qobject_cast<QMenu *>(w); m && m->isVisible())
                return m;
        return nullptr;
    }

    QMenu *open_menu()
    {
        // The result of the wait is dropped on purpose: after a timeout the second lookup gives
        // null, which callers must check.
        testenv::wait_until([&] { return visible_menu() != nullptr; }, std::chrono::seconds(10));
        return visible_menu();
    }

    QStringList entries(QMenu *menu)
    {
        QStringList texts;
        for (QAction *a : menu->actions())
            if (!a->isSeparator())
                texts << a->text();
        return texts;
    }
};

} // namespace

TEST_F(PageMenu, OffersNavigationEditingAndLinksButNoSourceOrSave)
{
    // The cases share one page, so a selection or focus made by a prepare script can outlast its
    // case. The two that expect no Copy therefore come first.
    const struct {
        const char *id;
        const char *prepare;
        QStringList expected;
    } cases[] = {
        {"t-plain", "", {"Back", "Forward", "Reload"}},
        {"t-link", "", {"Back", "Forward", "Reload", "Copy link address", "Open link in browser"}},
        {"t-selected",
         "getSelection().selectAllChildren(document.getElementById('t-selected'))",
         {"Back", "Forward", "Reload", "Copy"}},
        {"t-field", "document.getElementById('t-field').focus()", {"Back", "Forward", "Reload", "Copy", "Paste"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        evaluate(QString::fromLatin1(c.prepare));
        const QPoint at = centre_of(QString::fromLatin1(c.id));
        // A null point means the element was not found; the click would otherwise land in the
        // view's corner.
        ASSERT_FALSE(at.isNull());
        QTest::mouseClick(target(), Qt::RightButton, Qt::NoModifier, at);
        QMenu *menu = open_menu();
        ASSERT_TRUE(menu) << "no context menu opened";
        // The lists are compared whole and in order, so an extra entry such as a save or source
        // command fails here.
        EXPECT_EQ(entries(menu), c.expected);
        if (QString::fromLatin1(c.id) == "t-link") {
            for (QAction *a : menu->actions())
                if (a->text() == "Copy link address")
                    a->trigger();
            // The link's href is relative, so the clipboard has to hold it completed with the
            // site's address.
            EXPECT_EQ(QGuiApplication::clipboard()->text(), shell::URL() + "/desktop/second.php?from=menu");
        }
        menu->close();
        // The old menu must be gone before the next click, or visible_menu() could return it in
        // place of the new one.
        ASSERT_TRUE(testenv::wait_until([&] { return visible_menu() == nullptr; }, std::chrono::seconds(5)));
    }
    // Back is live once there is history: first.php came after the home page.
    QTest::mouseClick(target(), Qt::RightButton, Qt::NoModifier, centre_of("t-plain"));
    QMenu *menu = open_menu();
    ASSERT_TRUE(menu);
    // value(0) gives null for an empty menu, where at(0) would be out of range.
    QAction *back = menu->actions().value(0);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEnabled());
    back->trigger();
    // SetUp has already loaded the home page once, so the second loaded line can only come from
    // Back.
    EXPECT_TRUE(wait_loaded("/", 2));
}

TEST_F(PageMenu, CtrlFFindsForwardBackwardAndEscapeCloses)
{
    shell::FindBar *bar = win->find_bar();
    ASSERT_TRUE(bar);
    EXPECT_FALSE(bar->isVisible());
    QTest::keyClick(target(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(testenv::wait_until([&] { return bar->isVisible(); }, std::chrono::seconds(5)));
    // QTest sends keys straight to the widget it is given, so the typing below would work even
    // without focus; it has to be checked by itself.
    ASSERT_TRUE(testenv::wait_until([&] { return QApplication::focusWidget() == bar->field(); }))
        << "the find field does not have the focus";

    // What a screen reader is given: roles and names in words.
    const struct {
        QWidget *widget;
        QAccessible::Role role;
        const char *name;
    } named[] = {{bar->field(), QAccessible::EditableText, "Find in page"},
                 {bar->previous_button(), QAccessible::Button, "Previous match"},
                 {bar->next_button(), QAccessible::Button, "Next match"},
                 {bar->close_button(), QAccessible::Button, "Close find bar"}};
    for (const auto &n : named) {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(n.widget);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->role(), n.role) << n.name;
        EXPECT_EQ(a->text(QAccessible::Name), n.name);
    }

    // The search runs in the web engine and answers later, so the label is polled, which also lets
    // the counts of half-typed words pass.
    auto result_is = [&](const QString &text) {
        return testenv::wait_until([&] { return bar->result_label()->text() == text; }, std::chrono::seconds(10));
    };
    // The t-find line holds "apple" three times. Return steps from 1 to 2 to 3, Shift+Return goes
    // back to 2, and Space on the next button leads to 3 again.
    QTest::keyClicks(bar->field(), "apple");
    EXPECT_TRUE(result_is("1 of 3")) << bar->result_label()->text().toStdString();
    QTest::keyClick(bar->field(), Qt::Key_Return);
    EXPECT_TRUE(result_is("2 of 3")) << bar->result_label()->text().toStdString();
    QTest::keyClick(bar->field(), Qt::Key_Return);
    EXPECT_TRUE(result_is("3 of 3")) << bar->result_label()->text().toStdString();
    QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_TRUE(result_is("2 of 3")) << bar->result_label()->text().toStdString();
    QTest::keyClick(bar->next_button(), Qt::Key_Space);
    EXPECT_TRUE(result_is("3 of 3")) << bar->result_label()->text().toStdString();

    // With the old text selected, "kiwi" replaces "apple" instead of being added to it.
    bar->field()->selectAll();
    QTest::keyClicks(bar->field(), "kiwi");
    EXPECT_TRUE(result_is("No matches")) << bar->result_label()->text().toStdString();

    QTest::keyClick(bar->field(), Qt::Key_Escape);
    EXPECT_TRUE(testenv::wait_until([&] { return !bar->isVisible(); }, std::chrono::seconds(5)));
    EXPECT_NE(QApplication::focusWidget(), bar->field());
}
