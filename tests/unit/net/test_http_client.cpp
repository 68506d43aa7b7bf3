// net::HttpClient's redirect rules against real loopback servers: plain HTTP, and HTTPS
// under a CA that the test makes.
#include "net/http_client.h"
#include "test_env.h"
#include "tls_site.h"

#include <QNetworkRequest>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

namespace {

using Why = net::RedirectRefused::Why;

// The strings are copies, so a record outlives the httplib request it was taken from. An absent
// header is recorded as an empty string, which is how a test sees that Content-Type was dropped on
// a later hop.
struct Seen {
    std::string method, path, content_type, keep; // the body is not read yet: the echo tells it
};

// Gives the redirect a 21-byte body of its own that differs from what the final pages send, so a
// client that handed it on would fail the comparisons of body and length.
void redirect(httplib::Response &res, int status, const std::string &location)
{
    res.status = status;
    res.set_header("Location", location);
    res.set_content("a redirect's own body", "text/plain");
}

// One loopback server on a thread of its own that records every request it answers.
class Server {
public:
    // The handler that log() installs holds `this`, so a Server has to stay where it was built;
    // its mutex member already rules out copying and moving.
    Server() : server_(std::make_unique<httplib::Server>()), scheme_("http") { log(); }
    explicit Server(const tls_site::Pki &pki)
        : server_(std::make_unique<httplib::SSLServer>(pki.server_cert.toLocal8Bit().constData(),
                                                       pki.server_key.toLocal8Bit().constData())),
          scheme_("https")
    {
        log();
    }
    ~Server()
    {
        // stop() makes listen_after_bind return, which lets the join finish. Both must come before
        // the members are destroyed, because the thread still uses server_, and the handlers use
        // lock_ and seen_.
        server_->stop();
        // False when start() was never called or gave up before it made the thread; joining such a
        // thread would throw std::system_error.
        if (thread_.joinable())
            thread_.join();
    }

    // Tests add their routes before start(), because httplib looks them up from its own threads
    // without a lock.
    httplib::Server &routes() { return *server_; }

    // GET and POST of `path` both answer with `status` and `location`.
    void redirect_from(const std::string &path, int status, const std::string &location)
    {
        // Captured by value, since the handler runs long after the arguments of this call are
        // gone.
        const auto bounce = [status, location](const httplib::Request &, httplib::Response &res) {
            redirect(res, status, location);
        };
        server_->Get(path, bounce);
        server_->Post(path, bounce);
    }

    // Returns void because the ASSERT_ macros leave the function they stand in with a plain
    // return. Binding comes first and on the caller's thread, so that port_ is set before anyone
    // asks for a URL; only the blocking accept loop goes to the new thread.
    void start()
    {
        // For the HTTPS server this is where a certificate or key that could not be loaded shows
        // up.
        ASSERT_TRUE(server_->is_valid());
        port_ = server_->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        ASSERT_TRUE(testenv::wait_until([this] { return server_->is_running(); }));
    }

    // Useful only after start(): until then port_ is 0. A test that puts one server's address into
    // another server's route therefore has to start the target first, or work the address out when
    // the request comes.
    QString origin() const { return QStringLiteral("%1://127.0.0.1:%2").arg(scheme_).arg(port_); }
    QUrl url(const QString &path) const { return QUrl(origin() + path); }

    std::vector<Seen> seen() const
    {
        // Returns a copy made under the lock, because httplib's worker threads may add records
        // while the test looks at them.
        std::lock_guard<std::mutex> hold(lock_);
        return seen_;
    }

private:
    // Before routing, so that a request is on record before its answer leaves (a logger
    // runs only after the answer is written, when the client may already be done).
    void log()
    {
        // Unhandled tells httplib to go on to the normal routes, so recording changes no answer. A
        // request for a path without a route is recorded too, so the counts in the tests cover
        // stray requests as well.
        server_->set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &) {
            Seen s{req.method, req.path, req.get_header_value("Content-Type"), req.get_header_value("X-Keep")};
            std::lock_guard<std::mutex> hold(lock_);
            seen_.push_back(s);
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }

