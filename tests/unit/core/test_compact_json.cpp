/*
 * Compares the compact JSON text made by core::JsonValue and core::compact_json_string with exact
 * expected strings. A table drives the escaping of single strings, while the other tests build
 * whole values and compare their text or read it back with Qt's parser. The tests share no state.
 */
#include "core/compact_json.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using core::JsonValue;

struct StringCase {
    QString input;
    const char *expected;
};

class CompactJsonString : public ::testing::TestWithParam<StringCase> {};

TEST_P(CompactJsonString, EscapesAsThePythonCompactForm)
{
    EXPECT_EQ(core::compact_json_string(GetParam().input).toStdString(), GetParam().expected);
}

// U+1F600 lies above U+FFFF and so becomes two escapes: 0x1F600 - 0x10000 = 0xF600, whose upper
// ten bits give d83d and lower ten de00. 0x7f is escaped too, while the slash and the tilde stay
// plain.
INSTANTIATE_TEST_SUITE_P(Table, CompactJsonString,
                         ::testing::Values(StringCase{QStringLiteral("\b\f\n\r\t"), R"("\b\f\n\r\t")"},
                                           StringCase{QStringLiteral("say \"hi\" \\ bye"), R"("say \"hi\" \\ bye")"},
                                           StringCase{QStringLiteral("caf\u00e9"), R"("caf\u00e9")"},
                                           StringCase{QString::fromUtf8("\xF0\x9F\x98\x80"), R"("\ud83d\ude00")"},
                                           StringCase{QStringLiteral("a/b"), R"("a/b")"},
                                           StringCase{QStringLiteral(" ~"), R"(" ~")"},
                                           StringCase{QString(QChar(0x1f)) + QChar(0x7f), R"("\u001f\u007f")"},
                                           StringCase{QString(), R"("")"}));

TEST(CompactJson, KeepsMemberOrderAndPutsOneBlankAfterCommasAndColons)
{
    JsonValue files = JsonValue::array();
    files.append(JsonValue::object({{"path", "a/b.txt"}, {"hash", "00ff"}}));
    files.append(JsonValue::object({{"path", "c"}, {"hash", "11"}}));
    // The keys are deliberately not in alphabetical order, so sorted output would fail.
    JsonValue msg =
        JsonValue::object({{"type", "update_check"}, {"source", "Downloadables/Vorlan5 Launcher"}, {"files", files}});
    EXPECT_EQ(
        msg.to_compact().toStdString(),
        R"({"type": "update_check", "source": "Downloadables/Vorlan5 Launcher", "files": [{"path": "a/b.txt", "hash": "00ff"}, {"path": "c", "hash": "11"}]})");
}

TEST(CompactJson, ScalarsAndEmptyContainers)
{
    EXPECT_EQ(JsonValue().to_compact(), "null");
    EXPECT_EQ(JsonValue(true).to_compact(), "true");
    EXPECT_EQ(JsonValue(-12).to_compact(), "-12");
    EXPECT_EQ(JsonValue(1.5).to_compact(), "1.5");
    EXPECT_EQ(JsonValue::array().to_compact(), "[]");
    EXPECT_EQ(JsonValue::object().to_compact(), "{}");
}

TEST(CompactJson, OutputIsPureAsciiAndReadsBackUnchanged)
{
    const QString text = QString::fromUtf8("\xe2\x82\xac \xF0\x9F\x98\x80 \xc3\xa9 \"q\"\n");
    JsonValue v = JsonValue::object({{"email", text}, {"password", ""}});
    const QByteArray bytes = v.to_compact_bytes();
    // Where char is signed, a byte from 0x80 up is negative and would pass the comparison without
    // the cast.
    for (char c : bytes)
        ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80);
    const QJsonDocument back = QJsonDocument::fromJson(bytes);
    EXPECT_EQ(back.object().value("email").toString(), text);
    EXPECT_EQ(back.object().value("password").toString(), QString());
}
