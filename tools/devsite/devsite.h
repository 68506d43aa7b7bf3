// The development site: a small Vorlan5 site on loopback with sign-in, launch tokens,
// the service and tool pages and a host-operations test page. Used by the
// vorlan5-devsite program and, in process, by tests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace devsite {

// A file served as-is at a URL path (e.g. the development ffmpeg archive).
// "?chunked=1" on the request sends it without Content-Length.
struct Route {
    std::string url_path;
    std::string file_path;
};

struct Options {
    std::string host = "127.0.0.1";
    int port = 0; // 0: any free port
    // Both set: HTTPS with this certificate chain and key (PEM files).
    std::string cert_file;
    std::string key_file;
    std::vector<Route> routes;
    // Empty: the built-in development account.
    std::string demo_email;
    std::string demo_password;
};

// What the site saw of the last request to one path.
struct RequestRecord {
    std::string method;
    std::string query;
    std::string body;
    std::string content_type;
    std::string referer;
    std::string user_agent;
    std::string cookie;
    int count = 0; // requests to this path so far
};

class DevSite {
public:
    explicit DevSite(Options options = {});
    ~DevSite();
    DevSite(const DevSite &) = delete;
    DevSite &operator=(const DevSite &) = delete;

    // Listens on a background thread; returns once connections are accepted.
    bool start();
    bool start(int port);
    void stop();

    int port() const;
    bool https() const;
    // "http://127.0.0.1:<port>" (or https), no trailing slash.
    std::string base_url() const;

    std::string demo_email() const;
    std::string demo_password() const;

    // Adds a served file; may be called while running.
    void add_route(const Route &route);

    std::optional<RequestRecord> last_request(const std::string &path) const;
    int tokens_issued() const;
    int sessions_open() const;

private:
    struct State;
    std::unique_ptr<State> _d;
};

} // namespace devsite
