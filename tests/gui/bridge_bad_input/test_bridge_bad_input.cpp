// Bad input from page script, through the real bridge: every host operation called with
// wrong types, missing arguments, a 10 MiB string, NUL bytes, lone surrogates (which reach
// the file system as non-UTF-8), ".." steps and absolute paths. Each call must settle with
// the operation's own failure result or a rejected promise, in bounded time; afterwards the
// page and the launcher still answer, and nothing is written outside the data folder.
#include "core/paths.h"
#include "media/ffmpeg_manager.h"
#include "media_fixtures.h"
#include "page_harness.h"
#include "test_env.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using namespace pagetest;

namespace {

// Long enough for ffprobe's own 15 s limit and a compression of a one-second clip; a call
// that outlasts it counts as hung.
constexpr int SETTLE_LIMIT_MS = 90000;

QString js_text(const QString &s)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

using Check = std::function<void(const QJsonValue &)>;

struct Row {
    QString call; // the expression the page evaluates
    Check check;
};

QString dump(const QJsonValue &v)
{
    const QString text = QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact));
    return text.size() > 400 ? text.left(400) + "..." : text;
}

Check rejected()
{
    return [](const QJsonValue &v) {
        EXPECT_TRUE(v.isObject() && v.toObject().keys() == QStringList{"rejected"}) << dump(v).toStdString();
    };
}

Check equals(const QJsonValue &want)
{
    return [want](const QJsonValue &v) { EXPECT_EQ(v, want) << dump(v).toStdString(); };
}

// A map holding only "error", with the given text unless that is empty.
Check error_map(const QString &text = {})
{
    return [text](const QJsonValue &v) {
        const QJsonObject o = v.toObject();
        ASSERT_TRUE(v.isObject() && o.keys() == QStringList{"error"} && o.value("error").isString())
            << dump(v).toStdString();
        if (!text.isEmpty())
            EXPECT_EQ(o.value("error").toString(), text);
        else
            EXPECT_FALSE(o.value("error").toString().isEmpty());
    };
}

// convert_local's failure: success false with an error text.
Check failed(const QString &starts = {})
{
    return [starts](const QJsonValue &v) {
        const QJsonObject o = v.toObject();
        ASSERT_TRUE(v.isObject() && o.value("success") == QJsonValue(false) && o.value("error").isString())
            << dump(v).toStdString();
        EXPECT_TRUE(o.value("error").toString().startsWith(starts)) << dump(v).toStdString();
    };
}

// save_download: the empty string, or a file directly in the downloads folder.
Check saved_in_downloads_or_empty(bool may_save = true)
{
    return [may_save](const QJsonValue &v) {
        ASSERT_TRUE(v.isString()) << dump(v).toStdString();
        if (v.toString().isEmpty())
            return;
        ASSERT_TRUE(may_save) << dump(v).toStdString();
        const QFileInfo saved(v.toString());
        EXPECT_EQ(saved.absolutePath(), core::downloads_dir()) << dump(v).toStdString();
        EXPECT_TRUE(saved.isFile()) << "the answer names no saved file: " << dump(v).toStdString();
    };
}

Check saved_as(const QString &name)
{
    return [name](const QJsonValue &v) {
        EXPECT_EQ(v.toString(), core::downloads_dir() + "/" + name) << dump(v).toStdString();
        EXPECT_TRUE(QFileInfo(v.toString()).isFile());
    };
}

// get_video_info of something that exists but is no video: the info map or an error map.
Check info_or_error()
{
    return [](const QJsonValue &v) {
        const QJsonObject o = v.toObject();
        EXPECT_TRUE(v.isObject() && (o.keys() == QStringList{"error"} || o.contains("codec"))) << dump(v).toStdString();
    };
}

Check is_progress_map()
{
    return [](const QJsonValue &v) {
        const QJsonObject o = v.toObject();
        EXPECT_TRUE(o.value("pct").isDouble() && o.value("status").isString() && o.value("done").isBool())
            << dump(v).toStdString();
    };
}

// Every entry below `root`, relative, with file contents.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(QDir(root).relativeFilePath(path), QFileInfo(path).isFile() ? testenv::read_file(path) : "<dir>");
    }
    return out;
}

