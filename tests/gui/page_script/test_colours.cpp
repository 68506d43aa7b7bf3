// The page script's colours: its text names each one from the launcher's palette, every name
// is known and none is left in the script a page gets, and a real page shows the chrome in
// the colours it has always had.
#include "gui_style/window_look.h"
#include "page_harness.h"
#include "test_env.h"
#include "web/injector.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace pagetest;

namespace {

TEST(PageScriptColours, TheScriptNamesOnlyPaletteColoursAndThePageGetsNoName)
{
    QFile source(testenv::source_dir() + "/src/web/injector.js");
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(source.readAll());
    // Matches a hash sign with three to eight hex digits up to a word boundary, or the start of an
    // rgb or rgba call. Id selectors such as #bg-layer pass, since only one hex digit follows the
    // hash.
    const QRegularExpression literal(QStringLiteral("#[0-9a-fA-F]{3,8}\\b|rgba?\\("));
    EXPECT_FALSE(text.contains(literal)) << "a colour written in the script: "
                                         << literal.match(text).captured().toStdString();
    // Each name, alone, is one that the palette writes in.
    const QRegularExpression name(QStringLiteral("(?<![\\w@])@[A-Z][A-Z0-9_]*(?!\\w)"));
    // Checks the names one at a time. The palette's replacement returns text it does not know
    // unchanged, so a name that comes back equal to itself is unknown. Testing the whole script at
    // once would not tell which name it was.
    for (auto it = name.globalMatch(text); it.hasNext();) {
        const QString found = it.next().captured();
        EXPECT_NE(window_look::sheet(found).toStdString(), found.toStdString()) << "no colour of the palette";
    }
    const QString script = injector::get_injection_js();
    // Wider than the pattern for names above: lower-case letters count too, so a misspelt name or
    // the rest of a partly replaced one is found as well.
    const QRegularExpression left(QStringLiteral("@[A-Za-z_]\\w*"));
    EXPECT_FALSE(script.contains(left)) << "left in the page's script: " << left.match(script).captured().toStdString();
    // The positive side: an empty script would pass the check for leftover names, so one colour
    // known to be in use must appear as a value.
    EXPECT_TRUE(script.contains(QLatin1String("color:#ffe000"))) << "no colour written in";
}

// Has a content area, so the script treats the page as having the site's layout and its scrollbar
// rules have an element to apply to.
const std::string PAGE = "<!doctype html><html><head><meta charset=\"utf-8\"></head>"
                         "<body><div id=\"main-content\" style=\"height:300px;overflow:auto\">site</div></body></html>";

// One computed colour of one element, as the chrome showed it before its colours had names.
struct Look {
    // Pasted into a larger expression and evaluated anew for each check, so it may name an element
    // that does not exist until later in the test.
    const char *element; // a script expression
    const char *property;
    const char *expected;
};

// Expressions for the parts of the chrome. Those that find a part by its position among its
// siblings depend on the order in which the script builds the panel. The row, name, meta and
// delete expressions give null until a download is tracked, so they can be checked only after
// that.
const char *const BAR = "document.getElementById('v5-launcher-bar')";
const char *const BACK = "document.querySelector('#v5-launcher-bar button[title=Back]')";
const char *const ADDRESS = "document.querySelector('#v5-launcher-bar input')";
const char *const BADGE = "document.getElementById('v5-dl-badge')";
const char *const PANEL = "document.getElementById('v5-dl-panel')";
const char *const HEAD = "document.getElementById('v5-dl-panel').children[0]";
const char *const TITLE = "document.getElementById('v5-dl-panel').children[0].firstChild";
const char *const CLOSE = "document.getElementById('v5-dl-panel').children[0].lastChild";
const char *const FOOT = "document.getElementById('v5-dl-panel').children[2]";
const char *const FOLDER = "document.getElementById('v5-dl-panel').children[2].firstChild";
const char *const EMPTY = "document.getElementById('v5-dl-list').firstChild";
const char *const ROW = "document.querySelector('#v5-dl-list .v5-dl-row')";
const char *const NAME = "document.querySelector('#v5-dl-list .v5-dl-name')";
const char *const META = "document.querySelector('#v5-dl-list .v5-dl-meta')";
const char *const DELETE = "document.querySelector('#v5-dl-list .v5-dl-delete')";

// Written exactly as a browser reports computed colours, spaces included, because the comparison
// is one of text.
const char *const BLACK = "rgb(0, 0, 0)";
const char *const WHITE = "rgb(255, 255, 255)";
const char *const YELLOW = "rgb(255, 224, 0)";
const char *const RED = "rgb(244, 67, 54)";

class PageColours : public ::testing::Test {
protected:
    void SetUp() override { server.page("/p", PAGE); }

    // The style argument is a pattern whose %1 takes the element, and the property is appended to
    // it. The default gives getComputedStyle(element).color, while expect_after passes a pattern
    // that reads element.style.color.
    void expect(const std::vector<Look> &looks, const QString &style = QStringLiteral("getComputedStyle(%1)"))
    {
        for (const Look &l : looks)
            EXPECT_EQ(browser.eval(style.arg(l.element) + "." + l.property).toString().toStdString(), l.expected)
                << l.element << " " << l.property;
    }
    // The inline colours that a pointer's coming or going leaves (not the computed ones,
    // which a transition would still be moving).
    void expect_after(const char *event, const std::vector<Look> &looks)
    {
        // All events are sent before anything is checked. An element listed with two properties
        // gets its event twice, which does no harm as long as the handler sets fixed colours and
        // does not toggle them.
        for (const Look &l : looks)
            browser.eval(QString("%1.dispatchEvent(new MouseEvent('%2')); true").arg(l.element, event));
        expect(looks, QStringLiteral("%1.style"));
    }
    // A style sheet rule's background, found by its selector.
    QString rule_background(const QString &selector)
    {
        // Reads the rule itself, because a hover state of a scrollbar cannot be brought about from
        // a script. The selector must match the rule's text in full. The word none marks a missing
        // rule, which makes the failure message clear.
        return browser
            .eval("(function () { for (const s of document.styleSheets) for (const r of s.cssRules)"
                  " if (r.selectorText === '" +
                  selector + "') return r.style.backgroundColor; return 'none'; })()")
            .toString();
    }