    std::unique_ptr<httplib::Server> server_;
    QString scheme_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex lock_;
    std::vector<Seen> seen_;
};

// The final page answers with what it was sent.
void echo(const httplib::Request &req, httplib::Response &res)
{
    // The space is always there: a GET without a body gives "GET " and the form post gives "POST
    // a=1&b=2".
    res.set_content(req.method + " " + req.body, "text/plain");
}

// Made once per test process; null when the openssl program failed (already reported).
const tls_site::Pki *pki()
{
    static const std::unique_ptr<tls_site::Pki> made = tls_site::make_pki(QStringLiteral("IP:127.0.0.1"));
    return made.get();
}

// pki() is dereferenced here, so a test must have asserted that it is not null. The CA is added to
// the default configuration's own list instead of replacing it.
net::Options trusting_test_ca(int max_redirects = 10)
{
    net::Options o;
    o.max_redirects = max_redirects;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(pki()->ca());
    o.ssl = ssl;
    return o;
}

net::Request form_post(const QUrl &url)
{
    return {"POST", url, "a=1&b=2", {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Keep", "kept"}}};
}

// Gives 0 when no HTTP answer came, as the attribute is then an invalid QVariant.
int status_of(const QNetworkReply &reply)
{
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// What `send` throws, or nothing.
std::optional<net::RedirectRefused> refusal(net::HttpClient &client, const net::Request &request)
{
    // Only a refused redirect is caught; any other exception passes through and fails the test. A
    // reply that does arrive is dropped, so nullopt means that send returned normally.
    try {
        client.send(request);
    } catch (const net::RedirectRefused &e) {
        return e;
    }
    return std::nullopt;
}

struct StatusCase {
    int status;
    const char *verb;
    bool followed;
    const char *then_verb; // of the request after the redirect
    bool keeps_body;       // body and Content-Type go again
};

void PrintTo(const StatusCase &c, std::ostream *os)
{
    *os << c.verb << " " << c.status;
}

class RedirectStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(RedirectStatus, FollowsWithTheMethodAndBodyTheStatusCallsFor)
{
    const StatusCase c = GetParam();
    Server site;
    site.redirect_from("/start", c.status, "/final");
    site.routes().Get("/final", echo);
    site.routes().Post("/final", echo);
    site.start();

    net::HttpClient client(net::Options{});
    net::Request request = form_post(site.url("/start"));
    request.verb = c.verb;
    // A GET row starts without body and Content-Type, so the POST's form data cannot leak into it.
    // The URL is carried over from the old request.
    if (request.verb == "GET")
        request = {"GET", request.url, {}, {{"X-Keep", "kept"}}};
    const net::Reply reply = client.send(request);
    ASSERT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();

    const auto seen = site.seen();
    if (!c.followed) {
        EXPECT_EQ(status_of(*reply), c.status);
        EXPECT_EQ(reply->url(), site.url("/start"));
        // One request on record shows that the client did not try the Location, although the 300
        // and 304 answers carry one.
        EXPECT_EQ(seen.size(), 1u);
        return;
    }
    EXPECT_EQ(status_of(*reply), 200);
    EXPECT_EQ(reply->url(), site.url("/final"));
    // Has to be an ASSERT, since the lines below index seen[1].
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].path, "/final");
    EXPECT_EQ(seen[1].method, c.then_verb);
    EXPECT_EQ(seen[1].keep, "kept") << "headers other than Content-Type go on";
    // For POST 302 the second request must be a GET with no Content-Type and the echo "GET "; for
    // POST 307 it must repeat the type and echo "POST a=1&b=2". In the GET rows keeps_body is
    // true, but there is nothing to keep, so both sides are empty.
    EXPECT_EQ(seen[1].content_type, c.keeps_body ? seen[0].content_type : "");
    EXPECT_EQ(reply->readAll(), QByteArray(c.then_verb) + " " + (c.keeps_body ? request.body : QByteArray()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RedirectStatus,
    ::testing::Values(StatusCase{301, "GET", true, "GET", true}, StatusCase{302, "GET", true, "GET", true},
                      StatusCase{303, "GET", true, "GET", true}, StatusCase{307, "GET", true, "GET", true},
                      StatusCase{308, "GET", true, "GET", true}, StatusCase{301, "POST", true, "GET", false},
                      StatusCase{302, "POST", true, "GET", false}, StatusCase{303, "POST", true, "GET", false},
                      StatusCase{307, "POST", true, "POST", true}, StatusCase{308, "POST", true, "POST", true},
                      // Not a redirect that is followed: the answer itself.
                      StatusCase{300, "GET", false, "", false}, StatusCase{304, "GET", false, "", false}));

TEST(HttpClient, ARedirectWithoutLocationIsTheAnswer)
{
    Server site;
    // Sets the status alone and not through redirect(), which would add a Location.
    site.routes().Get("/start", [](const httplib::Request &, httplib::Response &res) { res.status = 302; });
    site.start();
    net::HttpClient client(net::Options{});
    const net::Reply reply = client.send({"GET", site.url("/start"), {}, {}});
    EXPECT_EQ(status_of(*reply), 302);
    EXPECT_EQ(site.seen().size(), 1u);
}

TEST(HttpClient, FollowsUpToTheLimitAndNoFurther)
{
    Server site;
    // /hop/N sends on to /hop/N-1; /hop/0 is the page.
    site.routes().Get(R"(/hop/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
        const int n = std::stoi(req.matches[1]);
        if (n == 0)
            res.set_content("end", "text/plain");
        else
            redirect(res, 302, "/hop/" + std::to_string(n - 1));
    });
    site.start();

    // The first field is the redirect limit, here 3.
    net::HttpClient client(net::Options{3, 0, std::nullopt});
    const net::Reply reply = client.send({"GET", site.url("/hop/3"), {}, {}});
    EXPECT_EQ(reply->readAll(), "end");
    // Three redirects make four requests: /hop/3, /hop/2, /hop/1 and /hop/0. A limit of 3 still
    // allows the third redirect.
    EXPECT_EQ(site.seen().size(), 4u);

    // One hop more: 4 to 3, 3 to 2 and 2 to 1 use up the limit, so the redirect from /hop/1 to
    // /hop/0 is the one refused, and `from` and `to` name that pair.
    const auto refused = refusal(client, {"GET", site.url("/hop/4"), {}, {}});
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->why, Why::too_many);
    EXPECT_EQ(refused->from, site.url("/hop/1"));
    EXPECT_EQ(refused->to, site.url("/hop/0"));
    // The record is never cleared, so the four requests of the first send still count; the second
    // send adds /hop/4 down to /hop/1.
    EXPECT_EQ(site.seen().size(), 4u + 4u) << "the hop past the limit is never asked for";
}

TEST(HttpClient, RelativeLocationsAreTakenAgainstTheHopsUrl)
{
    Server site;
    // The handler reads this when a request comes, so one route serves all the cases. It is
    // changed only between sends, when no request is under way.
    std::string location;
    site.routes().Get("/a/b/start",
                      [&location](const httplib::Request &, httplib::Response &res) { redirect(res, 302, location); });
    // httplib tries patterns in the order they were added. This one matches everything, so it must
    // come after /a/b/start or it would answer that path as well.
    site.routes().Get(R"(/.*)", echo);
    site.start();

    // Asked for after start(), when the port is known. The "//host" form takes only the scheme
    // from the base, so it must name the port itself.
    const QString port = QString::number(site.url("/").port());
    // The base is /a/b/start?q=1. "final" replaces the last segment, and "../c/final?x=1" climbs
    // from /a/b/ to /a/ and gives /a/c/final?x=1. The base's own q=1 must not turn up in any
    // result.
    const struct {
        std::string location;
        QString expected;
    } cases[] = {
        {"final", "/a/b/final"},
        {"../c/final?x=1", "/a/c/final?x=1"},
        {"/top", "/top"},
        {"//127.0.0.1:" + port.toStdString() + "/other", "/other"},
        {"/%E2%82%AC%20euro", "/%E2%82%AC%20euro"},
    };
    for (const auto &c : cases) {
        location = c.location;
        net::HttpClient client(net::Options{});
        const net::Reply reply = client.send({"GET", site.url("/a/b/start?q=1"), {}, {}});
        EXPECT_EQ(status_of(*reply), 200) << c.location;
        // Compared fully encoded, because QUrl's default text form would show the euro sign
        // decoded and hide a change in the escapes.
        EXPECT_EQ(reply->url().toString(QUrl::FullyEncoded), site.origin() + c.expected) << c.location;
    }
}

TEST(HttpClient, ALocationBackToTheSamePageRunsIntoTheLimit)
{
    Server site;
    // A reference that is only a query keeps the path, so this leads to /loop?again and the same
    // route answers again. The URL differs from the first one only by its query.
    site.routes().Get("/loop", [](const httplib::Request &, httplib::Response &res) { redirect(res, 307, "?again"); });
    site.start();
    net::HttpClient client(net::Options{5, 0, std::nullopt});
    const auto refused = refusal(client, {"GET", site.url("/loop"), {}, {}});
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->why, Why::too_many);
    // The first request and the five redirects allowed; the sixth redirect is refused without a
    // request.
    EXPECT_EQ(site.seen().size(), 6u);
}

TEST(HttpClient, HttpsNeverFallsBackToHttp)
{
    ASSERT_TRUE(pki());
    Server secure(*pki());
    // Declared after `secure`, so it is destroyed first: its thread has ended before the server
    // that its /to-secure handler refers to goes away.
    Server plain;
    plain.routes().Get("/final", echo);
    plain.routes().Post("/final", echo);
    // The address is worked out inside the handler because `secure` has no port yet when this
    // route is added.
    plain.routes().Get("/to-secure", [&secure](const httplib::Request &, httplib::Response &res) {
        redirect(res, 302, secure.url("/final").toString().toStdString());
    });
    // Must come before the loop below, which writes this server's port into the Location headers.
    plain.start();
    secure.routes().Get("/final", echo);
    for (const int status : {301, 302, 303, 307, 308}) {
        const std::string to = plain.url("/final").toString().toStdString();
        secure.redirect_from("/to-plain-" + std::to_string(status), status, to);
    }
    secure.start();

    net::HttpClient client(trusting_test_ca());
    for (const int status : {301, 302, 303, 307, 308}) {
        // POST with 307 or 308 would also break the rule against sending a form to another origin;
        // the test expects the loss of HTTPS to be the reason given.
        for (const char *verb : {"GET", "POST"}) {
            net::Request request = form_post(secure.url(QStringLiteral("/to-plain-%1").arg(status)));
            request.verb = verb;
            const auto refused = refusal(client, request);
            ASSERT_TRUE(refused.has_value()) << verb << " " << status;
            EXPECT_EQ(refused->why, Why::https_to_http) << verb << " " << status;
            EXPECT_EQ(refused->to, plain.url("/final"));
        }
    }
    // The refusals alone would not prove this: it shows that none of the ten requests was sent on
    // before its exception was thrown.
    EXPECT_TRUE(plain.seen().empty());

    // The other way is no loss: plain HTTP on to HTTPS is followed.
    const net::Reply reply = client.send({"GET", plain.url("/to-secure"), {}, {}});
    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    EXPECT_EQ(reply->url(), secure.url("/final"));
    EXPECT_EQ(reply->readAll(), "GET ");
}

TEST(HttpClient, TargetsThatAreNoHttpAddressAreRefused)
{
    Server site;
    std::string location;
    site.routes().Get("/start",
                      [&location](const httplib::Request &, httplib::Response &res) { redirect(res, 302, location); });
    site.start();
    // All but the last are well-formed URLs with a scheme other than http or https. The last has
    // the right scheme but an unclosed bracket in its host, so it cannot be parsed.
    for (const char *target : {"file:///etc/passwd", "ftp://127.0.0.1/ffmpeg.zip", "data:text/plain,hello",
                               "javascript:alert(1)", "qrc:/injector.js", "http://[::1"}) {
        location = target;
        net::HttpClient client(net::Options{});
        const auto refused = refusal(client, {"GET", site.url("/start"), {}, {}});
        ASSERT_TRUE(refused.has_value()) << target;
        EXPECT_EQ(refused->why, Why::unusable_target) << target;
        EXPECT_EQ(refused->from, site.url("/start")) << target;
    }
}

TEST(HttpClient, AFormGoesAgainOnlyToItsOwnOrigin)
{
    Server elsewhere;
    elsewhere.routes().Get("/final", echo);
    elsewhere.routes().Post("/final", echo);
    elsewhere.start();
    Server site;
    const std::string away = elsewhere.url("/final").toString().toStdString();
    for (const int status : {307, 308})
        site.redirect_from("/away-" + std::to_string(status), status, away);
    site.start();

    net::HttpClient client(net::Options{});
    for (const int status : {307, 308}) {
        const auto refused = refusal(client, form_post(site.url(QStringLiteral("/away-%1").arg(status))));
        ASSERT_TRUE(refused.has_value()) << status;
        EXPECT_EQ(refused->why, Why::resend_elsewhere) << status;
    }
    EXPECT_TRUE(elsewhere.seen().empty());

    // A GET may go anywhere.
    const net::Reply reply = client.send({"GET", site.url("/away-307"), {}, {}});
    EXPECT_EQ(reply->url(), elsewhere.url("/final"));
    EXPECT_EQ(elsewhere.seen().size(), 1u);
}

// The download's progress needs the final answer's own size: a redirect's body and
// Content-Length never reach the caller.
TEST(HttpClient, OnlyTheFinalAnswersDataAndLengthReachTheCaller)
{
    const std::string payload(100000, 'z');
    Server site;
    site.routes().Get("/latest",
                      [](const httplib::Request &, httplib::Response &res) { redirect(res, 301, "/file.bin"); });
    site.routes().Get("/file.bin", [&payload](const httplib::Request &, httplib::Response &res) {
        res.set_content(payload, "application/octet-stream");
    });
    site.start();

    net::HttpClient client(net::Options{});
    QByteArray taken;
    int calls = 0;
    net::HttpClient::Hooks hooks;
    // Runs for each arrival of data, and readAll takes the bytes out of the reply, so they are
    // gathered here. The length is checked on every call: one call made for the redirect would
    // show 21 instead of 100000.
    hooks.on_data = [&](QNetworkReply &reply) {
        ++calls;
        EXPECT_EQ(reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(), 100000);
        taken += reply.readAll();
    };
    const net::Reply reply = client.send({"GET", site.url("/latest"), {}, {}}, hooks);
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    // The number of calls depends on how the network splits the data, so only the minimum is
    // fixed.
    EXPECT_GE(calls, 1);
    EXPECT_EQ(taken.toStdString(), payload);
    EXPECT_EQ(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), 100000);
}

