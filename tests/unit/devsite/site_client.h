// A small browser for the development site tests: one cookie jar, no automatic redirects.
#pragma once

#include <httplib.h>

#include <map>
#include <memory>
#include <regex>
#include <string>

namespace sitetest {

// Encodes for a form body: letters, digits and the four marks pass, a space becomes '+', and each
// other byte becomes %XX. Encoding goes byte by byte, so a UTF-8 "ü" gives "%C3%BC".
inline std::string form_encode(const std::string &text)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned bytes keep std::isalnum defined above 127 and keep c >> 4 within the 16 hex digits;
    // '@' is 0x40, so it takes HEX[4] and HEX[0].
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

// The csrf value of the page's form, empty when there is none.
inline std::string csrf_of(const std::string &html)
{
    std::smatch m;
    // The group needs at least one character, so an empty value counts as no csrf.
    static const std::regex CSRF(R"re(name="csrf" value="([^"]+)")re");
    return std::regex_search(html, m, CSRF) ? m[1].str() : std::string();
}

// Each request sends the whole jar, whatever the path, and each response updates it through
// take(). Tests may edit `cookies` directly to forget or replay one.
struct Browser {
    std::unique_ptr<httplib::Client> client;
    std::map<std::string, std::string> cookies;
    std::map<std::string, std::string> set_cookie_lines; // last Set-Cookie line per cookie name

    Browser(const std::string &host, int port, const std::string &ca_file = {})
    {
        if (ca_file.empty()) {
            client = std::make_unique<httplib::Client>(host, port);
        } else {
            // The https scheme in the URL selects TLS; the host and port constructor above speaks
            // plain HTTP.
            client = std::make_unique<httplib::Client>("https://" + host + ":" + std::to_string(port));
            client->set_ca_cert_path(ca_file.c_str());
            client->enable_server_certificate_verification(true);
        }
        // A 303 stays visible, so tests can check its status, Location and cookies.
        client->set_follow_location(false);
    }

    httplib::Headers headers() const
    {
        std::string line;
        for (const auto &[name, value] : cookies)
            line += (line.empty() ? "" : "; ") + name + "=" + value;
        httplib::Headers h;
        if (!line.empty())
            h.emplace("Cookie", line);
        return h;
    }

    // A failed request leaves the jar as it was.
    void take(const httplib::Result &res)
    {
        if (!res)
            return;
        auto range = res->headers.equal_range("Set-Cookie");
        for (auto it = range.first; it != range.second; ++it) {
            const std::string &line = it->second;
            const size_t eq = line.find('=');
            // For "v5s=abc; Path=/", eq is 3 and end is 7, so the value is substr(4, 3), "abc".
            const size_t end = line.find(';');
            const std::string name = line.substr(0, eq);
            const std::string value = line.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
            set_cookie_lines[name] = line;
            // Max-Age=0 removes the cookie, but its line stays in set_cookie_lines.
            if (line.find("Max-Age=0") != std::string::npos)
                cookies.erase(name);
            else
                cookies[name] = value;
        }
    }

    httplib::Result get(const std::string &path)
    {
        auto res = client->Get(path.c_str(), headers());
        take(res);
        return res;
    }

    httplib::Result post_form(const std::string &path, const std::map<std::string, std::string> &fields)
    {
        std::string body;
        // The map sorts by name, so sign_in posts csrf, email, then password.
        for (const auto &[name, value] : fields)
            body += (body.empty() ? "" : "&") + form_encode(name) + "=" + form_encode(value);
        httplib::Headers h = headers();
        h.emplace("User-Agent", "Mozilla/5.0");
        auto res = client->Post(path.c_str(), h, body, "application/x-www-form-urlencoded");
        take(res);
        return res;
    }

    bool has(const std::string &cookie) const { return cookies.count(cookie) > 0; }

    // Fetches `form_path`, then posts the account with the form's csrf.
    httplib::Result sign_in(const std::string &email, const std::string &password,
                            const std::string &form_path = "/LoginPage.php")
    {
        auto page = get(form_path);
        // The GET also stores the visitor cookie that the POST must return. If it fails, the POST
        // still goes out with an empty csrf.
        const std::string csrf = page ? csrf_of(page->body) : std::string();
        return post_form(form_path, {{"email", email}, {"password", password}, {"csrf", csrf}});
    }
};

} // namespace sitetest
