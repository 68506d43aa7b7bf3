// Silent sign-in's readers of what the site sends (the login page's csrf value, the token
// page's answer) and the sign-in's form body: apart from the HTTP client, so that they can
// be fuzzed on their own.
#include "shell/silent_login_p.h"

#include "core/compact_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <stdexcept>

namespace shell::detail {

namespace {

// Both match case-sensitively, with no blanks around "=", either quote at each quote
// position, and a value of at least one character without quotes. The greedy run in the
// first one makes the last non-empty value before the tag's ">" win.
const QRegularExpression CSRF_NAME_FIRST(QStringLiteral(R"re(name=["']csrf["'][^>]*value=["']([^"']+)["'])re"));
const QRegularExpression CSRF_VALUE_FIRST(QStringLiteral(R"re(value=["']([^"']+)["'][^>]*name=["']csrf["'])re"));

bool is_unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-' || c == '~';
}

QByteArray form_escape(const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char ch : text.toUtf8()) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
    }
    return out;
}

// The texts of the top-level members named `key` of a JSON object text, as they stand
// there, in order. `text` must be valid JSON: it is not checked again here.
QStringList raw_members(const QString &text, const QString &key)
{
    int i = 0;
    const int n = text.size();
    auto skip_blanks = [&] {
        while (i < n && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t') || text[i] == QLatin1Char('\n') ||
                         text[i] == QLatin1Char('\r')))
            ++i;
    };
    auto skip_string = [&] { // i at the opening quote; ends after the closing one
        for (++i; i < n && text[i] != QLatin1Char('"'); ++i)
            if (text[i] == QLatin1Char('\\'))
                ++i;
        ++i;
    };
    auto skip_value = [&] {
        if (i < n && text[i] == QLatin1Char('"')) {
            skip_string();
            return;
        }
        if (i < n && (text[i] == QLatin1Char('{') || text[i] == QLatin1Char('['))) {
            int depth = 0;
            while (i < n) {
                const QChar c = text[i];
                if (c == QLatin1Char('"')) {
                    skip_string();
                    continue;
                }
                ++i;
                if (c == QLatin1Char('{') || c == QLatin1Char('['))
                    ++depth;
                else if ((c == QLatin1Char('}') || c == QLatin1Char(']')) && --depth == 0)
                    return;
            }
            return;
        }
        // A number, true, false or null.
        while (i < n && text[i] != QLatin1Char(',') && text[i] != QLatin1Char('}') && text[i] != QLatin1Char(' ') &&
               text[i] != QLatin1Char('\t') && text[i] != QLatin1Char('\n') && text[i] != QLatin1Char('\r'))
            ++i;
    };
    QStringList found;
    skip_blanks();
    if (i >= n || text[i] != QLatin1Char('{'))
        return found;
    ++i;
    for (;;) {
        skip_blanks();
        if (i >= n || text[i] != QLatin1Char('"'))
            return found;
        const int key_start = i;
        skip_string();
        // Decoded by the same reader, in the same place (a member name), as the whole answer.
        const QJsonObject holder =
            QJsonDocument::fromJson(QStringLiteral("{%1:0}").arg(text.mid(key_start, i - key_start)).toUtf8()).object();
        const QString name = holder.isEmpty() ? QString() : holder.begin().key();
        skip_blanks();
        ++i; // the colon
        skip_blanks();
        const int value_start = i;
        skip_value();
        if (name == key)
            found << text.mid(value_start, i - value_start);
        skip_blanks();
        if (i >= n || text[i] != QLatin1Char(','))
            return found;
        ++i;
    }
}

} // namespace

QString _find_csrf(const QString &page)
{
    QRegularExpressionMatch m = CSRF_NAME_FIRST.match(page);
    if (!m.hasMatch())
        m = CSRF_VALUE_FIRST.match(page);
    return m.hasMatch() ? m.captured(1) : QString();
}

TokenAnswer _read_token_answer(const QByteArray &body)
{
    QJsonParseError parse_error;
    const QString text = QString::fromUtf8(body);
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parse_error);
    if (parse_error.error != QJsonParseError::NoError)
        throw std::runtime_error(
            (QStringLiteral("token page answer is not JSON: ") + parse_error.errorString()).toStdString());
    if (!doc.isObject())
        throw std::runtime_error("token page answer is not a JSON object");
    const QJsonValue token = doc.object().value(QStringLiteral("token"));
    // Only a missing member, null and the empty text mean no token. Text is taken as it
    // reads; any other value (a number, true, a list) as it stands in the answer, so that
    // no digit of a long number is lost on the way.
    std::optional<QString> launch_token;
    if (token.isString() && !token.toString().isEmpty())
        launch_token = token.toString();
    else if (!token.isUndefined() && !token.isNull() && !token.isString()) {
        // A repeated member leaves Qt's reader holding one of them, not always the last: take
        // the text of the one it holds.
        const QStringList raw = raw_members(text, QStringLiteral("token"));
        for (auto it = raw.crbegin(); it != raw.crend(); ++it) {
            const QJsonArray read =
                QJsonDocument::fromJson((QLatin1Char('[') + *it + QLatin1Char(']')).toUtf8()).array();
            if (read.size() == 1 && read.at(0) == token) {
                launch_token = *it;
                break;
            }
        }
    }
    if (launch_token && !launch_token->isEmpty())
        return TokenAnswer{launch_token, QString()};
    return TokenAnswer{std::nullopt, core::JsonValue::from_qt(doc.object()).to_compact()};
}

QByteArray _form_encode(const QList<QPair<QString, QString>> &fields)
{
    QByteArray out;
    for (const auto &field : fields) {
        if (!out.isEmpty())
            out += '&';
        out += form_escape(field.first) + '=' + form_escape(field.second);
    }
    return out;
}

} // namespace shell::detail
