// The page script's chrome in the real web view: guard, shields, markers, the bar and the
// site elements it moves, hidden promos, the fallback padding and the smooth scroller.
#include "page_harness.h"
#include "test_env.h"
#include "web/injector.h"

#include <QApplication>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace pagetest;

namespace {

// Records the shields as they come and go, since a navigation shield lives ~130 ms.
const char *SHIELD_RECORDER = R"(<script>
window.__shields = [];
new MutationObserver(function (muts) {
  muts.forEach(function (m) {
    m.addedNodes.forEach(function (n) {
      if (n.id === 'v5-shield') window.__shields.push({ event: 'added', z: n.style.zIndex,
        text: n.textContent, transition: n.style.transition, pointer: n.style.pointerEvents });
    });
    m.removedNodes.forEach(function (n) {
      if (n.id === 'v5-shield') window.__shields.push({ event: 'removed', opacity: n.style.opacity });
    });
  });
}).observe(document.documentElement, { childList: true, subtree: true });
</script>)";

// Builds every page of this file that needs the recorder. The root element starts with inline
// visibility:hidden, so a test can tell that the page script made it visible. The recorder comes
// first in the head, ahead of any extra head content and of the body, so its observer is already
// listening when the chrome's elements are added.
std::string site_page(const std::string &body, const std::string &head = "")
{
    return "<!doctype html><html style=\"visibility:hidden\"><head><meta charset=\"utf-8\">" +
           std::string(SHIELD_RECORDER) + head + "</head><body>" + body + "</body></html>";
}

// A site layout with every element the script moves or hides. The offsets are chosen to be
// traceable after a 36px bar is put on top: the side panel and the content go from 52px to 88px,
// the page wrap from 60px to 96px. The 3000px child gives the content a long scroll range, and of
// the three links only two carry a download parameter.
const std::string FULL_BODY = R"(
<div id="top-bar" style="position:fixed;top:0;left:0;right:0;height:52px;display:flex">
  <span>Vorlan5</span><div id="top-bar-right">account</div></div>
<div id="side-panel" style="position:fixed;top:52px;left:0;width:200px;bottom:0"></div>
<div id="panel-overlay" style="position:fixed;top:0;left:0;width:10px;height:10px"></div>
<div id="page-wrap" style="position:fixed;top:60px;left:0;width:10px"></div>
<div id="main-content" class="content" data-x="1"
     style="position:fixed;top:52px;left:200px;right:0;height:calc(100vh - 52px);overflow:auto">
  <div id="tall" style="height:3000px">content</div>
</div>
<div id="bg-layer" style="position:fixed;inset:0;z-index:-1"></div>
<div class="engine-promo" id="promo">Get the engine</div>
<a id="dl-launcher" href="/get?download=launcher">launcher</a>
<a id="dl-engine" href="https://example.invalid/x?download=engine&v=2">engine</a>
<a id="plain-link" href="/other">other</a>
)";

// Each test gets its own server and browser, hence its own session: the first load in a test is
// the first page of that session, which the boot shield depends on.
class Chrome : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Two addresses with the same content, so that loading /b after /a is a real navigation to
        // a new document within one session and one origin.
        server.page("/a", site_page(FULL_BODY));
        server.page("/b", site_page(FULL_BODY));
    }
    // Must stay declared before the browser: members are built in this order and the browser's
    // initialiser already uses the server. They are destroyed in reverse, so the server outlives
    // the browser that talks to it.
    PageServer server;
    Browser browser{site_of(server)};
};

TEST_F(Chrome, EvaluatingTwiceLeavesOneOfEach)
{
    // Loading the page already runs the script once, so the two evaluations that follow are its
    // second and third runs in the same document.
    ASSERT_TRUE(browser.load(server.url("/a")));
    browser.eval(injector::get_injection_js());
    browser.eval(injector::get_injection_js());
    // Counts with querySelectorAll because getElementById returns just the first match and would
    // hide a duplicate id.
    for (const char *id : {"v5-launcher-bar", "v5-shield", "v5-dl-panel", "v5-dl-badge", "v5-dl-list"})
        EXPECT_EQ(browser.eval(QString("document.querySelectorAll('#%1').length").arg(id)).toInt(), 1) << id;
    // The shield, the bar and the panel are the body's last children, in that order.
    EXPECT_EQ(
        browser.eval("Array.from(document.body.children).slice(-3).map(function (e) { return e.id; })").toStringList(),
        (QStringList{"v5-shield", "v5-launcher-bar", "v5-dl-panel"}));
}

