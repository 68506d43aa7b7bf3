/*
 * Runs a small website inside the calling process, with account forms, sign-in sessions, one-time
 * launcher tokens and files served from disk. start() registers the handlers, binds the port and
 * listens on a thread of its own; stop() ends that thread. The handlers note the request in State
 * and then work on its maps, which the public methods read from the caller's thread under the same
 * mutex. Accounts, sessions and tokens live in memory and last as long as the DevSite object, also
 * across a stop and a new start.
 */
#include "devsite.h"

#include "desktop_pages.h"
#include "pages.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#ifndef V5_DEVSITE_DEMO_EMAIL
// The build may define its own demo account; these values are used when neither the build nor
// Options gives one.
#define V5_DEVSITE_DEMO_EMAIL "demo@vorlan5.test"
#endif
#ifndef V5_DEVSITE_DEMO_PASSWORD
#define V5_DEVSITE_DEMO_PASSWORD "vorlan5-demo"
#endif

namespace devsite {

namespace {

const char *const SESSION_COOKIE = "v5s";
const char *const PRE_COOKIE = "v5pre";
const char *const LOGIN_PATH = "/LoginPage.php";
const char *const REGISTER_PATH = "/RegisterPage.php";
const size_t CSRF_PER_VISITOR = 8; // a few open form tabs per visitor stay valid
// Storing and checking a password both use this count, so hashes made with another count would no
// longer match.
const int PBKDF2_ITERATIONS = 20000;
const size_t FILE_BLOCK = 64 * 1024;

// Throws when the random source fails, so no weak token is ever handed out. The text is longer
// than the byte count: 16 bytes give 22 characters, 24 give 32 and 32 give 43.
std::string _random_token(size_t bytes)
{
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(raw.data()), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("no random bytes");
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // base64url without padding
    std::string out;
    unsigned int acc = 0;
    int bits = 0;
    for (unsigned char c : raw) {
        // Old bits run off the top of acc, which does no harm: at most 13 low bits are still
        // waiting to be written, and the mask below picks six of them.
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += ALPHABET[(acc >> bits) & 0x3f];
        }
    }
    // Left-over bits are filled with zeros on the right. 32 bytes are 256 bits: 42 characters take
    // 252, and the last 4 bits, shifted by 2, make the 43rd.
    if (bits > 0)
        out += ALPHABET[(acc << (6 - bits)) & 0x3f];
    return out;
}

// CRYPTO_memcmp takes the same time wherever the bytes differ, so the answer's timing does not
// tell how much of a guess was right. The length check comes first because the comparison reads
// a.size() bytes from both.
bool _equal_secret(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The salt is the text from _random_token and the hash is 32 raw bytes; the password itself is not
// kept.
struct Account {
    std::string salt;
    std::string hash;
};

// The same password and salt give the same 32 bytes, which is how check_account compares without
// knowing the stored password.
std::string _password_hash(const std::string &password, const std::string &salt)
{
    std::string out(32, '\0');
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char *>(salt.data()), static_cast<int>(salt.size()),
                      PBKDF2_ITERATIONS, EVP_sha256(), static_cast<int>(out.size()),
                      reinterpret_cast<unsigned char *>(out.data()));
    return out;
}

// Looks through every Cookie header and returns the first match, or an empty string. From "a=1;
// v5s=x=y" the name v5s gives "x=y", since only the first '=' divides name and value. Callers
// cannot tell a missing cookie from an empty one and treat both as absent.
std::string _cookie(const httplib::Request &req, const std::string &name)
{
    for (size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
        const std::string header = req.get_header_value("Cookie", i);
        size_t pos = 0;
        // For the last part end is the header's size, so pos becomes size + 1 and the loop stops;
        // an empty header takes one harmless turn.
        while (pos <= header.size()) {
            size_t end = header.find(';', pos);
            if (end == std::string::npos)
                end = header.size();
            std::string part = header.substr(pos, end - pos);
            const size_t first = part.find_first_not_of(' ');
            part = first == std::string::npos ? std::string() : part.substr(first);
            const size_t eq = part.find('=');
            if (eq != std::string::npos && part.substr(0, eq) == name)
                return part.substr(eq + 1);
            pos = end + 1;
        }
    }
    return {};
}

std::string _json_escape(const std::string &text)
{
    std::string out;
    // The bytes are taken as unsigned so that those of UTF-8 letters, 0x80 and up, do not compare
    // as below 0x20 and pass through unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// httplib matches route patterns as regular expressions. "/ClipMorph.php" becomes
// "/ClipMorph\.php", so its dot matches a dot and no other character.
std::string _regex_escape(const std::string &text)
{
    static const std::string SPECIAL = R"(\^$.|?*+()[]{})";
    std::string out;
    for (char c : text) {
        if (SPECIAL.find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

// Everything the handlers and the public methods share. The handlers hold a plain pointer to it,
// so the server must have stopped before it is destroyed.
struct DevSite::State {
    Options options;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;

    // Guards the maps and tokens_issued, because httplib runs handlers on several threads. It is
    // not recursive: a method that locks it, such as signed_in_email or issue_csrf, must not be
    // called while it is held.
    mutable std::mutex mutex;
    std::map<std::string, Account> accounts;
    std::map<std::string, std::string> sessions;                 // v5s value -> e-mail
    std::map<std::string, std::vector<std::string>> form_tokens; // v5pre value -> csrf values
    std::map<std::string, std::string> launch_tokens;            // token -> e-mail
    std::map<std::string, std::string> routes;                   // URL path -> file
    std::map<std::string, RequestRecord> records;
    // Counts tokens handed out and does not go down when one is used.
    int tokens_issued = 0;

    // Both files are needed; with only one of them the site runs over plain HTTP.
    bool secure() const { return !options.cert_file.empty() && !options.key_file.empty(); }

    // Records are keyed by the path without its query, so GET and POST to one path share a record.
    // The fields show the latest request, while count adds up all of them.
    void record(const httplib::Request &req)
    {
        std::lock_guard<std::mutex> lock(mutex);
        RequestRecord &rec = records[req.path];
        rec.method = req.method;
        // The query is taken from the raw target and so stays as it was sent, percent signs
        // included.
        const size_t q = req.target.find('?');
        rec.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
        rec.body = req.body;
        rec.content_type = req.get_header_value("Content-Type");
        rec.referer = req.get_header_value("Referer");
        rec.user_agent = req.get_header_value("User-Agent");
        rec.cookie = req.get_header_value("Cookie");
        ++rec.count;
    }

    // Secure is added only under HTTPS, since a browser may refuse or hold back such a cookie over
    // plain HTTP and the visitor would never appear signed in.
    std::string cookie_attrs() const
    {
        return secure() ? "; Path=/; HttpOnly; SameSite=Lax; Secure" : "; Path=/; HttpOnly; SameSite=Lax";
    }

    // An empty string means not signed in, whether the cookie is missing or names no open session.
    // It locks the mutex itself.
    std::string signed_in_email(const httplib::Request &req) const
    {
        const std::string sid = _cookie(req, SESSION_COOKIE);
        if (sid.empty())
            return {};
        std::lock_guard<std::mutex> lock(mutex);
        auto it = sessions.find(sid);
        return it == sessions.end() ? std::string() : it->second;
    }

    // Does not lock: the constructor calls it before any thread exists, and post_register calls it
    // with the mutex held. An account of the same address would be replaced, so the caller checks
    // first.
    void add_account(const std::string &email, const std::string &password)
    {
        Account account;
        account.salt = _random_token(16);
        account.hash = _password_hash(password, account.salt);
        accounts[email] = account;
    }

    // Does not lock either; the caller holds the mutex. The given password is hashed with the
    // stored salt and the two hashes are compared.
    bool check_account(const std::string &email, const std::string &password) const
    {
        auto it = accounts.find(email);
        if (it == accounts.end())
            return false;
        return _equal_secret(_password_hash(password, it->second.salt), it->second.hash);
    }

    // Opens a session for `email` and sets its cookie on `res`.
    void open_session(httplib::Response &res, const std::string &email)
    {
        // The new id is made before locking, and an earlier session of the same account stays open
        // beside it.
        const std::string sid = _random_token(32);
        {
            std::lock_guard<std::mutex> lock(mutex);
            sessions[sid] = email;
        }
        res.set_header("Set-Cookie", std::string(SESSION_COOKIE) + "=" + sid + cookie_attrs());
    }

    // A fresh form token tied to the visitor's pre-session cookie (made when missing).
    std::string issue_csrf(const httplib::Request &req, httplib::Response &res)
    {
        std::string visitor = _cookie(req, PRE_COOKIE);
        const std::string csrf = _random_token(24);
        std::lock_guard<std::mutex> lock(mutex);
        // A cookie whose value is not known here, such as one left from an earlier run of the
        // site, is replaced. Otherwise the browser could choose its own visitor value.
        if (visitor.empty() || form_tokens.find(visitor) == form_tokens.end()) {
            visitor = _random_token(24);
            res.set_header("Set-Cookie", std::string(PRE_COOKIE) + "=" + visitor + cookie_attrs());
        }
        // Newest last: when a ninth form is opened, the token of the oldest one is dropped and
        // that form answers as expired.
        auto &list = form_tokens[visitor];
        list.push_back(csrf);
        if (list.size() > CSRF_PER_VISITOR)
            list.erase(list.begin());
        return csrf;
    }

    // True when the posted csrf was issued to this visitor; each value is used once.
    bool take_csrf(const httplib::Request &req)
    {
        // The token must come with the cookie it was issued under, so a form token from one
        // visitor does not work for another.
        const std::string visitor = _cookie(req, PRE_COOKIE);
        const std::string csrf = req.has_param("csrf") ? req.get_param_value("csrf") : std::string();
        if (visitor.empty() || csrf.empty())
            return false;
        std::lock_guard<std::mutex> lock(mutex);
        auto it = form_tokens.find(visitor);
        if (it == form_tokens.end())
            return false;
        for (auto t = it->second.begin(); t != it->second.end(); ++t) {
            if (_equal_secret(*t, csrf)) {
                // Erasing makes the iterator invalid, so the method returns at once instead of
                // going on with the loop.
                it->second.erase(t);
                return true;
            }
        }
        return false;
    }

    // no-store keeps the browser from showing a kept copy, whose form token may be spent or whose
    // signed-in state may be out of date.
    void send_page(httplib::Response &res, const std::string &title, const std::string &body, const std::string &email,
                   int status = 200)
    {
        res.status = status;
        res.set_header("Cache-Control", "no-store");
        res.set_content(pages::page(title, body, email), "text/html; charset=utf-8");
    }

    // Both forms and their error pages come through here, and each showing gets a new token
    // because a posted one is already spent. The token is issued first, as the page body carries
    // it. Must be called without the mutex, which issue_csrf and signed_in_email take.
    void account_form(const httplib::Request &req, httplib::Response &res, const std::string &path,
                      const std::string &error, int status)
    {
        const std::string csrf = issue_csrf(req, res);
        send_page(res, path == LOGIN_PATH ? "Log in" : "Register",
                  pages::account_form_body(path, csrf, error, signed_in_email(req)), signed_in_email(req), status);
    }

    // The form token is checked before the password. A wrong password shows the form again with
    // status 200, an expired form with 403.
    void post_login(const httplib::Request &req, httplib::Response &res)
    {
        if (!take_csrf(req))
            return account_form(req, res, LOGIN_PATH, "The form has expired. Please try again.", 403);
        const std::string email = req.get_param_value("email");
        bool ok;
        {
            // The lock ends with this block, because account_form and open_session below take the
            // mutex themselves.
            std::lock_guard<std::mutex> lock(mutex);
            ok = check_account(email, req.get_param_value("password"));
        }
        if (!ok)
            return account_form(req, res, LOGIN_PATH, "Wrong e-mail address or password.", 200);
        open_session(res, email);
        // 303 makes the browser fetch the home page with GET, so a reload does not post the form
        // again.
        res.set_redirect("/", 303);
    }

    // Works like post_login, but adds the account and signs the visitor in right away.
    void post_register(const httplib::Request &req, httplib::Response &res)
    {
        if (!take_csrf(req))
            return account_form(req, res, REGISTER_PATH, "The form has expired. Please try again.", 403);
        const std::string email = req.get_param_value("email");
        const std::string password = req.get_param_value("password");
        if (email.find('@') == std::string::npos || password.empty())
            return account_form(req, res, REGISTER_PATH, "Enter an e-mail address and a password.", 200);
        bool exists;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Looking up and adding happen under one lock, so two posts for the same address at
            // once cannot both create it.
            exists = accounts.count(email) > 0;
            if (!exists)
                add_account(email, password);
        }
        if (exists)
            return account_form(req, res, REGISTER_PATH, "An account with this e-mail address exists already.", 200);
        open_session(res, email);
        res.set_redirect("/", 303);
    }

    // Gives a signed-in browser a token that launcher_auth later changes into a new session.
    // Without a session the answer is still JSON, with a null token and an error text, so the
    // caller has to look at the token and not at the status.
    void create_launcher_token(const httplib::Request &req, httplib::Response &res)
    {
        res.set_header("Cache-Control", "no-store");
        const std::string email = signed_in_email(req);
        if (email.empty()) {
            res.set_content(R"({"token": null, "error": "not signed in"})", "application/json");
            return;
        }
        const std::string token = _random_token(32);
        {
            std::lock_guard<std::mutex> lock(mutex);
            launch_tokens[token] = email;
            ++tokens_issued;
        }
        res.set_content("{\"token\": \"" + _json_escape(token) + "\"}", "application/json");
    }

    // Finding and erasing the token happen under one lock, so of two requests with the same token
    // one is signed in and the other goes to the login page, as does a missing or unknown token.
    void launcher_auth(const httplib::Request &req, httplib::Response &res)
    {
        const std::string token = req.has_param("token") ? req.get_param_value("token") : std::string();
        std::string email;
        if (!token.empty()) {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = launch_tokens.find(token);
            if (it != launch_tokens.end()) {
                email = it->second;
                launch_tokens.erase(it); // one use only
            }
        }
        if (email.empty()) {
            res.set_redirect(LOGIN_PATH, 303);
            return;
        }
        open_session(res, email);
        // A page of its own (not a redirect), so the browser stops here signed in before
        // moving on to the home page.
        send_page(res, "Signing in",
                  "<section class=\"card\"><h2>Signed in</h2><p>Taking you to the <a href=\"/\">home page</a>...</p>"
                  "</section><script>setTimeout(function () { location.replace('/'); }, 300);</script>",
                  email);
    }

    // Removes the session here and the cookie in the browser. Without a cookie it still redirects
    // home, so calling it twice does no harm.
    void logout(const httplib::Request &req, httplib::Response &res)
    {
        const std::string sid = _cookie(req, SESSION_COOKIE);
        if (!sid.empty()) {
            std::lock_guard<std::mutex> lock(mutex);
            sessions.erase(sid);
        }
        // Max-Age=0 tells the browser to drop the cookie at once; the path must be the one it was
        // set with, hence the same attributes.
        res.set_header("Set-Cookie", std::string(SESSION_COOKIE) + "=; Max-Age=0" + cookie_attrs());
        res.set_redirect("/", 303);
    }

    // False means that nothing was put in the response, either because the path has no route or
    // because its file cannot be opened; the caller then sends the 404 page.
    bool serve_file(const httplib::Request &req, httplib::Response &res)
    {
        std::string file;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = routes.find(req.path);
            if (it == routes.end())
                return false;
            file = it->second;
        }
        // Shared, because the content providers below run after this method has returned and must
        // still find the file open.
        auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
        if (!*in)
            return false;
        // The size is found by going to the end; it becomes the announced length when the file is
        // not sent in chunks.
        in->seekg(0, std::ios::end);
        const size_t size = static_cast<size_t>(in->tellg());
        in->seekg(0);
        const bool zip = file.size() > 4 && file.compare(file.size() - 4, 4, ".zip") == 0;
        const char *type = zip ? "application/zip" : "application/octet-stream";
        // With ?chunked=1 the file goes out without an announced length, so a client can be tried
        // against a download of unknown size.
        if (req.has_param("chunked") && req.get_param_value("chunked") == "1") {
            // The offset is not used: the calls come in order and each reads on from where the
            // last one stopped. A read that gets no bytes marks the end.
            res.set_chunked_content_provider(type, [in](size_t, httplib::DataSink &sink) {
                std::string block(FILE_BLOCK, '\0');
                in->read(block.data(), static_cast<std::streamsize>(block.size()));
                const auto got = in->gcount();
                if (got > 0)
                    return sink.write(block.data(), static_cast<size_t>(got));
                sink.done();
                return true;
            });
        } else {
            // httplib calls this until the announced length is sent. A 150000-byte file takes
            // three calls, of 65536, 65536 and 18928 bytes. The offset is honoured, so a request
            // for a range starts at the right place.
            res.set_content_provider(size, type, [in](size_t offset, size_t length, httplib::DataSink &sink) {
                std::string block(std::min(length, FILE_BLOCK), '\0');
                // A read that ran into the end leaves the stream failed, and reading would then
                // give nothing until the state is cleared.
                in->clear();
                in->seekg(static_cast<std::streamoff>(offset));
                in->read(block.data(), static_cast<std::streamsize>(block.size()));
                const auto got = in->gcount();
                // No bytes although some are still due, for example because the file got shorter:
                // false breaks off the transfer, as the announced length cannot be reached.
                if (got <= 0)
                    return false;
                return sink.write(block.data(), static_cast<size_t>(got));
            });
        }
        return true;
    }
};

// Empty demo values are filled in before the account is made from them. Options is moved last,
// since the lines before still read it. No lock is needed while no server runs.
DevSite::DevSite(Options options) : _d(std::make_unique<State>())
{
    if (options.demo_email.empty())
        options.demo_email = V5_DEVSITE_DEMO_EMAIL;
    if (options.demo_password.empty())
        options.demo_password = V5_DEVSITE_DEMO_PASSWORD;
    // When two routes name the same URL path, the later one wins.
    for (const Route &r : options.routes)
        _d->routes[r.url_path] = r.file_path;
    _d->add_account(options.demo_email, options.demo_password);
    _d->options = std::move(options);
}

// Ends the listening thread before State goes; destroying a std::thread that was not joined would
// end the whole process.
DevSite::~DevSite()
{
    stop();
}

// The port is stored, so a later start() without an argument uses it again. 0 asks for any free
// port.
bool DevSite::start(int port)
{
    _d->options.port = port;
    return start();
}

// Returns true only once the server accepts connections. False means it was already started, or
// the certificate, the bind or the listening failed; after such a failure the server is gone again
// and start() may be retried.
bool DevSite::start()
{
    if (_d->server)
        return false;
    State *d = _d.get();
    if (d->secure())
        d->server = std::make_unique<httplib::SSLServer>(d->options.cert_file.c_str(), d->options.key_file.c_str());
    else
        d->server = std::make_unique<httplib::Server>();
    httplib::Server &svr = *d->server;
    // Browsers hold connections open; a short keep-alive lets stop() return quickly.
    svr.set_keep_alive_timeout(1);
    if (!svr.is_valid()) {
        d->server.reset();
        return false;
    }
    // httplib's default adds SO_REUSEPORT, which lets a second site bind the same port and
    // take half of the connections. SO_REUSEADDR alone still allows a quick restart.
    svr.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });

    // Every handler notes the request first so that tests can see what arrived.
    auto on = [d](auto handler) {
        // The returned lambda keeps its own copy of the handler, since the server calls it long
        // after start() has ended.
        return [d, handler](const httplib::Request &req, httplib::Response &res) {
            d->record(req);
            handler(req, res);
        };
    };

    svr.Get("/", on([d](const httplib::Request &req, httplib::Response &res) {
                d->send_page(res, "Home", pages::home_body(), d->signed_in_email(req));
            }));
    svr.Get(LOGIN_PATH, on([d](const httplib::Request &req, httplib::Response &res) {
                d->account_form(req, res, LOGIN_PATH, "", 200);
            }));
    svr.Post(LOGIN_PATH, on([d](const httplib::Request &req, httplib::Response &res) { d->post_login(req, res); }));
    svr.Get(REGISTER_PATH, on([d](const httplib::Request &req, httplib::Response &res) {
                d->account_form(req, res, REGISTER_PATH, "", 200);
            }));
    svr.Post(REGISTER_PATH,
             on([d](const httplib::Request &req, httplib::Response &res) { d->post_register(req, res); }));
    svr.Get("/create_launcher_token.php",
            on([d](const httplib::Request &req, httplib::Response &res) { d->create_launcher_token(req, res); }));
    svr.Get("/launcher_auth.php",
            on([d](const httplib::Request &req, httplib::Response &res) { d->launcher_auth(req, res); }));
    svr.Get("/logout.php", on([d](const httplib::Request &req, httplib::Response &res) { d->logout(req, res); }));
    svr.Get("/ServicesPage.php", on([d](const httplib::Request &req, httplib::Response &res) {
                d->send_page(res, "Services", pages::services_body(), d->signed_in_email(req));
            }));
    svr.Get("/ToolsPage.php", on([d](const httplib::Request &req, httplib::Response &res) {
                d->send_page(res, "Tools", pages::tools_page_body(), d->signed_in_email(req));
            }));
    for (const char *tool : {"ClipMorph", "ToneMorph", "PixMorph", "ClipShrink"}) {
        const std::string name = tool;
        // The name is captured by value because the loop's string is gone by the time a request
        // comes in.
        svr.Get(_regex_escape("/" + name + ".php"), on([d, name](const httplib::Request &req, httplib::Response &res) {
                    d->send_page(res, name, pages::tool_body(name), d->signed_in_email(req));
                }));
    }
    add_desktop_routes(svr);
    // Served files and everything unknown.
    svr.Get(".*", on([d](const httplib::Request &req, httplib::Response &res) {
                if (!d->serve_file(req, res))
                    d->send_page(res, "Not found", pages::not_found_body(), d->signed_in_email(req), 404);
            }));

    const std::string &host = d->options.host;
    bool bound;
    // The port the system chose is kept in d->port, while options.port stays 0; base_url()
    // therefore uses d->port.
    if (d->options.port == 0) {
        d->port = svr.bind_to_any_port(host);
        bound = d->port > 0;
    } else {
        d->port = d->options.port;
        bound = svr.bind_to_port(host, d->port);
    }
    if (!bound) {
        d->server.reset();
        d->port = 0;
        return false;
    }
    // Tells the waiting loop below that listening ended early; without it a failed listen would
    // leave start() waiting forever. It is shared so that the thread has its own hold on it.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    d->thread = std::thread([&svr, ended] {
        svr.listen_after_bind();
        *ended = true;
    });
    // stop() only takes effect once the loop runs; wait for it.
    while (!svr.is_running() && !*ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The loop can also end because listening failed. The thread is joined before the server is
    // destroyed, since it works on it by reference.
    if (!svr.is_running()) {
        d->thread.join();
        d->server.reset();
        d->port = 0;
        return false;
    }
    return true;
}

