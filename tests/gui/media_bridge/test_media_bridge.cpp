// The media operations through the host bridge: the development site's tools page calls
// them in the real web view and gets the maps back.
#include "core/paths.h"
#include "devsite.h"
#include "media/ffmpeg_manager.h"
#include "page_harness.h"
#include "test_env.h"

#include "media_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace pagetest;

namespace {

class MediaBridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(site.start());
        base = QString::fromStdString(site.base_url());
        browser = std::make_unique<Browser>(base, Routing::none);
        ASSERT_TRUE(browser->load(base + "/ToolsPage.php"));
        ASSERT_TRUE(browser->wait_js("document.getElementById('v5-dev-bridge').textContent === 'Launcher bridge available'"));
    }

    void TearDown() override
    {
        browser.reset();
        site.stop();
    }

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
                          .arg(id, QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1)));
    }

    devsite::DevSite site;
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
    EXPECT_GE(polls, 1);
    const QJsonObject last = call("__v5_dev_call('get_compress_progress')").value("result").toObject();
    EXPECT_EQ(last, (QJsonObject{{"pct", 100}, {"status", "Complete"}, {"done", true}}));
}

} // namespace