// Evaluated into a document that has no body yet (a navigation under way), the script waits
// for the body instead of failing on it, and then puts the chrome in once.
TEST_F(Chrome, ADocumentWithoutABodyYetGetsTheChromeOnceItHasOne)
{
    ASSERT_TRUE(browser.load(server.url("/a")));
    // Puts the document back into the state before the chrome: removing the body takes the bar,
    // shield and panel with it, and deleting the flag lets the script run again. The error
    // listener is installed first so that a failure of the following evaluation is recorded. The
    // closing true gives the evaluation a plain value as its result.
    browser.eval("window.__errors = []; window.addEventListener('error', function (e) { __errors.push(e.message); });"
                 "document.documentElement.removeChild(document.body); delete window.__v5_injected; true");
    browser.eval(injector::get_injection_js());
    EXPECT_EQ(browser.eval("JSON.stringify(window.__errors)").toString(), "[]");
    // While it waits, the script must not have set its flag yet: the flag stands for chrome that
    // is in place, not for a script that has started.
    EXPECT_FALSE(browser.eval("window.__v5_injected === true").toBool());
    // The real DOMContentLoaded fired long ago for this document, so the event is sent by hand
    // once the new body is there.
    browser.eval("document.documentElement.appendChild(document.createElement('body'));"
                 "document.dispatchEvent(new Event('DOMContentLoaded')); true");
    EXPECT_EQ(browser.eval("document.querySelectorAll('#v5-launcher-bar').length").toInt(), 1);
    // A repeated event and a further evaluation both have to find the work done. A waiting
    // listener that ignored the flag would add a second bar here.
    browser.eval("document.dispatchEvent(new Event('DOMContentLoaded')); true");
    browser.eval(injector::get_injection_js());
    EXPECT_EQ(browser.eval("document.querySelectorAll('#v5-launcher-bar').length").toInt(), 1);
    EXPECT_EQ(browser.eval("JSON.stringify(window.__errors)").toString(), "[]");
}

