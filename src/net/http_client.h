// One HTTP(S) request with its redirects followed by hand, one reply per hop, so that each
// hop's headers (cookies, Content-Length) stay its own and every target is checked first.
#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPair>
#include <QSslConfiguration>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace net {

// 301, 302, 303, 307 and 308: the statuses whose Location is followed.
bool is_redirect(int status);

struct Request {
    QByteArray verb = "GET"; // GET or POST
    QUrl url;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
};

struct Options {
    int max_redirects = 10;
    // Bounds the connection and each wait for data of every hop; 0: no bound. Data that
    // trickles in restarts it: for a bound on the whole request, see deadline_ms.
    int transfer_timeout_ms = 0;
    // For HTTPS hops; Qt's default configuration when empty.
    std::optional<QSslConfiguration> ssl;
    // The whole of one send(), every hop included, from its start to the answer's last
    // byte; 0: no bound. Past it the request is abandoned: LimitExceeded (deadline).
    int deadline_ms = 0;
    // Most bytes that the body of any one hop's answer may hold; 0: no bound. A larger body,
    // announced by its Content-Length or as it arrives, abandons the request before more of
    // it is kept or handed on: LimitExceeded (body_too_large). A caller that knows the size
    // of what it fetches (a pinned archive) gives that size.
    qint64 max_body_bytes = 0;
};

// A redirect that the rules do not follow. Callers word their own failure from it.
class RedirectRefused : public std::runtime_error {
public:
    enum class Why {
        too_many,         // more than max_redirects hops
        unusable_target,  // no valid http or https address
        https_to_http,    // would leave encryption
        resend_elsewhere, // 307/308 of a POST to another origin
    };
    RedirectRefused(Why why, const QUrl &from, const QUrl &to);
    Why why;
    QUrl from, to;
};

// A bound of Options that the request ran into; it was abandoned there. Callers word their
// own failure from it; what() is a plain description.
class LimitExceeded : public std::runtime_error {
public:
    enum class Why {
        deadline,       // deadline_ms passed before the answer was complete
        body_too_large, // a body of more than max_body_bytes
    };
    LimitExceeded(Why why, const QUrl &url, qint64 limit);
    Why why;
    QUrl url;     // of the hop that ran into it
    qint64 limit; // deadline_ms or max_body_bytes
};

// Hands the last reply over; it must go before the client that made it.
using Reply = std::unique_ptr<QNetworkReply>;

class HttpClient {
public:
    explicit HttpClient(Options options);

    // For the caller's own cookie jar or proxy factory.
    QNetworkAccessManager &manager() { return nam_; }

    struct Hooks {
        // Each hop's reply, as soon as it exists (for its sslErrors, say).
        std::function<void(QNetworkReply &)> on_reply;
        // Data of an answer that is not a followed redirect, as it arrives. Without it the
        // body stays in the returned reply.
        std::function<void(QNetworkReply &)> on_data;
    };

    // Sends `request` and follows redirects: 301, 302 and 303 go on as a GET without body
    // and Content-Type (other headers kept); 307 and 308 keep the method and body, but a
    // POST goes again only to its own origin. A relative Location is taken against the
    // hop's URL. Waits in a local event loop on this thread. Returns the finished reply
    // that is no followed redirect (a transport failure included: the caller reads its
    // error); throws RedirectRefused, and LimitExceeded when a bound of the options is hit.
    Reply send(Request request, const Hooks &hooks = {});

private:
    QEventLoop loop_; // first: on a plain thread it brings the event dispatcher nam_ needs
    QNetworkAccessManager nam_;
    Options options_;
};

} // namespace net