    PageServer server;
    Browser browser{site_of(server)};
};

TEST_F(PageColours, TheChromeShowsThePalettesColours)
{
    // The shield is checked first since it fades and leaves after some seconds. Its colours can be
    // read during the fade, because opacity does not alter the computed colour values.
    ASSERT_TRUE(browser.load(server.url("/p")));
    // The first page of a run: the boot shield with the logo.
    expect({{"document.getElementById('v5-shield')", "backgroundColor", BLACK},
            {"document.getElementById('v5-shield').firstChild", "color", WHITE},
            {"document.getElementById('v5-shield').firstChild.firstChild", "color", WHITE},
            {"document.getElementById('v5-shield').firstChild.lastChild", "color", YELLOW}});
    // These are the colours at rest, read before any pointer event. The mouseleave check below
    // expects the same values again for the parts that react to the pointer.
    expect({{BAR, "backgroundColor", BLACK},
            {BAR, "borderBottomColor", "rgb(26, 26, 26)"},
            {BACK, "color", YELLOW},
            {ADDRESS, "backgroundColor", "rgb(10, 10, 10)"},
            {ADDRESS, "borderTopColor", "rgb(26, 26, 26)"},
            {ADDRESS, "color", "rgb(102, 102, 102)"},
            {BADGE, "backgroundColor", YELLOW},
            {BADGE, "color", BLACK},
            {PANEL, "backgroundColor", "rgb(10, 10, 10)"},
            {PANEL, "borderLeftColor", "rgb(31, 31, 31)"},
            {HEAD, "borderBottomColor", "rgb(26, 26, 26)"},
            {TITLE, "color", WHITE},
            {CLOSE, "color", "rgb(68, 68, 68)"},
            {FOOT, "borderTopColor", "rgb(26, 26, 26)"},
            {FOLDER, "backgroundColor", "rgb(26, 26, 26)"},
            {FOLDER, "borderTopColor", "rgb(42, 42, 42)"},
            {FOLDER, "color", "rgb(136, 136, 136)"}});
    EXPECT_EQ(rule_background("#main-content::-webkit-scrollbar-thumb"), "rgba(255, 255, 255, 0.25)");
    EXPECT_EQ(rule_background("#main-content::-webkit-scrollbar-thumb:hover"), "rgba(255, 255, 255, 0.45)");
    EXPECT_EQ(rule_background("#v5-dl-list::-webkit-scrollbar-thumb"), YELLOW);

    // The open panel, empty and then with a row.
    browser.eval("document.querySelector('#v5-launcher-bar button[title=Downloads]').click(); true");
    // Confirms that the click opened the panel, so that what follows is about an open panel and
    // not a hidden one.
    ASSERT_EQ(browser.eval(QString(PANEL) + ".getAttribute('data-open')").toString(), "1");
    expect({{EMPTY, "color", "rgb(68, 68, 68)"}});
    // Adds an entry through the script's own global function, so that a row exists without a real
    // download taking place.
    browser.eval("__v5_track_download('a.mp4', 2048, '/x/a.mp4'); true");
    expect({{ROW, "borderBottomColor", "rgb(17, 17, 17)"},
            {NAME, "color", "rgb(204, 204, 204)"},
            {META, "color", "rgb(68, 68, 68)"},
            {DELETE, "borderTopColor", "rgb(42, 42, 42)"},
            {DELETE, "color", "rgb(85, 85, 85)"}});

    // Under the pointer and after it.
    expect_after("mouseenter", {{BACK, "color", WHITE},
                                {CLOSE, "color", WHITE},
                                {FOLDER, "borderColor", YELLOW},
                                {FOLDER, "color", YELLOW},
                                {DELETE, "borderColor", RED},
                                {DELETE, "color", RED}});
    // Leaving must restore the resting colour of each part: the close button, for instance, goes
    // from 68 to white and back to 68.
    expect_after("mouseleave", {{BACK, "color", YELLOW},
                                {CLOSE, "color", "rgb(68, 68, 68)"},
                                {FOLDER, "borderColor", "rgb(42, 42, 42)"},
                                {FOLDER, "color", "rgb(136, 136, 136)"},
                                {DELETE, "borderColor", "rgb(42, 42, 42)"},
                                {DELETE, "color", "rgb(85, 85, 85)"}});

    // A later page's navigation shield, looked at in the same turn as it comes (it goes
    // after two frames).
    EXPECT_EQ(browser
                  .eval("(function () { ['v5-shield', 'v5-launcher-bar', 'v5-dl-panel'].forEach(function (id) {"
                        " document.getElementById(id).remove(); }); delete window.__v5_injected;\n" +
                        injector::get_injection_js() +
                        "\nreturn getComputedStyle(document.getElementById('v5-shield')).backgroundColor; })()")
                  .toString()
                  .toStdString(),
              BLACK);
}

} // namespace