TEST_F(Chrome, BootShieldOnTheFirstPageThenNavigationShields)
{
    // The boot shield is inspected right after the load, because its fade is already on its way
    // and the element leaves the document at the end of it.
    ASSERT_TRUE(browser.load(server.url("/a")));
    const QString shield = "document.getElementById('v5-shield')";
    ASSERT_TRUE(browser.eval(shield + " !== null").toBool());
    // The layers are ordered by their z-index: the boot shield has 2147483647, the largest signed
    // 32-bit value, the navigation shield is one below it and the bar two below. Either shield
    // therefore covers the bar, whatever their order in the body.
    EXPECT_EQ(browser.eval(shield + ".style.zIndex").toString(), "2147483647");
    EXPECT_EQ(browser.eval(shield + ".style.getPropertyPriority('z-index')").toString(), "important");
    EXPECT_EQ(browser.eval(shield + ".style.pointerEvents").toString(), "none");
    EXPECT_EQ(browser.eval(shield + ".textContent").toString(), "VORLAN5");
    EXPECT_EQ(browser.eval("getComputedStyle(" + shield + ".firstChild.lastChild).color").toString(),
              "rgb(255, 224, 0)");
    // This mark in the session storage is what tells later pages apart from the first one. It
    // survives the navigation to /b because both pages have the same origin.
    EXPECT_EQ(browser.eval("sessionStorage.getItem('v5_booted')").toString(), "1");
    EXPECT_TRUE(
        browser
            .eval(shield + ".style.width === innerWidth + 'px' && " + shield + ".style.height === innerHeight + 'px'")
            .toBool());
    // It takes no pointer events: what lies under it (here the bar) is what a click reaches.
    EXPECT_TRUE(browser.eval("document.elementFromPoint(5, 5).closest('#v5-launcher-bar') !== null").toBool());

    // Resizing keeps it covering the window.
    const int before = browser.eval("innerWidth").toInt();
    browser.win()->resize(900, 640);
    // The resize reaches the page some time later. Waiting for a changed innerWidth first matters:
    // until then the shield still matches the old size, and the next check would pass without any
    // resize having been handled.
    ASSERT_TRUE(browser.wait_js("innerWidth !== " + QString::number(before)));
    EXPECT_TRUE(browser.wait_js(shield + ".style.width === innerWidth + 'px' && " + shield +
                                ".style.height === innerHeight + 'px'"));

    // It fades out over 4 s and then leaves the document.
    ASSERT_TRUE(browser.wait_js(shield + " === null || " + shield + ".style.opacity === '0'", 15000));
    // The wait above ends either when the fade has begun or when the shield is gone already. The
    // inline opacity is the fade's goal and reads 0 from its start, not from its end. The
    // transition can be read only while the element exists, since a property access on null would
    // throw.
    if (browser.eval(shield + " !== null").toBool()) {
        EXPECT_EQ(browser.eval(shield + ".style.transition").toString(), "opacity 4s ease 0s");
    }
    ASSERT_TRUE(browser.wait_js(shield + " === null", 15000));

    // The next page of the session gets the black navigation shield, which goes at once.
    ASSERT_TRUE(browser.load(server.url("/b")));
    // The navigation shield is too short-lived to be caught by polling, so the recorder's list is
    // read instead. The list belongs to the new document and starts empty there, so nothing of the
    // boot shield on /a is in it.
    ASSERT_TRUE(browser.wait_js("window.__shields.some(function (s) { return s.event === 'removed'; })"));
    const QJsonArray seen =
        QJsonDocument::fromJson(browser.eval("JSON.stringify(window.__shields)").toString().toUtf8()).array();
    // Exactly one arrival and one departure. The first entry holds the styles as they were when
    // the observer heard of the insertion, the second the opacity at removal, where 0 shows that
    // the fade was started before the element was taken out.
    ASSERT_EQ(seen.size(), 2) << QJsonDocument(seen).toJson().toStdString();
    EXPECT_EQ(seen[0]["z"].toString(), "2147483646");
    EXPECT_EQ(seen[0]["text"].toString(), "");
    EXPECT_EQ(seen[0]["pointer"].toString(), "none");
    EXPECT_EQ(seen[0]["transition"].toString(), "opacity 0.12s ease 0s");
    EXPECT_EQ(seen[1]["opacity"].toString(), "0");
}

TEST_F(Chrome, MarkersAndGlobals)
{
    ASSERT_TRUE(browser.load(server.url("/a")));
    // The cookie string is split and compared by whole entries, so a cookie whose name merely ends
    // in the same letters does not count as a match.
    EXPECT_TRUE(browser.eval("document.cookie.split('; ').indexOf('v5launcher=1') !== -1").toBool())
        << browser.eval("document.cookie").toString().toStdString();
    EXPECT_EQ(browser.eval("window.__v5 === true && window.__v5_injected === true").toBool(), true);
    // The page arrives with visibility:hidden on its root element, so this value can only come
    // from a script that ran.
    EXPECT_EQ(browser.eval("document.documentElement.style.visibility").toString(), "visible");
    EXPECT_EQ(browser.eval("Array.isArray(window.__v5_downloads)").toBool(), true);
    EXPECT_EQ(
        browser.eval("[typeof __v5_track_download, typeof __v5_download, typeof _v5DeleteDownload].join()").toString(),
        "function,function,function");
    // The cookie is sent back to the site with the next request.
    ASSERT_TRUE(browser.load(server.url("/b")));
    // A new document has a new window object, so the flag seen here was set again on /b and is not
    // left over from /a.
    EXPECT_EQ(browser.eval("window.__v5").toBool(), true);
}