TEST(HttpClient, ATransportFailureIsHandedBackNotThrown)
{
    // The test relies on nothing listening on this port when the second hop connects.
    const int closed = testenv::free_port();
    Server site;
    site.routes().Get("/start", [closed](const httplib::Request &, httplib::Response &res) {
        redirect(res, 302, "http://127.0.0.1:" + std::to_string(closed) + "/gone");
    });
    site.start();
    net::HttpClient client(net::Options{});
    const net::Reply reply = client.send({"GET", site.url("/start"), {}, {}});
    EXPECT_EQ(reply->error(), QNetworkReply::ConnectionRefusedError);
    // The first hop did answer 302. That status must not linger on the reply, which stands for the
    // hop that failed, as its URL does below.
    EXPECT_FALSE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
    EXPECT_EQ(reply->url(), QUrl(QStringLiteral("http://127.0.0.1:%1/gone").arg(closed)));
}

// ffmpeg's download runs the client on a plain thread that has no event loop of its own.
TEST(HttpClient, RunsOnAPlainThread)
{
    Server site;
    site.routes().Get("/start", [](const httplib::Request &, httplib::Response &res) { redirect(res, 302, "/final"); });
    site.routes().Get("/final", echo);
    site.start();
    QByteArray body;
    // The client and its reply are both made and destroyed inside the worker, because Qt's network
    // objects belong to the thread that creates them. Only the bytes leave it, and they are read
    // after join().
    std::thread worker([&] {
        net::HttpClient client(net::Options{});
        const net::Reply reply = client.send({"GET", site.url("/start"), {}, {}});
        body = reply->readAll();
    });
    worker.join();
    EXPECT_EQ(body, "GET ");
}

