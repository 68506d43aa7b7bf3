/*
 * Answers a fixed set of GET paths under /desktop/ on a server the caller owns. add_desktop_routes
 * passes four HTML bodies through a small handler factory, then adds three download responses: a
 * plain body, one marked as an attachment and one that breaks off on purpose. The handlers share
 * no state, so a path gives the same result however often a test asks for it. httplib takes the
 * first registered pattern that matches, so order against the caller's other routes matters.
 */
#include "desktop_pages.h"

#include "pages.h"

#include <memory>

namespace devsite {

namespace {

// Every new-window target is on loopback and never fetched: the launcher hands it to the
// browser instead of loading it.
const char *const LINKS_BODY = R"HTML(
<h2>Links to new windows</h2>
<div class="card">
<p><a id="v5-dev-blank" href="http://127.0.0.1:9/desktop/outside?via=blank" target="_blank">Opens in a new window</a></p>
<p><button id="v5-dev-open" class="btn" onclick="window.open('https://127.0.0.1:9/desktop/outside?via=open')">window.open</button></p>
<p><button id="v5-dev-open-file" class="btn ghost" onclick="window.open('file:///etc/hostname')">window.open a file</button></p>
<p><a id="v5-dev-blank-js" href="javascript:void(document.title='js ran')" target="_blank">javascript: in a new window</a></p>
</div>
)HTML";

const char *const DOWNLOADS_BODY = R"HTML(
<h2>Downloads</h2>
<div class="card">
<p><a id="v5-dev-dl" href="/desktop/file/report.txt" download>report.txt (download link)</a></p>
<p><a id="v5-dev-attachment" href="/desktop/attachment">notes.txt (served as an attachment)</a></p>
<p><a id="v5-dev-cut" href="/desktop/cut" download="cut.bin">cut.bin (the server stops half way)</a></p>
</div>
)HTML";

} // namespace

void add_desktop_routes(httplib::Server &svr)
{
    // The returned handler outlives this call: it copies the title but keeps only the body
    // pointer, so pass text with static lifetime, such as a literal.
    auto page = [](const std::string &title, const char *body) {
        return [title, body](const httplib::Request &, httplib::Response &res) {
            res.set_header("Cache-Control", "no-store");
            res.set_content(pages::page(title, body, ""), "text/html; charset=utf-8");
        };
    };
    svr.Get("/desktop/links.php", page("New windows", LINKS_BODY));
    svr.Get("/desktop/downloads.php", page("Downloads", DOWNLOADS_BODY));
    // Two pages for history keys.
    svr.Get("/desktop/first.php", page("First", "<h2 id=\"v5-dev-first\">First page</h2>"));
    svr.Get("/desktop/second.php", page("Second", "<h2 id=\"v5-dev-second\">Second page</h2>"));

    svr.Get("/desktop/file/report.txt", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(DESKTOP_REPORT_TEXT, "text/plain; charset=utf-8");
    });
    // The header alone turns this into a download; the link to it has no download attribute.
    svr.Get("/desktop/attachment", [](const httplib::Request &, httplib::Response &res) {
        res.set_header("Content-Disposition", "attachment; filename=\"notes.txt\"");
        res.set_content("notes served as an attachment\n", "text/plain; charset=utf-8");
    });
    // Announces more than it sends, then drops the connection: a download that fails.
    svr.Get("/desktop/cut", [](const httplib::Request &, httplib::Response &res) {
        res.set_content_provider(DESKTOP_CUT_LENGTH, "application/octet-stream",
                                 [](size_t offset, size_t, httplib::DataSink &sink) {
                                     // The first call, at offset 0, writes 65536 bytes; the next
                                     // arrives with offset 65536 and returns false, which ends the
                                     // transfer 4128768 bytes short of the announced 4194304.
                                     if (offset >= DESKTOP_CUT_SENT)
                                         return false;
                                     const std::string block(DESKTOP_CUT_SENT, 'x');
                                     return sink.write(block.data(), block.size());
                                 });
    });
}

} // namespace devsite