TEST_F(Chrome, NavigationBarButtons)
{
    ASSERT_TRUE(browser.load(server.url("/a")));
    const QString bar = "document.getElementById('v5-launcher-bar')";
    // One below the navigation shield's 2147483646. The height of 36px is the amount by which the
    // site's elements are shifted in the tests further down.
    EXPECT_EQ(browser.eval(bar + ".style.zIndex").toString(), "2147483645");
    EXPECT_EQ(browser.eval(bar + ".style.height").toString(), "36px");
    // Fixes both the set of controls and their order. The address field has no title, so the
    // expression falls back to its tag name and it shows up as INPUT.
    EXPECT_EQ(browser.eval("Array.from(" + bar + ".children).map(function (c) { return c.title || c.tagName; }).join()")
                  .toString(),
              "Back,Forward,Home,INPUT,Downloads");
    EXPECT_EQ(browser.eval(bar + ".querySelector('input').value").toString(), server.url("/a"));
    EXPECT_EQ(browser.eval(bar + ".querySelector('input').readOnly").toBool(), true);
    // Takes the first child node of each button only, so that the sign is compared without
    // anything that follows it inside the button.
    EXPECT_EQ(browser
                  .eval("Array.from(" + bar +
                        ".querySelectorAll('button')).map(function (b) { return b.firstChild.textContent; }).join('')")
                  .toString(),
              QString::fromUtf8("\u2039\u203A\u2302\u2B07"));
}

TEST(ChromeHome, HomeButtonLoadsTheSiteUrl)
{
    PageServer server;
    server.page("/", site_page("<p>home</p>"));
    server.page("/deep/page", site_page("<p>deep</p>"));
    // Uses its own pages and the site_script routing instead of the shared fixture, since it needs
    // a page at the site's root and one deeper down to tell the two apart by address.
    Browser browser(site_of(server), Routing::site_script);
    ASSERT_TRUE(browser.load(server.url("/deep/page")));
    // The three clicks walk the history: from the deep page to the root, back to the deep page,
    // then forward to the root. Each click only starts a navigation, so the load is awaited before
    // the address is compared. The button is looked up afresh each time because every document has
    // its own bar.
    browser.eval("document.querySelector('#v5-launcher-bar button[title=Home]').click(); true");
    ASSERT_TRUE(browser.wait_loaded());
    EXPECT_EQ(browser.win()->url().toString(), server.url("/"));
    browser.eval("document.querySelector('#v5-launcher-bar button[title=Back]').click(); true");
    ASSERT_TRUE(browser.wait_loaded());
    EXPECT_EQ(browser.win()->url().toString(), server.url("/deep/page"));
    browser.eval("document.querySelector('#v5-launcher-bar button[title=Forward]').click(); true");
    ASSERT_TRUE(browser.wait_loaded());
    EXPECT_EQ(browser.win()->url().toString(), server.url("/"));
}

TEST_F(Chrome, SiteElementsArePushedBelowTheBar)
{
    ASSERT_TRUE(browser.load(server.url("/a")));
    // Inline styles expected after the shift by the 36px bar: 0 becomes 36, 52 becomes 88 and 60
    // becomes 96. Where a height is expected it shrinks by the same total, 100vh - 88px for the
    // content and 100vh - 96px for the page wrap, so that the lower edge stays at the window's
    // bottom. The page wrap had no height of its own before.
    const struct {
        const char *id, *prop, *value;
    } expected[] = {
        {"top-bar", "top", "36px"},
        {"top-bar", "paddingLeft", "8px"},
        {"top-bar", "paddingRight", "8px"},
        {"top-bar-right", "flexShrink", "0"},
        {"side-panel", "top", "88px"},
        {"main-content", "top", "88px"},
        {"main-content", "height", "calc(100vh - 88px)"},
        {"panel-overlay", "top", "36px"},
        {"page-wrap", "top", "96px"},
        {"page-wrap", "height", "calc(100vh - 96px)"},
    };
    for (const auto &e : expected)
        EXPECT_EQ(browser.eval(QString("document.getElementById('%1').style.%2").arg(e.id, e.prop)).toString(), e.value)
            << e.id << "." << e.prop;
}

