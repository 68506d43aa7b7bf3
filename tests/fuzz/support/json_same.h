// Whether two JSON values are the same value. QJsonValue's own == also compares how Qt
// stored a number (a whole number as an integer, others as a double), which is no part
// of the value: 9007199254740992 read from "9007199254740992" and from "9.007199254740992e15"
// is one number.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

namespace fuzz {

inline bool same_json(const QJsonValue &a, const QJsonValue &b)
{
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case QJsonValue::Double:
        return a.toDouble() == b.toDouble();
    case QJsonValue::Array: {
        const QJsonArray x = a.toArray(), y = b.toArray();
        if (x.size() != y.size())
            return false;
        for (int i = 0; i < x.size(); ++i)
            if (!same_json(x.at(i), y.at(i)))
                return false;
        return true;
    }
    case QJsonValue::Object: {
        const QJsonObject x = a.toObject(), y = b.toObject();
        if (x.keys() != y.keys())
            return false;
        for (auto it = x.begin(); it != x.end(); ++it)
            if (!same_json(it.value(), y.value(it.key())))
                return false;
        return true;
    }
    default:
        return a == b;
    }
}

} // namespace fuzz
