#include "tls_site.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <httplib.h>

namespace tls_site {

namespace {

bool openssl(const QStringList &args, const QString &dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        ADD_FAILURE() << "openssl " << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

} // namespace

QList<QSslCertificate> Pki::ca() const
{
    return QSslCertificate::fromPath(ca_pem);
}

std::unique_ptr<Pki> make_pki(const QString &subject_alt_name)
{
    auto pki = std::make_unique<Pki>();
    const QString d = pki->dir.path();
    pki->ca_pem = d + "/ca.pem";
    pki->server_cert = d + "/server.pem";
    pki->server_key = d + "/server.key";
    QFile ext(d + "/server.ext");
    ext.open(QIODevice::WriteOnly);
    ext.write(
        ("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=" + subject_alt_name + "\n").toUtf8());
    ext.close();
    const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    if (!openssl(QStringList{"req", "-x509"} + ec +
                     QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Sign-in Test CA",
                                 "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                 "keyUsage=critical,keyCertSign,cRLSign"},
                 d) ||
        !openssl(QStringList{"req"} + ec +
                     QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=sign-in test site"},
                 d) ||
        !openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                  "server.pem", "-days", "2", "-extfile", "server.ext"},
                 d))
        return nullptr;
    return pki;
}

Site::Site(const Pki &pki)
    : server_(std::make_unique<httplib::SSLServer>(pki.server_cert.toLocal8Bit().constData(),
                                                   pki.server_key.toLocal8Bit().constData()))
{
}

Site::~Site()
{
    // stop() makes listen_after_bind return; without it the join would wait forever. When start()
    // failed early there is no thread to join.
    server_->stop();
    if (thread_.joinable())
        thread_.join();
}

// Each request is recorded in its handler, before its answer leaves: a logger runs only
// after the answer is written, when the client may already have read it and moved on.
void Site::on_get(const std::string &path, Handler h)
{
    server_->Get(path, [this, h = std::move(h)](const httplib::Request &req, httplib::Response &res) {
        record(req);
        h(req, res);
    });
}

void Site::on_post(const std::string &path, Handler h)
{
    server_->Post(path, [this, h = std::move(h)](const httplib::Request &req, httplib::Response &res) {
        record(req);
        h(req, res);
    });
}

bool Site::start()
{
    if (!server_->is_valid())
        return false;
    // Last, so that they take only what no handler of the test takes: recorded too.
    const auto unknown = [this](const httplib::Request &req, httplib::Response &res) {
        record(req);
        res.status = 404;
    };
    // cpp-httplib tries patterns in the order they were added, so a GET or POST handler registered
    // after this point would not be reached.
    server_->Get(".*", unknown);
    server_->Post(".*", unknown);
    // Binding before the thread starts means the port is known once start() returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        return false;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits at most 500 x 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return server_->is_running();
}

QString Site::base_url() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(port_);
}

std::vector<Seen> Site::seen() const
{
    std::lock_guard<std::mutex> g(lock_);
    return seen_;
}

void Site::record(const httplib::Request &req)
{
    Seen s;
    s.method = req.method;
    s.path = req.path;
    s.body = req.body;
    s.content_type = req.has_header("Content-Type") ? req.get_header_value("Content-Type") : "";
    // An absent header gives an empty string, the same as an empty one.
    s.referer = req.get_header_value("Referer");
    s.user_agent = req.get_header_value("User-Agent");
    s.cookie = req.get_header_value("Cookie");
    std::lock_guard<std::mutex> g(lock_);
    seen_.push_back(s);
}

} // namespace tls_site