// xdg-open, found first on the search path: notes the folder it was asked to show.
class FileManagerStandIn {
public:
    FileManagerStandIn() : saved_path_(qgetenv("PATH"))
    {
        QFile f(dir_.filePath("xdg-open"));
        if (f.open(QIODevice::WriteOnly)) {
            f.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(dir_.filePath("asked")) + "'\n");
            f.close();
            f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeUser);
        }
        qputenv("PATH", QFile::encodeName(dir_.path()) + ":" + saved_path_);
    }
    ~FileManagerStandIn() { qputenv("PATH", saved_path_); }

private:
    QTemporaryDir dir_;
    QByteArray saved_path_;
};

class BridgeBadInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each case starts from an empty Documents folder and no user downloads.
        QDir(QFileInfo(core::data_dir()).path()).removeRecursively();
        QDir(core::user_downloads_dir()).removeRecursively();
        // The managed ffmpeg is in place, so no call tries to fetch it and conversions reach
        // their checks of the input.
        ASSERT_TRUE(QDir().mkpath(core::ffmpeg_dir()));
        ASSERT_TRUE(QFile::copy("/usr/bin/ffmpeg", ffmpeg_manager::get_path()));
        ASSERT_TRUE(QFile::copy("/usr/bin/ffprobe", ffmpeg_manager::ffprobe_path()));
        ASSERT_TRUE(ffmpeg_manager::is_available());
        // Media inside the data folder: a compression writes beside its input.
        media = core::data_dir() + "/media";
        clip = media_fixtures::make_h264_mp4(media, "clip.mp4", 1);
        wav = media_fixtures::make_wav(media);
        ASSERT_FALSE(clip.isEmpty());
        ASSERT_FALSE(wav.isEmpty());
        ASSERT_TRUE(QDir().mkpath(core::downloads_dir() + "/a folder"));
        ASSERT_TRUE(QDir().mkpath(core::user_downloads_dir()));
        // Siblings of the data folder: one that must stay empty, one whose file must stay.
        documents = QFileInfo(core::data_dir()).path();
        sentinel = documents + "/sentinel";
        ASSERT_TRUE(QDir().mkpath(sentinel));
        ASSERT_TRUE(QDir().mkpath(documents + "/victim"));
        victim = documents + "/victim/victim.txt";
        QFile v(victim);
        ASSERT_TRUE(v.open(QIODevice::WriteOnly));
        v.write("keep me\n");
        v.close();

        site.page("/", "<!doctype html><html><head><title>t</title></head><body><p>site</p></body></html>");
        browser = std::make_unique<Browser>(site_of(site), Routing::none);
        ASSERT_TRUE(browser->load(site.url("/")));
        ASSERT_TRUE(browser->wait_js("typeof window.__v5_host === 'object'"));
        browser->eval(
            QStringLiteral("window.BIG = 'x'.repeat(10 * 1024 * 1024);"
                           "window.DL = %1; window.SENT = %2; window.VICTIM = %3;"
                           "window.CLIP = %4; window.WAV = %5;"
                           "window.CYCLE = {}; window.CYCLE.self = window.CYCLE; true")
                .arg(js_text(core::downloads_dir()), js_text(sentinel), js_text(victim), js_text(clip), js_text(wav)));
        outside_before = beside_data_folder();
        home_before = QDir(testenv::home()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    void TearDown() override { browser.reset(); }

    // The settled value, or {"rejected": message}; "<hung>" past the limit.
    QJsonValue settle_within(const QString &expr)
    {
        browser->eval(
            QStringLiteral(
                "window.__settled = undefined;"
                "Promise.resolve().then(function () { return (%1); }).then("
                "  function (v) { window.__settled = JSON.stringify({ v: v === undefined ? null : v }); },"
                "  function (e) { window.__settled = JSON.stringify({ rejected: String(e && e.message || e) }); });"
                "true")
                .arg(expr));
        if (!browser->wait_js(QStringLiteral("window.__settled !== undefined"), SETTLE_LIMIT_MS))
            return QJsonValue(QStringLiteral("<hung>"));
        const QJsonObject o = QJsonDocument::fromJson(browser->eval("window.__settled").toString().toUtf8()).object();
        return o.contains(QStringLiteral("v")) ? o.value(QStringLiteral("v")) : QJsonValue(o);
    }

    // Everything in Documents but the data folder, with contents.
    QMap<QString, QByteArray> beside_data_folder() const
    {
        QMap<QString, QByteArray> all = snapshot(documents);
        const QString data = QFileInfo(core::data_dir()).fileName();
        for (auto it = all.begin(); it != all.end();)
            it = (it.key() == data || it.key().startsWith(data + "/")) ? all.erase(it) : std::next(it);
        return all;
    }

    // What every row leaves as it found it: the page and the host answer, nothing new
    // beside the data folder or in the user's own folders.
    void expect_unharmed()
    {
        EXPECT_EQ(browser->eval("1 + 1").toInt(), 2) << "the page no longer answers";
        EXPECT_EQ(settle_within("window.__v5_host.save_download('alive.txt', 'YQ==')").toString().isEmpty(), false)
            << "the host no longer answers";
        EXPECT_EQ(beside_data_folder(), outside_before) << "something changed beside the data folder";
        EXPECT_EQ(QDir(testenv::home()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), home_before);
        EXPECT_EQ(QDir(core::user_downloads_dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList());
    }

    void run(const std::vector<Row> &rows)
    {
        for (const Row &row : rows) {
            SCOPED_TRACE(row.call.left(200).toStdString());
            const QJsonValue v = settle_within(row.call);
            ASSERT_NE(v, QJsonValue(QStringLiteral("<hung>"))) << "no answer";
            row.check(v);
            expect_unharmed();
        }
    }

    FileManagerStandIn file_manager;
    PageServer site;
    std::unique_ptr<Browser> browser;
    QString media, clip, wav, documents, sentinel, victim;
    QMap<QString, QByteArray> outside_before;
    QStringList home_before;
};

QString op(const char *name, const QString &args)
{
    return QStringLiteral("window.__v5_host.%1(%2)").arg(QLatin1String(name), args);
}

// Values of the wrong kind where text is expected.
const QStringList NOT_TEXT = {"123", "1.5", "true", "null", "undefined", "{}", "{ a: 1 }", "[]", "['a', 'b']"};
// Awkward text.
const QStringList ODD_TEXT = {"BIG", "'a\\u0000b'", "'\\u0000'", "'\\ud800'", "'x\\udc00y.txt'", "''"};

TEST_F(BridgeBadInput, CredentialOperations)
{
    std::vector<Row> rows = {
        {op("save_credentials", ""), rejected()},
        {op("save_credentials", "'me@example.com'"), rejected()},
        {op("save_credentials", "10n, 'pw'"), rejected()}, // no JSON form at all
        {op("save_credentials", "CYCLE, 'pw'"), rejected()},
    };
    // Both values are turned into text and stored.
    for (const QString &a : NOT_TEXT + ODD_TEXT)
        rows.push_back({op("save_credentials", a + ", " + a), equals(true)});
    // What was stored comes back as it was given, NUL included.
    rows.push_back({op("save_credentials", "'a\\u0000b@example.com', 'p\\u0000w'"), equals(true)});
    rows.push_back(
        {op("get_credentials", "BIG"), equals(QJsonObject{{"email", QString::fromUtf8("a\0b@example.com", 15)},
                                                          {"password", QString::fromUtf8("p\0w", 3)}})});
    rows.push_back({op("clear_credentials", "BIG, {}, null"), equals(true)});
    rows.push_back({op("get_credentials", "CYCLE"), rejected()});
    rows.push_back({op("get_credentials", "'\\ud800'"), equals(QJsonValue::Null)});
    run(rows);
}

TEST_F(BridgeBadInput, FileDialogAndFolderOperations)
{
    std::vector<Row> rows;
    for (const QString &a : NOT_TEXT + ODD_TEXT + QStringList{"'../../x'", "'/etc'", "'all', BIG"}) {
        rows.push_back({op("trigger_file_dialog", a), equals(QJsonValue::Null)});
        rows.push_back({op("pick_files", a), equals(QJsonArray())});
    }
    for (const QString &a : {QString("BIG"), QString("'\\u0000'"), QString("{}")})
        rows.push_back({op("open_downloads_folder", a), equals(QJsonValue::Null)});
    rows.push_back({op("open_file_folder", ""), rejected()});
    // Nothing happens for a folder that is not there (or cannot be named).
    for (const QString &a :
         NOT_TEXT + ODD_TEXT +
             QStringList{"SENT + '\\u0000/x'", "SENT + '/\\ud800/x'", "'../../../x'", "BIG + '/x'", "'/' + BIG + '/x'"})
        rows.push_back({op("open_file_folder", a), equals(QJsonValue::Null)});
    run(rows);
}

TEST_F(BridgeBadInput, DownloadOperations)
{
    const QString keep = core::downloads_dir() + "/keep.txt";
    {
        QFile f(keep);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    std::vector<Row> rows = {
        {op("get_existing_downloads", "BIG, CYCLE"), rejected()},
        {op("delete_download", ""), rejected()},
        {op("delete_download", "CYCLE"), rejected()},
        {op("delete_download", "10n"), rejected()},
    };
    // Nothing outside the downloads folder, the folder itself, a folder in it, or a name
    // that only looks like a file there, is deleted.
    for (const QString &a : NOT_TEXT + ODD_TEXT +
                                QStringList{"VICTIM", "DL + '/../../victim/victim.txt'", "'../../victim/victim.txt'",
                                            "DL + '/x\\u0000/../../../victim/victim.txt'", "DL + '/keep.txt\\u0000'",
                                            "DL + '/keep.txt\\u0000.bak'", "DL + '/\\ud800'", "DL", "DL + '/'",
                                            "DL + '/a folder'", "DL + '/' + BIG", "'/' + BIG"})
        rows.push_back({op("delete_download", a), equals(false)});
    rows.push_back({"window.__v5_host.get_existing_downloads().then(function (l) {"
                    "  return l.map(function (e) { return e.name; }).sort(); })",
                    [](const QJsonValue &v) {
                        EXPECT_TRUE(v.toArray().contains(QJsonValue("keep.txt"))) << dump(v).toStdString();
                    }});

    rows.push_back({op("save_download", "'../../sentinel/first.txt', 'YQ=='"), saved_as("first.txt")});
    rows.push_back({op("save_download", "'C:\\\\sentinel\\\\first.txt', 'YQ=='"), saved_as("first (1).txt")});
    // A NUL cannot be part of a file name: nothing is saved (never under a shorter name).
    rows.push_back({op("save_download", "'a\\u0000b.txt', 'YQ=='"), equals(QString())});
    rows.push_back({op("save_download", ""), rejected()});
    rows.push_back({op("save_download", "'x.txt'"), rejected()});
    rows.push_back({op("save_download", "10n, 'YQ=='"), rejected()});
    // Any name ends up as one file directly in the downloads folder, or as nothing.
    for (const QString &a : NOT_TEXT + ODD_TEXT +
                                QStringList{"'../../sentinel/evil.txt'", "SENT + '/evil.txt'", "'..'", "'.'", "'C:..'",
                                            "'..\\\\..\\\\sentinel\\\\evil.txt'", "'C:\\\\evil.txt'",
                                            "'evil.txt\\u0000/../../../sentinel/x'", "BIG + '.txt'"})
        rows.push_back({op("save_download", a + ", 'YQ=='"), saved_in_downloads_or_empty()});
    // Data that is not base64 text.
    for (const QString &b : QStringList{"123", "{}", "null", "BIG", "'YQ=\\u0000='", "'\\ud800YQ=='"})
        rows.push_back({op("save_download", "'data.bin', " + b), saved_in_downloads_or_empty()});
    rows.push_back({op("save_download", "'bad.bin', 'YQ'"), equals(QString())});
    run(rows);
    EXPECT_EQ(testenv::read_file(keep), "keep");
}

TEST_F(BridgeBadInput, MediaOperations)
{
    std::vector<Row> rows = {
        {op("check_ffmpeg", "BIG, CYCLE"), rejected()},
        {op("check_ffmpeg", "BIG, {}"), equals(true)},
        {op("ensure_ffmpeg", "BIG, {}"), equals(QJsonObject{{"success", true}})},
        {op("get_compress_progress", "BIG"), is_progress_map()},
        {op("convert_local", ""), rejected()},
        {op("convert_local", "WAV"), rejected()},
        {op("get_video_info", ""), rejected()},
        {op("compress_video", ""), rejected()},
    };
    // Inputs that name no file.
    for (const QString &a : NOT_TEXT + ODD_TEXT +
                                QStringList{"WAV + '\\u0000'", "WAV + '\\u0000.x'", "'../../x.wav'", "'/' + BIG",
                                            "SENT + '/\\ud800.wav'"}) {
        rows.push_back({op("convert_local", a + ", 'mp3'"), failed()});
        rows.push_back({op("get_video_info", a), error_map("File not found")});
        rows.push_back({op("compress_video", a), error_map("File not found")});
    }
    // Output formats that are no bare extension never reach ffmpeg or the file system; a
    // bare one that ffmpeg does not know fails there.
    for (const QString &f : NOT_TEXT + QStringList{"BIG"})
        rows.push_back({op("convert_local", "WAV, " + f), failed()});
    for (const QString &f : QStringList{"''", "'a\\u0000b'", "'\\u0000'", "'\\ud800'", "'../../Documents/sentinel/x'",
                                        "'mp3/../../x'", "'mp3\\u0000'", "'mp3\\n'", "'/tmp/x'", "'-y'", "'mp3 -y'"})
        rows.push_back({op("convert_local", "WAV, " + f), failed("Invalid output format")});
    // A folder where a file is expected.
    rows.push_back({op("convert_local", "SENT, 'mp3'"), failed("File not found")});
    rows.push_back({op("get_video_info", "SENT"), info_or_error()});
    // Quality and preset of the wrong kind or out of range fail; ffmpeg never runs with
    // something other than what was given.
    for (const QString &crf : QStringList{"'18'", "'abc'", "{}", "[]", "true", "1.5", "1e12", "-1e12"})
        rows.push_back({op("compress_video", "CLIP, " + crf), error_map("crf must be a whole number")});
    for (const QString &args :
         QStringList{"CLIP, -5", "CLIP, 18, '-y'", "CLIP, 18, '../../x'", "CLIP, 18, BIG", "CLIP, 18, 'fast\\u0000'",
                     "CLIP, 18, 'fast\\u0000x'", "CLIP, 18, '\\ud800'", "CLIP, 18, 123"})
        rows.push_back({op("compress_video", args), error_map()});
    rows.push_back({op("get_compress_progress", ""), [](const QJsonValue &v) {
                        EXPECT_EQ(v.toObject().value("done"), QJsonValue(true)) << dump(v).toStdString();
                        EXPECT_TRUE(v.toObject().value("status").toString().startsWith("Error: "))
                            << dump(v).toStdString();
                    }});
    run(rows);
}

// Calls that skip the page's global and talk to the relay directly, as any page script of
// the site could: unknown names, arguments that are no list, a huge name.
TEST_F(BridgeBadInput, ForgedRelayCalls)
{
    const QString forge = QStringLiteral("new Promise(function (resolve) {"
                                         "  var id = 'forged-' + Math.random();"
                                         "  document.addEventListener('v5-host-answer', function (e) {"
                                         "    var d = JSON.parse(e.detail); if (d.id === id) resolve({ ok: d.ok, head: "
                                         "String(d.ok ? d.value : d.error).slice(0, 60) });"
                                         "  });"
                                         "  document.dispatchEvent(new CustomEvent('v5-host-call', { detail: "
                                         "JSON.stringify({ id: id, name: %1, args: %2 }) }));"
                                         "})");
    auto refused = [](const QString &starts) {
        return Check([starts](const QJsonValue &v) {
            EXPECT_EQ(v.toObject().value("ok"), QJsonValue(false)) << dump(v).toStdString();
            EXPECT_TRUE(v.toObject().value("head").toString().startsWith(starts)) << dump(v).toStdString();
        });
    };
    std::vector<Row> rows = {
        {forge.arg("'no_such_operation'", "[]"), refused("unknown operation")},
        {forge.arg("'__proto__'", "[]"), refused("unknown operation")},
        {forge.arg("BIG", "[]"), refused("unknown operation")},
        {forge.arg("123", "[]"), refused("unknown operation")},
        {forge.arg("'delete_download'", "'not a list'"), refused("delete_download: missing argument")},
        {forge.arg("'delete_download'", "{ 0: VICTIM }"), refused("delete_download: missing argument")},
        {forge.arg("'delete_download'", "null"), refused("delete_download: missing argument")},
    };
    run(rows);
    // A detail that is no JSON is dropped; the relay goes on.
    browser->eval("document.dispatchEvent(new CustomEvent('v5-host-call', { detail: '{' })); true");
    browser->eval("document.dispatchEvent(new CustomEvent('v5-host-call', { detail: 42 })); true");
    expect_unharmed();
}

} // namespace