// ---- bounds: the whole request's time, and the body's size --------------------------------

// A body that comes `chunk` bytes at a time every `pause`, up to `total` bytes, as chunked
// transfer without a length; it stops as soon as the client is gone. Served with a type that
// the test server does not compress, so that every piece leaves when it is written.
httplib::ContentProviderWithoutLength trickle(std::size_t chunk, std::chrono::milliseconds pause, std::size_t total)
{
    // httplib calls this again and again with the number of bytes sent so far. done() closes the
    // chunked body, while returning false breaks the answer off.
    return [chunk, pause, total](std::size_t offset, httplib::DataSink &sink) {
        if (offset >= total) {
            sink.done();
            return true;
        }
        // The last piece is cut to fit: with chunk 4 and total 10 the pieces are 4, 4 and 2 bytes.
        const std::string data(std::min(chunk, total - offset), 'x');
        // A failed write is how the server learns that the client hung up. Without this exit a
        // near-endless body would keep its worker busy, and ~Server would wait in join().
        if (!sink.write(data.data(), data.size()))
            return false;
        std::this_thread::sleep_for(pause);
        return true;
    };
}

// Counterpart of refusal() for the limits: nullopt means the request ended within them, and other
// exceptions pass through.
std::optional<net::LimitExceeded> limit_hit(net::HttpClient &client, const net::Request &request,
                                            const net::HttpClient::Hooks &hooks = {})
{
    try {
        client.send(request, hooks);
    } catch (const net::LimitExceeded &e) {
        return e;
    }
    return std::nullopt;
}

