// The compact JSON writer: any value that Qt's reader gives, written compact and read back
// by Qt's reader, is the same value, and the written text is pure ASCII. The first byte
// picks what the rest is: JSON text to read, or raw UTF-16 code units (lone surrogates
// included, which Qt's reader takes back as they were) to write as a string and as an
// object key.
#include "core/compact_json.h"
#include "support/fuzz_support.h"
#include "support/json_same.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>
#include <cstdint>
#include <cstring>

namespace {

// Qt 5 reads only arrays and objects at the top: one element of an array carries any value.
bool read_value(const QByteArray &text, QJsonValue &out)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson('[' + text + ']', &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return false;
    out = doc.array().at(0);
    return true;
}

void check_ascii(const QString &text)
{
    for (const QChar c : text)
        fuzz::check(c.unicode() >= 0x20 && c.unicode() <= 0x7e,
                    "written text holds a character outside printable ASCII: U+" +
                        QString::number(c.unicode(), 16).toStdString());
}

void round_trip(const core::JsonValue &value, const QJsonValue &expected)
{
    const QString text = value.to_compact();
    check_ascii(text);
    const QByteArray bytes = value.to_compact_bytes();
    fuzz::check(bytes == text.toLatin1(), "to_compact_bytes differs from to_compact");
    QJsonValue back;
    fuzz::check(read_value(bytes, back), "Qt cannot read the written text: " + bytes.left(200).toStdString());
    fuzz::check(fuzz::same_json(back, expected), "read back differs: " + bytes.left(200).toStdString());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    if (mode & 1) {
        QString s(static_cast<int>(size / 2), Qt::Uninitialized);
        for (int i = 0; i < s.size(); ++i)
            s[i] = QChar(static_cast<ushort>(data[2 * i] | (data[2 * i + 1] << 8)));
        const QString literal = core::compact_json_string(s);
        check_ascii(literal);
        round_trip(core::JsonValue(s), QJsonValue(s));
        QJsonObject obj;
        obj.insert(s, s);
        round_trip(core::JsonValue::object({{s, core::JsonValue(s)}}), obj);
        return 0;
    }
    QJsonValue value;
    if (!read_value(QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size)), value))
        return 0;
    round_trip(core::JsonValue::from_qt(value), value);
    return 0;
}
