// Silent sign-in's readers of what the site sends: the csrf patterns over any login page
// (first byte even) and the token page's answer (first byte odd).
#include "shell/silent_login_p.h"
#include "support/fuzz_support.h"
#include "support/json_same.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdint>
#include <stdexcept>

namespace {

QJsonValue read_value(const QString &text, bool &ok)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson('[' + text.toUtf8() + ']', &error);
    ok = error.error == QJsonParseError::NoError && doc.isArray() && doc.array().size() == 1;
    return ok ? doc.array().at(0) : QJsonValue();
}

void csrf(const QByteArray &bytes)
{
    const QString page = QString::fromUtf8(bytes);
    const QString value = shell::detail::_find_csrf(page);
    if (value.isEmpty())
        return;
    // A value is a run without quotes, taken from the page next to a csrf name.
    fuzz::check(!value.contains(QLatin1Char('"')) && !value.contains(QLatin1Char('\'')), "a csrf value with a quote");
    fuzz::check(page.contains(QLatin1String("csrf")) && page.contains(QLatin1String("value=")),
                "a csrf value from a page without name or value attributes");
    fuzz::check(page.contains(QLatin1String("value=\"") + value) || page.contains(QLatin1String("value='") + value),
                "a csrf value that does not stand in the page after value=");
}

void token(const QByteArray &bytes)
{
    shell::detail::TokenAnswer answer;
    try {
        answer = shell::detail::_read_token_answer(bytes);
    } catch (const std::runtime_error &) {
        return; // not a JSON object: the error line
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QString::fromUtf8(bytes).toUtf8(), &error);
    fuzz::check(error.error == QJsonParseError::NoError && doc.isObject(), "an answer read that is no JSON object");
    const QJsonValue member = doc.object().value(QStringLiteral("token"));
    if (!answer.token) {
        fuzz::check(member.isUndefined() || member.isNull() || (member.isString() && member.toString().isEmpty()),
                    "no token although the answer carries one");
        bool ok = false;
        for (const QChar c : answer.rendered)
            fuzz::check(c.unicode() >= 0x20 && c.unicode() <= 0x7e, "the failure line's answer is not pure ASCII");
        fuzz::check(fuzz::same_json(read_value(answer.rendered, ok), QJsonValue(doc.object())) && ok,
                    "the failure line's answer is not the answer");
        return;
    }
    fuzz::check(!answer.token->isEmpty(), "an empty token");
    if (member.isString()) {
        fuzz::check(*answer.token == member.toString(), "a text token that differs from the answer's");
        return;
    }
    // Any other value is taken as it stands in the answer: read again, it is the same value.
    bool ok = false;
    const QJsonValue again = read_value(*answer.token, ok);
    fuzz::check(ok && fuzz::same_json(again, member),
                "a token that is not the answer's \"token\" member as it stands: " +
                    answer.token->left(200).toStdString());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1));
    if (data[0] & 1)
        token(rest);
    else
        csrf(rest);
    return 0;
}