// Writing to a closed connection can raise SIGPIPE, whose default action ends the whole test
// process. Ignored, it leaves the write to fail with an error that the server can handle.
class Bounds : public ::testing::Test {
protected:
    // The test's own servers write to connections the client has dropped.
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
};

// Data that keeps trickling in restarts an inactivity timer with every byte; the deadline
// counts from the start of the request, whatever arrives.
TEST_F(Bounds, TheDeadlineEndsARequestWhoseDataKeepsTrickling)
{
    Server site;
    site.routes().Get("/drip", [](const httplib::Request &, httplib::Response &res) {
        // 300 single bytes, 100 ms apart, make about 30 s. No gap comes near the 1000 ms
        // inactivity limit, so only the deadline can end the request early.
        res.set_chunked_content_provider("application/octet-stream", trickle(1, std::chrono::milliseconds(100), 300));
    });
    site.start();
    net::Options options;
    options.deadline_ms = 1000;
    options.transfer_timeout_ms = 1000; // restarted by every byte: no help on its own
    net::HttpClient client(options);
    const auto started = std::chrono::steady_clock::now();
    const auto hit = limit_hit(client, {"GET", site.url("/drip"), {}, {}});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(hit.has_value()) << "the whole body came through";
    EXPECT_EQ(hit->why, net::LimitExceeded::Why::deadline);
    EXPECT_EQ(hit->url, site.url("/drip"));
    EXPECT_EQ(hit->limit, 1000);
    // Far above the deadline, far below the body's own 30 s.
    EXPECT_LT(took, std::chrono::seconds(15));
}