TEST(ChromePartial, TopBarWithoutItsRightPartIsStillMoved)
{
    PageServer server;
    // The page has the top bar but none of the other site elements, so each missing element has to
    // be skipped without stopping the script.
    server.page("/p", site_page("<div id=\"top-bar\" style=\"position:fixed;top:0\">bar</div>"));
    Browser browser(site_of(server));
    ASSERT_TRUE(browser.load(server.url("/p")));
    EXPECT_EQ(browser.eval("document.getElementById('top-bar').style.top").toString(), "36px");
    // The rest of the script ran: the panel and the scroller-independent parts exist.
    EXPECT_EQ(browser.eval("!!document.getElementById('v5-dl-panel')").toBool(), true);
}

TEST_F(Chrome, PromosAndDownloadLinksAreHidden)
{
    ASSERT_TRUE(browser.load(server.url("/a")));
    // The computed display is read, so it does not matter whether a style sheet rule or an inline
    // style does the hiding. The two links differ in host and in further parameters; what they
    // share is the download parameter in the address.
    for (const char *id : {"promo", "dl-launcher", "dl-engine"})
        EXPECT_EQ(browser.eval(QString("getComputedStyle(document.getElementById('%1')).display").arg(id)).toString(),
                  "none")
            << id;
    // The counter-check: a link without that parameter keeps an anchor's usual inline display, so
    // links are not hidden wholesale.
    EXPECT_EQ(browser.eval("getComputedStyle(document.getElementById('plain-link')).display").toString(), "inline");
    // Beyond the sheet's rule, a promo present at load is also collapsed inline. The important
    // priority keeps a normal site style from showing it again.
    EXPECT_EQ(browser.eval("document.getElementById('promo').style.height").toString(), "0px");
    EXPECT_EQ(browser.eval("document.getElementById('promo').style.getPropertyPriority('display')").toString(),
              "important");
    // A promo that the site adds later is hidden by the early rule.
    EXPECT_EQ(browser
                  .eval("var p = document.createElement('div'); p.className = 'engine-promo';"
                        "document.body.appendChild(p); getComputedStyle(p).display")
                  .toString(),
              "none");
}

struct PaddingCase {
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // and underscores. In the third field, an empty string means that the script left no inline
    // padding on the body.
    const char *label;
    std::string page;
    const char *inline_padding_after;
};

class FallbackPadding : public ::testing::TestWithParam<PaddingCase> {};

// Without the site's layout the body is pushed down by the bar's 36px on top of the padding in
// effect: 10 gives 46, 20 from a style sheet gives 56, none gives 36. If either the content area
// or the top bar exists, the padding stays untouched, 10px in one case and no inline value in the
// other.
TEST_P(FallbackPadding, BodyPaddingGrowsOnlyWithoutTheSiteLayout)
{
    PageServer server;
    server.page("/p", GetParam().page);
    Browser browser(site_of(server));
    ASSERT_TRUE(browser.load(server.url("/p")));
    // Makes sure the script has run. The two cases that expect unchanged padding would otherwise
    // also pass on a page without any chrome.
    ASSERT_TRUE(browser.eval("!!document.getElementById('v5-launcher-bar')").toBool());
    EXPECT_EQ(browser.eval("document.body.style.paddingTop").toString(), GetParam().inline_padding_after);
}

INSTANTIATE_TEST_SUITE_P(
    Chrome, FallbackPadding,
    ::testing::Values(
        PaddingCase{"inline_10px", "<html><body style=\"padding-top:10px\"><p>x</p></body></html>", "46px"},
        PaddingCase{"computed_20px", "<html><head><style>body{padding-top:20px}</style></head><body>x</body></html>",
                    "56px"},
        PaddingCase{"none", "<html><body><p>x</p></body></html>", "36px"},
        PaddingCase{"only_main_content",
                    "<html><body style=\"padding-top:10px\"><div id=\"main-content\">x</div></body></html>", "10px"},
        PaddingCase{"only_top_bar", "<html><body><div id=\"top-bar\">x</div></body></html>", ""}),
    [](const auto &info) { return std::string(info.param.label); });

