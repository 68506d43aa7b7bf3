// The pieces of silent sign-in that its tests and fuzz targets reach one by one.
#pragma once

#include "shell/silent_login.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <optional>

namespace shell::detail {

// Each request of the attempt, from its start to its answer's last byte, redirects
// included: the start waits at most three times this, however slowly a site sends.
constexpr int SIGN_IN_TIMEOUT_MS = 10000;

// Most that one answer of the attempt may hold (a page or the token answer): far above any
// real login page, and it keeps a site that never stops sending from filling the memory.
constexpr qint64 SIGN_IN_MAX_BODY_BYTES = 4 * 1024 * 1024;

// The attempt against `base_url` (no trailing slash). `extra_ca` are trusted besides the
// system's certificate authorities; `timeout_ms` bounds each request as a whole. On success
// the token is stored as the launch token and also returned. Never throws.
std::optional<QString> _silent_login_at(const QString &base_url, const QList<QSslCertificate> &extra_ca = {},
                                        int timeout_ms = SIGN_IN_TIMEOUT_MS);

// The login form's csrf value, or the empty text when the page has none.
QString _find_csrf(const QString &page);

// What the token page's answer gives. Throws std::runtime_error when the answer is no
// JSON object.
struct TokenAnswer {
    std::optional<QString> token; // a usable launch token, or none
    QString rendered;             // the whole answer, compact, for the failure line
};
TokenAnswer _read_token_answer(const QByteArray &body);

// application/x-www-form-urlencoded: unreserved bytes as they are, blank as "+",
// every other byte of the UTF-8 text as %XX in upper case.
QByteArray _form_encode(const QList<QPair<QString, QString>> &fields);

} // namespace shell::detail
