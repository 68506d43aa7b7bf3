// Whether two JSON values are the same value. QJsonValue's own == also compares how Qt
// stored a number (a whole number as an integer, others as a double), which is no part
// of the value: 9007199254740992 read from "9007199254740992" and from "9.007199254740992e15"
// is one number.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <utility>
#include <vector>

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
        // Pairs in one order of our own: Qt orders keys that hold characters above U+FFFF
        // differently depending on how they were read (raw or as \u escapes).
        auto pairs = [](const QJsonObject &o) {
            std::vector<std::pair<QString, QJsonValue>> out;
            for (auto it = o.begin(); it != o.end(); ++it)
                out.emplace_back(it.key(), it.value());
            std::sort(out.begin(), out.end(), [](const auto &l, const auto &r) { return l.first < r.first; });
            return out;
        };
        const auto x = pairs(a.toObject()), y = pairs(b.toObject());
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (x[i].first != y[i].first || !same_json(x[i].second, y[i].second))
                return false;
        return true;
    }
    default:
        return a == b;
    }
}

} // namespace fuzz