// ---- smooth scrolling ---------------------------------------------------------------------

class Scrolling : public Chrome {
protected:
    // Kept as an expression that is looked up on each use and not as a stored element, because the
    // script replaces the content area with a copy of itself.
    const QString area = "document.getElementById('main-content')";
    // The largest scrollTop the area can reach. The parentheses let it be put into a longer
    // expression, such as the division by two below.
    QString max() { return "(" + area + ".scrollHeight - " + area + ".clientHeight)"; }
    // Sends a script-made wheel event, for which the browser does no scrolling of its own, so a
    // movement that follows is the page script's doing. Large deltas are written in exponent form,
    // 1e6 as 1e+06, which is a valid number in the script too. The result is true if nobody
    // cancelled the event.
    bool wheel(double dy, bool ctrl = false)
    {
        // dispatchEvent gives false when a listener cancelled the event.
        return browser
            .eval(QString("%1.dispatchEvent(new WheelEvent('wheel', { deltaY: %2, ctrlKey: %3, bubbles: true,"
                          " cancelable: true }))")
                      .arg(area)
                      .arg(dy)
                      .arg(ctrl ? "true" : "false"))
            .toBool();
    }
};

TEST_F(Scrolling, TargetIsClampedAtBothEndsAndTheLayerFollows)
{
    ASSERT_TRUE(browser.load(server.url("/a")));
    // Guards the test's premise: there must be real distance to scroll, or both ends would
    // coincide and the checks would prove nothing.
    ASSERT_GT(browser.eval(max()).toInt(), 1000);
    EXPECT_FALSE(wheel(1e6)) << "the browser's own scrolling is cancelled";
    ASSERT_TRUE(browser.wait_js(area + ".scrollTop === " + max()));
    // The background layer moves against the scroll position, from 0 at the top to -120px at the
    // end. It is read without a further wait, so it has to be in place as soon as the content has
    // arrived.
    EXPECT_EQ(browser.eval("document.getElementById('bg-layer').style.transform").toString(), "translateY(-120px)");
    // Staying at the end: the target never went past it.
    EXPECT_FALSE(wheel(200));
    ASSERT_TRUE(browser.wait_js(area + ".scrollTop === " + max()));

    // Shows the clamping at the far end too. Summed without limits, the three turns would leave
    // the target at 1000000 + 200 - 1000000 = 200, and the content would never come to rest at 0.
    EXPECT_FALSE(wheel(-1e6));
    ASSERT_TRUE(browser.wait_js(area + ".scrollTop === 0"));
    EXPECT_EQ(browser.eval("document.getElementById('bg-layer').style.transform").toString(), "translateY(0px)");
}

TEST_F(Scrolling, SmallWheelTurnsAddUpAndScrollSmoothly)
{
    ASSERT_TRUE(browser.load(server.url("/a")));
    // Three quick turns must add to the pending target, not to the position reached so far. If
    // each one started from the current scrollTop, which lags behind during the animation, the sum
    // would fall short of 300.
    EXPECT_FALSE(wheel(100));
    EXPECT_FALSE(wheel(100));
    EXPECT_FALSE(wheel(100));
    ASSERT_TRUE(browser.wait_js(area + ".scrollTop === 300"));
}

TEST_F(Scrolling, ScrollbarScrollingMovesTheLayerHalfwayToMinusSixty)
{
    ASSERT_TRUE(browser.load(server.url("/a")));
    // Sets the position directly, as dragging the scrollbar would, with no wheel event involved.
    // Half the range has to give half of the layer's 120px. The scroll event comes later than the
    // assignment, hence the wait.
    browser.eval(area + ".scrollTop = Math.floor(" + max() + " / 2); true");
    ASSERT_TRUE(browser.wait_js("document.getElementById('bg-layer').style.transform === 'translateY(-60px)'"))
        << browser.eval("document.getElementById('bg-layer').style.transform").toString().toStdString();
}