// Does nothing when the site is not running, so it may be called more than once. The order
// matters: stop the server, wait for its thread, then destroy it.
void DevSite::stop()
{
    if (!_d->server)
        return;
    _d->server->stop();
    if (_d->thread.joinable())
        _d->thread.join();
    // A null server is what lets start() run again; port() keeps the last number.
    _d->server.reset();
}

int DevSite::port() const
{
    return _d->port;
}

bool DevSite::https() const
{
    return _d->secure();
}

std::string DevSite::base_url() const
{
    return std::string(https() ? "https://" : "http://") + _d->options.host + ":" + std::to_string(_d->port);
}

std::string DevSite::demo_email() const
{
    return _d->options.demo_email;
}

std::string DevSite::demo_password() const
{
    return _d->options.demo_password;
}

// May be called while the site runs, and the next request for the path already gets the new file.
void DevSite::add_route(const Route &route)
{
    std::lock_guard<std::mutex> lock(_d->mutex);
    _d->routes[route.url_path] = route.file_path;
}

// Returns a copy, so the result does not change when further requests arrive. Nothing is returned
// for a path not asked for yet; an unknown path that was answered with 404 does have a record.
std::optional<RequestRecord> DevSite::last_request(const std::string &path) const
{
    std::lock_guard<std::mutex> lock(_d->mutex);
    auto it = _d->records.find(path);
    if (it == _d->records.end())
        return std::nullopt;
    return it->second;
}

int DevSite::tokens_issued() const
{
    std::lock_guard<std::mutex> lock(_d->mutex);
    return _d->tokens_issued;
}

// Sessions leave the map only through logout, so an account signed in twice counts as two.
int DevSite::sessions_open() const
{
    std::lock_guard<std::mutex> lock(_d->mutex);
    return static_cast<int>(_d->sessions.size());
}

} // namespace devsite
