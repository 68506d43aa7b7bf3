// The media operations through the host bridge: the development site's tools page calls
// them in the real web view and gets the maps back.
#include "core/paths.h"
#include "devsite.h"
#include "media/ffmpeg_manager.h"
#include "page_harness.h"
#include "settings.h"
#include "test_env.h"

#include "media_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <gtest/gtest.h>

using namespace pagetest;

namespace {

devsite::Options site_options()
{
    // The development archive at the path of the built-in ffmpeg URL.
    devsite::Options options;
    options.routes.push_back(
        {QUrl(QString::fromUtf8(settings::FFMPEG_URL)).path().toStdString(), V5_FFMPEG_DEV_ARCHIVE});
    return options;
}

class MediaBridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(site.start(port));
        base = QString::fromStdString(site.base_url());
        browser = std::make_unique<Browser>(base, Routing::none);
        ASSERT_TRUE(browser->load(base + "/ToolsPage.php"));
        ASSERT_TRUE(
            browser->wait_js("document.getElementById('v5-dev-bridge').textContent === 'Launcher bridge available'"));
    }

    void TearDown() override
    {
        // The page goes before the server it talks to. GoogleTest runs TearDown even after a
        // failed assertion in SetUp, and then reset() on a null pointer does nothing.
        browser.reset();
        site.stop();
    }

    // When the promise does not settle in time, settle() gives a string: the object check fails
    // with it as the message, and the caller goes on with an empty object whose "result" is
    // undefined.
    QJsonObject call(const QString &js)
    {
        const QJsonValue v = browser->settle(js);
        EXPECT_TRUE(v.isObject()) << v.toString().toStdString();
        const QJsonObject entry = v.toObject();
        EXPECT_FALSE(entry.contains("error")) << entry.value("error").toString().toStdString();
        return entry;
    }

    void set_input(const char *id, const QString &value)
    {
        browser->eval(QStringLiteral("document.getElementById('%1').value = %2; true")
                          .arg(id, QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact))
                                       .mid(1)
                                       .chopped(1)));
    }

    int port = 0;
    devsite::DevSite site{site_options()};
    QString base;
    std::unique_ptr<Browser> browser;
};

TEST_F(MediaBridge, ToolsPageCallsMediaOperations)
{
    // check_ffmpeg follows the managed ffmpeg's presence.
    EXPECT_EQ(call("__v5_dev_call('check_ffmpeg')").value("result"), QJsonValue(false));
    QDir().mkpath(core::ffmpeg_dir());
    ASSERT_TRUE(QFile::copy("/usr/bin/ffmpeg", ffmpeg_manager::get_path()));
    EXPECT_EQ(call("__v5_dev_call('check_ffmpeg')").value("result"), QJsonValue(true));

    const QString clip = media_fixtures::make_h264_mp4(testenv::home() + "/media", "page clip.mp4", 2);
    ASSERT_FALSE(clip.isEmpty());
    set_input("v5-dev-path", clip);

    const QJsonObject info = call("__v5_dev_call('get_video_info', document.getElementById('v5-dev-path').value)")
                                 .value("result")
                                 .toObject();
    EXPECT_EQ(info.value("codec").toString(), "H264");
    EXPECT_EQ(info.value("resolution").toString(), "160x120");
    EXPECT_EQ(info.value("duration").toString(), "0m 2s");
    EXPECT_EQ(info.value("size_bytes").toDouble(), QFileInfo(clip).size());

    set_input("v5-dev-crf", "30");
    set_input("v5-dev-preset", "medium");
    // The call takes no arguments, so the page's inputs have to be filled before it.
    const QJsonObject done = call("__v5_dev_compress()").value("result").toObject();
    const QString out = testenv::home() + "/media/page clip_compressed.mp4";
    EXPECT_EQ(done.value("output_path").toString(), out);
    EXPECT_TRUE(done.value("reduction").toString().endsWith("% smaller"));
    EXPECT_TRUE(QFileInfo(out).size() > 0);

    // The page polled the progress while the compression ran; each answer is a whole map.
    const QJsonArray results =
        QJsonDocument::fromJson(browser->eval("JSON.stringify(window.__v5_dev_results)").toString().toUtf8()).array();
    int polls = 0;
    for (const QJsonValue &r : results) {
        const QJsonObject entry = r.toObject();
        if (entry.value("op").toString() != "get_compress_progress")
            continue;
        ++polls;
        const QJsonObject p = entry.value("result").toObject();
        EXPECT_TRUE(p.value("pct").isDouble());
        EXPECT_TRUE(p.value("status").isString());
        EXPECT_TRUE(p.value("done").isBool());
    }
    // Without this check a page that did not poll would pass, since the loop would have checked
    // nothing.
    EXPECT_GE(polls, 1);
    const QJsonObject last = call("__v5_dev_call('get_compress_progress')").value("result").toObject();
    EXPECT_EQ(last, (QJsonObject{{"pct", 100}, {"status", "Complete"}, {"done", true}}));
}

// The built-in URL and checksum: fetched and checked, then a conversion, all from the page.
class MediaBridgeBuiltIn : public MediaBridge {
protected:
    void SetUp() override
    {
        // Has to come before the base SetUp, which starts the site on this port. The built-in URL
        // must name its port, as QUrl::port() gives -1 otherwise.
        port = QUrl(QString::fromUtf8(settings::FFMPEG_URL)).port();
        MediaBridge::SetUp();
    }
};

TEST_F(MediaBridgeBuiltIn, ToolsPageFetchesFfmpegAndConverts)
{
    // The answer has to be false first, or the later true would not show that ensure_ffmpeg put
    // the file there.
    EXPECT_EQ(call("__v5_dev_call('check_ffmpeg')").value("result"), QJsonValue(false));
    EXPECT_EQ(call("__v5_dev_call('ensure_ffmpeg')").value("result"), (QJsonObject{{"success", true}}));
    EXPECT_EQ(call("__v5_dev_call('check_ffmpeg')").value("result"), QJsonValue(true));

    const QString wav = media_fixtures::make_wav(testenv::home() + "/media");
    set_input("v5-dev-path", wav);
    set_input("v5-dev-format", "mp3");
    const QJsonObject r = call("__v5_dev_call('convert_local', document.getElementById('v5-dev-path').value,"
                               " document.getElementById('v5-dev-format').value)")
                              .value("result")
                              .toObject();
    const QString out = testenv::home() + "/Downloads/tone.mp3";
    EXPECT_EQ(r.value("success"), QJsonValue(true)) << r.value("error").toString().toStdString();
    EXPECT_EQ(r.value("output").toString(), out);
    EXPECT_EQ(r.value("filename").toString(), "tone.mp3");
    EXPECT_EQ(r.value("size").toDouble(), QFileInfo(out).size());
}

} // namespace