TEST_F(Scrolling, ControlWheelIsLeftToZoom)
{
    ASSERT_TRUE(browser.load(server.url("/a")));
    EXPECT_TRUE(wheel(500, true)) << "a control wheel is not cancelled";
    // A real control-wheel turn over the content zooms the page and leaves the content still.
    QWidget *target = browser.win()->focusProxy();
    ASSERT_NE(target, nullptr);
    // A point inside the content area, which after the shift begins 200px from the left and 88px
    // from the top.
    const QPoint pos(700, 400);
    // The angle delta of 120 is one notch of an ordinary wheel, turned away from the user. This
    // goes through the widget as real input, so unlike the script-made event it can trigger the
    // browser's zoom.
    QWheelEvent ev(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                   Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &ev);
    EXPECT_TRUE(testenv::wait_until([&] { return browser.page()->zoomFactor() > 1.0; }))
        << browser.page()->zoomFactor();
    EXPECT_EQ(browser.eval(area + ".scrollTop").toInt(), 0);
}

TEST_F(Scrolling, TheContentAreaIsAFreshCopyWithItsChildren)
{
    // One listener sits on the content area itself and one on its child. Replacing the area with a
    // copy loses the first, while the second survives only if the child is moved over and not
    // cloned.
    server.page("/listeners", site_page(FULL_BODY, "<script>document.addEventListener('DOMContentLoaded', function () {"
                                                   "  document.getElementById('main-content').addEventListener('wheel',"
                                                   "    function () { window.__old_heard = true; });"
                                                   "  document.getElementById('tall').addEventListener('click',"
                                                   "    function () { window.__child_heard = true; });"
                                                   "});</script>"));
    ASSERT_TRUE(browser.load(server.url("/listeners")));
    wheel(10);
    browser.eval("document.getElementById('tall').click(); true");
    EXPECT_FALSE(browser.eval("!!window.__old_heard").toBool());
    EXPECT_TRUE(browser.eval("!!window.__child_heard").toBool());
    // The copy must keep the attributes as well as the shifted position, because site styles and
    // scripts may still address the element by them.
    EXPECT_EQ(browser.eval(area + ".className + ' ' + " + area + ".dataset.x").toString(), "content 1");
    EXPECT_EQ(browser.eval(area + ".style.top").toString(), "88px");
    EXPECT_EQ(browser.eval(area + ".contains(document.getElementById('tall'))").toBool(), true);
}

TEST(ScrollingShort, ShortContentKeepsTheTargetAtZero)
{
    PageServer server;
    server.page("/s", site_page("<div id=\"main-content\" style=\"position:fixed;overflow:auto\">"
                                "<div style=\"height:50px\">short</div></div>"
                                "<div id=\"bg-layer\"></div>"));
    Browser browser(site_of(server));
    ASSERT_TRUE(browser.load(server.url("/s")));
    // The event is cancelled even though there is nothing to scroll. With a 50px child the range
    // is zero, so the target for a turn of 500 is clamped to 0.
    EXPECT_FALSE(browser
                     .eval("document.getElementById('main-content').dispatchEvent(new WheelEvent('wheel',"
                           " { deltaY: 500, bubbles: true, cancelable: true }))")
                     .toBool());
    // Let a few frames pass: nothing may move.
    browser.eval(
        "window.__frames = 0; (function f() { if (++window.__frames < 10) requestAnimationFrame(f); })(); true");
    // An unwanted movement would come from an animation frame, so the test waits for ten of them
    // before it looks at the position.
    ASSERT_TRUE(browser.wait_js("window.__frames >= 10"));
    EXPECT_EQ(browser.eval("document.getElementById('main-content').scrollTop").toInt(), 0);
}

} // namespace

