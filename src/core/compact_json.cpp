#include "core/compact_json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <cmath>

namespace core {

namespace {

void write_string(QString &out, const QString &s)
{
    static const char hex[] = "0123456789abcdef";
    out += QLatin1Char('"');
    // QString is UTF-16, so characters above U+FFFF already come as surrogate pairs.
    for (QChar ch : s) {
        const ushort c = ch.unicode();
        switch (c) {
        case '"':
            out += QLatin1String("\\\"");
            continue;
        case '\\':
            out += QLatin1String("\\\\");
            continue;
        case '\b':
            out += QLatin1String("\\b");
            continue;
        case '\f':
            out += QLatin1String("\\f");
            continue;
        case '\n':
            out += QLatin1String("\\n");
            continue;
        case '\r':
            out += QLatin1String("\\r");
            continue;
        case '\t':
            out += QLatin1String("\\t");
            continue;
        default:
            break;
        }
        if (c >= 0x20 && c <= 0x7e) {
            out += ch;
        } else {
            out += QLatin1String("\\u");
            out += QLatin1Char(hex[(c >> 12) & 0xf]);
            out += QLatin1Char(hex[(c >> 8) & 0xf]);
            out += QLatin1Char(hex[(c >> 4) & 0xf]);
            out += QLatin1Char(hex[c & 0xf]);
        }
    }
    out += QLatin1Char('"');
}

} // namespace

QString compact_json_string(const QString &s)
{
    QString out;
    write_string(out, s);
    return out;
}

JsonValue JsonValue::array(std::vector<JsonValue> items)
{
    JsonValue v;
    // write() looks only at the field that belongs to kind_, so the kind has to be set along with
    // the items.
    v.kind_ = Kind::array;
    v.items_ = std::move(items);
    return v;
}

JsonValue JsonValue::object(std::vector<Member> members)
{
    JsonValue v;
    v.kind_ = Kind::object;
    v.members_ = std::move(members);
    return v;
}

JsonValue JsonValue::from_qt(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Bool:
        return JsonValue(v.toBool());
    case QJsonValue::Double: {
        const double d = v.toDouble();
        if (std::floor(d) == d && std::fabs(d) < 9007199254740992.0)
            return JsonValue(static_cast<long long>(d));
        return JsonValue(d);
    }
    case QJsonValue::String:
        return JsonValue(v.toString());
    case QJsonValue::Array: {
        JsonValue a = array();
        for (const QJsonValue &item : v.toArray())
            a.append(from_qt(item));
        return a;
    }
    case QJsonValue::Object: {
        JsonValue o = object();
        const QJsonObject obj = v.toObject();
        for (auto it = obj.begin(); it != obj.end(); ++it)
            o.add(it.key(), from_qt(it.value()));
        return o;
    }
    default:
        return JsonValue();
    }
}

JsonValue &JsonValue::append(JsonValue v)
{
    // The kind is not checked: items added to anything but an array are stored but not written.
    items_.push_back(std::move(v));
    return *this;
}

JsonValue &JsonValue::add(const QString &key, JsonValue v)
{
    // There is no search for an existing key, so a key added twice is written twice.
    members_.emplace_back(key, std::move(v));
    return *this;
}

QString JsonValue::to_compact() const
{
    QString out;
    write(out);
    return out;
}

QByteArray JsonValue::to_compact_bytes() const
{
    return to_compact().toLatin1(); // pure ASCII by construction
}

void JsonValue::write(QString &out) const
{
    switch (kind_) {
    case Kind::null:
        out += QLatin1String("null");
        break;
    case Kind::boolean:
        out += bool_ ? QLatin1String("true") : QLatin1String("false");
        break;
    case Kind::integer:
        out += QString::number(int_);
        break;
    case Kind::real:
        if (std::isfinite(real_))
            out += QString::number(real_, 'g', QLocale::FloatingPointShortest);
        else
            out += QLatin1String("null"); // JSON has no NaN or infinity
        break;
    case Kind::string:
        write_string(out, string_);
        break;
    case Kind::array:
        out += QLatin1Char('[');
        for (size_t i = 0; i < items_.size(); ++i) {
            if (i)
                out += QLatin1String(", ");
            items_[i].write(out);
        }
        out += QLatin1Char(']');
        break;
    case Kind::object:
        out += QLatin1Char('{');
        for (size_t i = 0; i < members_.size(); ++i) {
            if (i)
                out += QLatin1String(", ");
            write_string(out, members_[i].first);
            out += QLatin1String(": ");
            members_[i].second.write(out);
        }
        out += QLatin1Char('}');
        break;
    }
}

} // namespace core