TEST_F(Bounds, RedirectHopsShareOneDeadline)
{
    Server site;
    // Each hop answers after 400 ms: two of them fit in the deadline, five do not.
    site.routes().Get(R"(/slow/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const int n = std::stoi(req.matches[1]);
        if (n == 0)
            res.set_content("end", "text/plain");
        else
            redirect(res, 302, "/slow/" + std::to_string(n - 1));
    });
    site.start();
    net::Options options;
    // /slow/1 needs two answers, about 800 ms, and fits. /slow/4 needs five, about 2000 ms, so
    // time runs out during the fourth. A deadline restarted at each hop would never fire, since
    // one hop takes only 400 ms.
    options.deadline_ms = 1500;
    net::HttpClient client(options);
    const net::Reply reply = client.send({"GET", site.url("/slow/1"), {}, {}});
    EXPECT_EQ(reply->readAll(), "end");
    const auto hit = limit_hit(client, {"GET", site.url("/slow/4"), {}, {}});
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->why, net::LimitExceeded::Why::deadline);
    // The first send left two records and a full second chain would add five, so fewer than seven
    // means that the chain was cut short.
    EXPECT_LT(site.seen().size(), 2u + 5u) << "hops went on past the deadline";
}

struct BodyCase {
    const char *label;
    std::function<void(httplib::Response &)> answer;
    bool too_large;
};

void PrintTo(const BodyCase &c, std::ostream *os)
{
    *os << c.label;
}

constexpr std::size_t LIMIT = 100000;

// Takes the parameter through WithParamInterface because Bounds already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class BodyBound : public Bounds, public ::testing::WithParamInterface<BodyCase> {};