// What a screen reader and the keyboard get of the chrome: the bar's words, and a closed
// panel that Tab passes by. Real Tab presses on the web view's own widget.
TEST_F(Chrome, BarSpeaksInWordsAndTabSkipsTheClosedPanel)
{
    ASSERT_TRUE(browser.load(server.url("/a")));
    const QString bar = "document.getElementById('v5-launcher-bar')";
    // The spoken names follow the children's order, and the address field, which has no title,
    // still has a label here.
    EXPECT_EQ(
        browser
            .eval("Array.from(" + bar + ".children).map(function (c) { return c.getAttribute('aria-label'); }).join()")
            .toString(),
        "Back,Forward,Home,Address,Downloads");
    EXPECT_EQ(browser.eval("document.querySelector('#v5-dl-panel button').getAttribute('aria-label')").toString(),
              "Close downloads");

    // The folder button draws its folder itself: no character outside the basic plane
    // (the emoji) is left in it, and the drawing takes room.
    const QString folder = "document.querySelector('#v5-dl-panel > div:last-child button')";
    EXPECT_EQ(browser.eval(folder + ".textContent.trim()").toString(), "Open Downloads Folder");
    // Looks for surrogate halves, which is how a character outside the basic plane is stored in a
    // script string. The doubled backslashes hand the escapes on to the script's regular
    // expression.
    EXPECT_FALSE(browser.eval("/[\\uD800-\\uDFFF]/.test(" + folder + ".textContent)").toBool());
    EXPECT_GT(browser.eval(folder + ".querySelector('svg').getBoundingClientRect().width").toDouble(), 0);

    shell::MainWindow *win = browser.win();
    // Asked for before the window is on the screen, the focus goes nowhere.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win, 20000));
    win->activateWindow();
    QApplication::setActiveWindow(win);
    ASSERT_TRUE(QTest::qWaitForWindowActive(win, 20000));
    // The web view passes its focus on to an inner widget, and that is where key presses have to
    // go. The window itself serves only if there is no such widget.
    QWidget *keys = win->focusProxy() ? win->focusProxy() : win;
    // Names the focused element by its id, else its label, else its tag, and adds @panel if it
    // lies within the panel. The address field thus reads Address, and the panel's close button
    // Close downloads@panel.
    auto active = [&] {
        return browser
            .eval("(function(){var a=document.activeElement;return (a.id||a.getAttribute('aria-label')||a.tagName) + "
                  "(document.getElementById('v5-dl-panel').contains(a)?'@panel':'');})()")
            .toString();
    };
    // Presses Tab once, then polls for up to five seconds, because the page handles the key later
    // than the call returns.
    auto tab_to = [&](const QString &expected) {
        QTest::keyClick(keys, Qt::Key_Tab);
        return testenv::wait_until([&] { return active() == expected; }, std::chrono::seconds(5));
    };

    browser.eval(bar + ".querySelector('input').focus()");
    ASSERT_TRUE(testenv::wait_until([&] { return active() == "Address"; }));
    EXPECT_TRUE(tab_to("v5-dl-toggle")) << active().toStdString();
    EXPECT_EQ(browser.eval("document.getElementById('v5-dl-toggle').getAttribute('aria-expanded')").toString(),
              "false");
    QTest::keyClick(keys, Qt::Key_Tab);
    // There is no particular element to wait for here, only one place the focus must not go, so
    // the test allows a fixed time for the key to take effect.
    QTest::qWait(300);
    EXPECT_FALSE(active().endsWith("@panel")) << "Tab went into the closed panel: " << active().toStdString();
    EXPECT_EQ(browser.eval("document.getElementById('v5-dl-panel').getAttribute('aria-hidden')").toString(), "true");

    // Open, the panel's controls come next after the downloads button.
    browser.eval("document.getElementById('v5-dl-toggle').click(); document.getElementById('v5-dl-toggle').focus()");
    // Focus has to be back on the button before Tab is pressed again, as the next stop is counted
    // from there.
    ASSERT_TRUE(testenv::wait_until([&] { return active() == "v5-dl-toggle"; }));
    EXPECT_EQ(browser.eval("document.getElementById('v5-dl-toggle').getAttribute('aria-expanded')").toString(), "true");
    EXPECT_TRUE(tab_to("Close downloads@panel")) << active().toStdString();
}
