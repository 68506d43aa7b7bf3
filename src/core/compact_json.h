// The one form in which the launcher writes JSON: members in the order given, one blank
// after each comma and each key's colon, pure ASCII (everything else as \u escapes,
// surrogate pairs above U+FFFF), "/" left alone. QJsonDocument sorts keys, so records that
// must keep their order are built as JsonValue. Reading uses QJsonDocument.
#pragma once

#include <QJsonValue>
#include <QString>
#include <QVariant>
#include <utility>
#include <vector>

namespace core {

class JsonValue {
public:
    using Member = std::pair<QString, JsonValue>;

    JsonValue() = default; // null
    JsonValue(std::nullptr_t) {}
    JsonValue(bool b) : kind_(Kind::boolean), bool_(b) {}
    JsonValue(int n) : kind_(Kind::integer), int_(n) {}
    JsonValue(long long n) : kind_(Kind::integer), int_(n) {}
    JsonValue(double d) : kind_(Kind::real), real_(d) {}
    JsonValue(const QString &s) : kind_(Kind::string), string_(s) {}
    JsonValue(const char *s) : kind_(Kind::string), string_(QString::fromUtf8(s)) {}

    static JsonValue array(std::vector<JsonValue> items = {});
    static JsonValue object(std::vector<Member> members = {});
    // Converts a value read with QJsonDocument (objects come out in key order).
    static JsonValue from_qt(const QJsonValue &v);

    JsonValue &append(JsonValue v);                  // arrays
    JsonValue &add(const QString &key, JsonValue v); // objects, in call order

    QString to_compact() const;
    QByteArray to_compact_bytes() const; // the same text, ASCII bytes

private:
    enum class Kind { null, boolean, integer, real, string, array, object };
    void write(QString &out) const;

    Kind kind_ = Kind::null;
    bool bool_ = false;
    long long int_ = 0;
    double real_ = 0;
    QString string_;
    std::vector<JsonValue> items_;
    std::vector<Member> members_;
};

// A JSON string literal in the compact form, quotes included.
QString compact_json_string(const QString &s);

} // namespace core
