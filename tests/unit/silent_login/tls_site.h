// A throw-away certificate authority (made with the openssl program) and a small HTTPS
// sign-in site on cpp-httplib whose every answer a test can shape.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
} // namespace httplib

namespace tls_site {

// A CA and a server certificate signed by it, as PEM files in a temporary folder.
struct Pki {
    QTemporaryDir dir;
    QString ca_pem, server_cert, server_key;
    QList<QSslCertificate> ca() const;
};

// `subject_alt_name` e.g. "IP:127.0.0.1" or "DNS:other.test". Fails the test on error.
std::unique_ptr<Pki> make_pki(const QString &subject_alt_name);

struct Seen {
    std::string method, path, body, content_type, referer, user_agent, cookie;
};

class Site {
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    explicit Site(const Pki &pki);
    ~Site();

    void on_get(const std::string &path, Handler h);
    void on_post(const std::string &path, Handler h);
    bool start();
    QString base_url() const;
    int port() const { return port_; }
    std::vector<Seen> seen() const;

private:
    void record(const httplib::Request &req);

    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex lock_;
    std::vector<Seen> seen_;
};

} // namespace tls_site