// Without a hook the body stays in the reply; with one, the hook is handed it. Either way
// nothing past the bound is kept or handed on.
TEST_P(BodyBound, NoMoreThanTheBoundIsKeptOrHandedOn)
{
    const BodyCase &c = GetParam();
    Server site;
    site.routes().Get("/body", [&c](const httplib::Request &, httplib::Response &res) { c.answer(res); });
    // Every case goes through a redirect first, so the URL in the exception has to be that of the
    // hop whose body was too large, /body, and not the one asked for.
    site.routes().Get("/to-body",
                      [](const httplib::Request &, httplib::Response &res) { redirect(res, 302, "/body"); });
    site.start();
    net::Options options;
    options.max_body_bytes = LIMIT;
    net::HttpClient client(options);
    for (const bool hooked : {false, true}) {
        SCOPED_TRACE(hooked ? "handed to a hook" : "kept in the reply");
        qint64 handed = 0;
        net::HttpClient::Hooks hooks;
        // Reading empties the reply, so for this pass the size is counted here; afterwards the
        // reply has nothing left to measure.
        if (hooked)
            hooks.on_data = [&handed](QNetworkReply &reply) { handed += reply.readAll().size(); };
        try {
            const net::Reply reply = client.send({"GET", site.url("/to-body"), {}, {}}, hooks);
            EXPECT_FALSE(c.too_large) << "a body past the bound was taken";
            const qint64 kept = hooked ? handed : reply->readAll().size();
            EXPECT_LE(kept, static_cast<qint64>(LIMIT));
            // Guards against an empty body, which would meet the upper bound without showing
            // anything.
            EXPECT_GT(kept, 0);
        } catch (const net::LimitExceeded &e) {
            EXPECT_TRUE(c.too_large) << e.what();
            EXPECT_EQ(e.why, net::LimitExceeded::Why::body_too_large);
            EXPECT_EQ(e.url, site.url("/body"));
            EXPECT_EQ(e.limit, static_cast<qint64>(LIMIT));
            // A hook may have been given some data before the limit was hit, but never more than
            // the bound. Without a hook this is 0.
            EXPECT_LE(handed, static_cast<qint64>(LIMIT));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BodyBound,
    ::testing::Values(
        BodyCase{"exactly_the_bound", [](httplib::Response &res) { res.set_content(std::string(LIMIT, 'a'), "x/y"); },
                 false},
        BodyCase{"one_byte_over", [](httplib::Response &res) { res.set_content(std::string(LIMIT + 1, 'a'), "x/y"); },
                 true},
        BodyCase{"chunked_exactly_the_bound",
                 [](httplib::Response &res) {
                     // Four pieces of 25000 bytes with no length announced, so the bound has to be
                     // checked against the bytes that really arrive, and meeting it exactly is
                     // still allowed.
                     res.set_chunked_content_provider("x/y", trickle(LIMIT / 4, std::chrono::milliseconds(0), LIMIT));
                 },
                 false},
        BodyCase{"chunked_without_end",
                 [](httplib::Response &res) {
                     // 2^40 bytes would take far too long to finish, so the case ends only because
                     // the client stops reading and hangs up.
                     res.set_chunked_content_provider(
                         "x/y", trickle(16384, std::chrono::milliseconds(0), std::size_t(1) << 40));
                 },
                 true},
        // Refused by its announced length, before the slow body could hold it.
        BodyCase{"announced_larger_and_slow",
                 [](httplib::Response &res) {
                     // At one byte every 200 ms, counting up to 100001 bytes would take more than
                     // five hours. The case can end in reasonable time only if the announced
                     // length is checked before the body is read.
                     res.set_content_provider(std::size_t(1) << 40, "x/y",
                                              [](std::size_t, std::size_t, httplib::DataSink &sink) {
                                                  std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                                  return sink.write("x", 1);
                                              });
                 },
                 true}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(Bounds, ARedirectsOwnBodyIsBoundToo)
{
    Server site;
    site.routes().Get("/start", [](const httplib::Request &, httplib::Response &res) {
        // Written out by hand because redirect() would set its own short body, and this case needs
        // one that goes far past the bound.
        res.status = 302;
        res.set_header("Location", "/final");
        res.set_chunked_content_provider("application/octet-stream",
                                         trickle(16384, std::chrono::milliseconds(0), std::size_t(1) << 40));
    });
    site.routes().Get("/final", echo);
    site.start();
    net::Options options;
    options.max_body_bytes = LIMIT;
    net::HttpClient client(options);
    const auto hit = limit_hit(client, {"GET", site.url("/start"), {}, {}});
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->why, net::LimitExceeded::Why::body_too_large);
    // Only /start is on record: the limit ended the request before the redirect to /final was
    // followed.
    EXPECT_EQ(site.seen().size(), 1u);
}

} // namespace
