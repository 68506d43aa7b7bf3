#include "pages.h"

#include <sstream>

namespace devsite::pages {

namespace {

// Fixed layout: top bar 52 px, side panel and scrolling content area below it.
const char *const STYLE = R"CSS(
html,body{margin:0;padding:0;background:#000;color:#ccc;font-family:Oswald,"Segoe UI",sans-serif;overflow:hidden}
a{color:#FFE000;text-decoration:none}
a:hover{color:#fff}
#bg-layer{position:fixed;left:0;top:0;width:100%;height:calc(100% + 160px);z-index:0;pointer-events:none;
  background:radial-gradient(circle at 70% 20%,rgba(255,224,0,0.10),transparent 45%),
  repeating-linear-gradient(0deg,#0a0a0a 0,#0a0a0a 1px,transparent 1px,transparent 48px),
  repeating-linear-gradient(90deg,#0a0a0a 0,#0a0a0a 1px,transparent 1px,transparent 48px),#000}
#top-bar{position:fixed;top:0;left:0;right:0;height:52px;box-sizing:border-box;padding:0 20px;display:flex;
  align-items:center;justify-content:space-between;background:#0a0a0a;border-bottom:1px solid #1a1a1a;z-index:10}
.logo{font-size:24px;font-weight:700;letter-spacing:3px;color:#fff}
.logo span{color:#FFE000}
#top-bar-right{display:flex;align-items:center;gap:16px;font-size:13px;letter-spacing:.5px;white-space:nowrap}
#v5-dev-signed-in{color:#4CAF50}
#v5-dev-signed-out{color:#888}
#page-wrap{position:relative;z-index:1}
#side-panel{position:fixed;top:52px;left:0;bottom:0;width:220px;box-sizing:border-box;padding:18px 0;
  background:#0a0a0a;border-right:1px solid #1a1a1a;overflow-y:auto;z-index:5}
#side-panel a{display:block;padding:9px 22px;color:#ccc;font-size:14px;letter-spacing:1px;text-transform:uppercase}
#side-panel a:hover{color:#FFE000;background:#111}
#side-panel .sep{height:1px;background:#1a1a1a;margin:12px 18px}
#panel-overlay{position:fixed;top:52px;left:0;right:0;bottom:0;background:rgba(0,0,0,.6);display:none;z-index:4}
#main-content{position:fixed;top:52px;left:220px;right:0;height:calc(100vh - 52px);overflow-y:auto;
  box-sizing:border-box;padding:32px 40px 60px;z-index:1}
h1{color:#fff;font-size:42px;letter-spacing:4px;margin:0 0 8px}
h1 span{color:#FFE000}
h2{color:#fff;font-size:20px;letter-spacing:1px;margin:0 0 10px;text-transform:uppercase}
p{line-height:1.6;font-size:14px}
.card{background:#111;border:1px solid #2a2a2a;border-radius:4px;padding:20px 24px;margin:0 0 18px;max-width:880px}
.btn{display:inline-block;background:#FFE000;color:#000;font-weight:700;padding:9px 18px;border:0;border-radius:2px;
  letter-spacing:1px;text-transform:uppercase;font-size:13px;cursor:pointer;font-family:inherit}
.btn:hover{background:#fff;color:#000}
.btn.ghost{background:transparent;color:#FFE000;border:1px solid #FFE000}
.engine-promo{border-color:#FFE000}
form.account{display:flex;flex-direction:column;gap:12px;max-width:360px}
label{font-size:12px;color:#888;letter-spacing:1px;text-transform:uppercase}
input[type=text],input[type=email],input[type=password],input[type=number],select{background:#0a0a0a;color:#fff;
  border:1px solid #2a2a2a;padding:9px 10px;font-size:14px;font-family:inherit}
input:focus{outline:1px solid #FFE000}
.error{color:#f44336;font-size:14px}
.grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(200px,1fr));gap:14px;max-width:880px}
.tool{background:#141414;border:1px solid #2a2a2a;padding:16px;border-radius:4px}
.tool b{color:#FFE000;display:block;font-size:16px;margin-bottom:6px}
pre{background:#0a0a0a;border:1px solid #1a1a1a;color:#ccc;padding:12px;white-space:pre-wrap;word-break:break-all;
  font-family:Consolas,monospace;font-size:12px;max-width:880px;min-height:60px}
footer{color:#444;font-size:12px;margin-top:30px}
)CSS";

// Columns: name, short kind, one-sentence description. The name is both the link text and the page
// path, so "ClipMorph" links to "/ClipMorph.php", and tool_body looks it up by the same spelling.
// The strings are written into HTML and href values without escaping, so a new row must hold no
// markup characters, and its name must be usable in a URL. A new row shows up in every list
// without other changes here.
const char *const TOOLS[][3] = {
    {"ClipMorph", "Video converter", "Turn any clip into MP4, WebM, MKV, MOV or a GIF."},
    {"ToneMorph", "Audio converter", "MP3, WAV, FLAC, OGG and more, from audio or video."},
    {"PixMorph", "Image converter", "PNG, JPG, WebP, BMP and ICO in one click."},
    {"ClipShrink", "Video compressor", "Make videos smaller while keeping them sharp."},
};

// Takes no e-mail address, so the panel is the same for every visitor: the Log in and Register
// links stay when someone is signed in. Only the top bar reflects the account.
std::string _side_panel()
{
    std::ostringstream out;
    out << "<nav id=\"side-panel\">"
        << "<a href=\"/\">Home</a>"
        << "<a href=\"/ServicesPage.php\">Services</a>"
        << "<a href=\"/ToolsPage.php\">Tools</a>"
        << "<div class=\"sep\"></div>";
    for (const auto &tool : TOOLS)
        out << "<a href=\"/" << tool[0] << ".php\">" << tool[0] << "</a>";
    out << "<div class=\"sep\"></div>"
        << "<a href=\"/LoginPage.php\">Log in</a>"
        << "<a href=\"/RegisterPage.php\">Register</a>"
        << "</nav>";
    return out.str();
}

// An empty email means not signed in. Exactly one of the ids v5-dev-signed-in and
// v5-dev-signed-out is present in a page, so a script or test can tell the state from which one it
// finds.
std::string _top_bar(const std::string &email)
{
    std::ostringstream out;
    out << "<header id=\"top-bar\"><a class=\"logo\" href=\"/\">VORLAN<span>5</span></a>"
        << "<div id=\"top-bar-right\">";
    if (email.empty()) {
        out << "<span id=\"v5-dev-signed-out\">Not signed in</span>"
            << "<a href=\"/LoginPage.php\">Log in</a><a href=\"/RegisterPage.php\">Register</a>";
    } else {
        // The address is account data, not markup, so it is escaped. The log-out link is relative:
        // on "/" or "/ToolsPage.php" it resolves to "/logout.php".
        out << "<span id=\"v5-dev-signed-in\">" << html_escape(email) << "</span>"
            << "<a href=\"logout.php\">Log out</a>";
    }
    out << "<a class=\"btn\" href=\"/?download=launcher\">Get the launcher</a></div></header>";
    return out.str();
}

} // namespace

std::string html_escape(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string page(const std::string &title, const std::string &body_html, const std::string &email)
{
    std::ostringstream out;
    out << "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
        << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        << "<title>" << html_escape(title) << " - Vorlan5</title><style>" << STYLE << "</style></head><body>"
        << "<div id=\"bg-layer\"></div>"
        << "<div id=\"page-wrap\">" << _top_bar(email) << _side_panel() << "<div id=\"panel-overlay\"></div>"
        << "<main id=\"main-content\">" << body_html
        << "<footer>Vorlan5 development site. Nothing here is real.</footer></main>"
        << "</div></body></html>";
    return out.str();
}

std::string home_body()
{
    std::ostringstream out;
    out << "<h1>VORLAN<span>5</span></h1>"
        << "<p>Tools and games from the Vorlan5 studio. This is the development copy of the site.</p>"
        << "<div class=\"card engine-promo\" id=\"v5-dev-engine-promo\"><h2>Vorlan5 Engine</h2>"
        << "<p>Build your own worlds with the engine behind our games.</p>"
        << "<a class=\"btn\" href=\"/?download=engine\">Download the engine</a></div>"
        << "<div class=\"card\"><h2>The launcher</h2>"
        << "<p>Keep the site, your downloads and the media tools in one window.</p>"
        << "<a class=\"btn ghost\" href=\"/?download=launcher\">Download the launcher</a></div>"
        << "<div class=\"card\"><h2>Media tools</h2><p>Convert and shrink your files. "
        << "<a href=\"/ServicesPage.php\">See all services</a> or try the "
        << "<a href=\"/ToolsPage.php\">tools page</a>.</p><div class=\"grid\">";
    // Shows name and kind only; the longer description is left to the services page and the tool's
    // own page.
    for (const auto &tool : TOOLS)
        out << "<a class=\"tool\" href=\"/" << tool[0] << ".php\"><b>" << tool[0] << "</b>" << tool[1] << "</a>";
    out << "</div></div>";
    // Enough news to make the content area scroll.
    for (int i = 1; i <= 12; ++i) {
        out << "<div class=\"card\"><h2>Dev log #" << i << "</h2>"
            << "<p>Week " << i << " of the studio's development log. We tuned the renderer, fixed the "
            << "save games that did not load and made the tools a little faster. Thanks to everyone who "
            << "sent reports; keep them coming.</p>"
            << "<p>Next week: more levels, fewer bugs, and a new colour for the menus.</p></div>";
    }
    return out.str();
}

std::string account_form_body(const std::string &form_path, const std::string &csrf, const std::string &error,
                              const std::string &email)
{
    const bool login = form_path == "/LoginPage.php";
    std::ostringstream out;
    out << "<div class=\"card\"><h2>" << (login ? "Log in" : "Create an account") << "</h2>";
    if (!email.empty())
        out << "<p>Signed in as " << html_escape(email) << ".</p>";
    if (!error.empty())
        out << "<p class=\"error\" id=\"v5-dev-error\">" << html_escape(error) << "</p>";
    // No input or button is named "submit": page script submits the form with form.submit().
    out << "<form class=\"account\" method=\"POST\" action=\"" << form_path << "\">"
        << "<input type=\"hidden\" name=\"csrf\" value=\"" << html_escape(csrf) << "\">"
        << "<label for=\"email\">E-mail</label><input type=\"email\" id=\"email\" name=\"email\" "
           "autocomplete=\"username\">"
        << "<label for=\"password\">Password</label><input type=\"password\" id=\"password\" name=\"password\" "
        << "autocomplete=\"" << (login ? "current-password" : "new-password") << "\">"
        << "<button class=\"btn\" type=\"submit\">" << (login ? "Log in" : "Register") << "</button></form>";
    if (login)
        out << "<p>No account yet? <a href=\"/RegisterPage.php\">Register</a>.</p>";
    else
        out << "<p>Have an account? <a href=\"/LoginPage.php\">Log in</a>.</p>";
    out << "</div>";
    return out.str();
}

std::string services_body()
{
    std::ostringstream out;
    out << "<h1>SERVICES</h1><p>Media tools that run on your own machine in the Vorlan5 Launcher.</p>"
        << "<div class=\"grid\" id=\"v5-dev-services\">";
    for (const auto &tool : TOOLS)
        out << "<a class=\"tool\" href=\"/" << tool[0] << ".php\"><b>" << tool[0] << "</b>" << tool[1] << "<p>"
            << tool[2] << "</p></a>";
    out << "</div><div class=\"card\" style=\"margin-top:18px\"><h2>Tools page</h2>"
        << "<p>Developers can call the launcher's media operations from the <a href=\"/ToolsPage.php\">tools "
           "page</a>.</p>"
        << "</div>";
    return out.str();
}

// Returns an empty string when the name is not in the table, which a caller can use to tell an
// unknown tool. The name comes without ".php" and is case-sensitive: "ClipMorph" matches,
// "clipmorph" does not.
std::string tool_body(const std::string &name)
{
    std::ostringstream out;
    for (const auto &tool : TOOLS) {
        // name is a std::string, so this compares characters and not pointers. The loop does not
        // stop after a match, which is harmless as long as the names in the table differ.
        if (name != tool[0])
            continue;
        out << "<h1>" << tool[0] << "</h1><div class=\"card\" id=\"v5-dev-tool\"><h2>" << tool[1] << "</h2><p>"
            << tool[2] << "</p><p>Open this page in the Vorlan5 Launcher to use the tool on your own files.</p>"
            << "<a class=\"btn ghost\" href=\"/?download=launcher\">Get the launcher</a></div>";
    }
    return out.str();
}

// A fragment like the other bodies; it still needs page() around it.
std::string not_found_body()
{
    return "<h1>404</h1><div class=\"card\"><p>There is no such page. <a href=\"/\">Back home</a>.</p></div>";
}

} // namespace devsite::pages
