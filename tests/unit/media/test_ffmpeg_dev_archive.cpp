// The development archive made at configure time, served by the development site at the
// built-in URL, passes the built-in checksum and gives runnable programs.
#include "media/ffmpeg_manager.h"

#include "core/paths.h"
#include "devsite.h"
#include "media_fixtures.h"
#include "settings.h"
#include "test_env.h"

#include <QCryptographicHash>
#include <QUrl>
#include <gtest/gtest.h>
#include <mutex>

TEST(FfmpegDevArchive, BuiltInUrlAndHashWork)
{
    const QByteArray zip = testenv::read_file(V5_FFMPEG_DEV_ARCHIVE);
    ASSERT_FALSE(zip.isEmpty());
    // toHex() gives lower-case digits and the comparison is exact, so the constant has to be in
    // lower case too.
    EXPECT_EQ(QCryptographicHash::hash(zip, QCryptographicHash::Sha256).toHex(), QByteArray(settings::FFMPEG_SHA256));

    const QUrl url(QString::fromUtf8(settings::FFMPEG_URL));
    devsite::Options options;
    // The site takes its port and path from the built-in URL, so the manager runs with its own
    // source and no _set_source. That port must be free on the machine.
    options.port = url.port();
    options.routes.push_back({url.path().toStdString(), V5_FFMPEG_DEV_ARCHIVE});
    devsite::DevSite site(options);
    ASSERT_TRUE(site.start());

    // The callbacks can come from another thread than the one waiting below, so outcome is touched
    // under this lock.
    std::mutex m;
    QStringList outcome;
    ffmpeg_manager::ensure_ffmpeg(
        [&](const QString &path) {
            std::lock_guard<std::mutex> hold(m);
            outcome << "ready " + path;
        },
        [&](const QString &error) {
            std::lock_guard<std::mutex> hold(m);
            outcome << "error " + error;
        });
    ASSERT_TRUE(testenv::wait_until([&] {
        std::lock_guard<std::mutex> hold(m);
        return !outcome.isEmpty();
    }));
    site.stop();
    // Demands exactly one outcome; the prefix tells success from failure, and a failed comparison
    // prints the error text.
    EXPECT_EQ(outcome, QStringList{"ready " + ffmpeg_manager::get_path()});
    EXPECT_EQ(media_fixtures::run(ffmpeg_manager::get_path(), {"-version"}).exit_code, 0);
    EXPECT_EQ(media_fixtures::run(core::ffmpeg_dir() + "/ffprobe", {"-version"}).exit_code, 0);
}
