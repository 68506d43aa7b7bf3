// Every name that LauncherApi offers reaches its operation through call(): real ffmpeg,
// a temp HOME, and a stand-in file manager that notes the folder it was asked to show.
#include "core/paths.h"
#include "media/ffmpeg_manager.h"
#include "media_fixtures.h"
#include "test_env.h"
#include "web/api.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

// What the loop needs for one operation: args goes to call() as it stands, and check gets the
// returned value together with the standard output captured during that call.
struct Row {
    QVariantList args;
    // Checks what the call gave and what it traced.
    std::function<void(const QVariant &result, const QString &trace)> check;
};

// Members are initialised before SetUp() runs, so bin_ already exists when the script is put into
// it, while asked_, listed_ and doomed_ are just names at that point.
class EveryOperation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // PATH belongs to the whole process, so the old value is kept for TearDown() to put back.
        saved_path_ = qgetenv("PATH");
        // The stand-in file manager first; ffmpeg and ffprobe by their bare names after it.
        qputenv("PATH", QFile::encodeName(bin_.path()) + ':' + saved_path_);
        QFile f(bin_.filePath("xdg-open"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The script appends, so several requests stay as separate lines, and it quotes the path
        // of asked_ so that a blank in it does no harm.
        f.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(asked_) + "'\n");
        f.close();
        // A newly written file has no execute permission. Without it the search through PATH would
        // pass over this script.
        f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeUser);

        QDir().mkpath(core::ffmpeg_dir());
        // QFile::link() makes no folders, hence the mkpath() before it.
        ASSERT_TRUE(QFile::link("/usr/bin/ffmpeg", ffmpeg_manager::get_path()));
        clip_ = media_fixtures::make_h264_mp4(media_, QStringLiteral("clip \u00e9.mp4"), 0.5);
        tone_ = media_fixtures::make_wav(media_);
        ASSERT_FALSE(clip_.isEmpty());
        ASSERT_FALSE(tone_.isEmpty());
        QDir().mkpath(core::downloads_dir());
        for (const QString &path : {listed_, doomed_}) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }
    void TearDown() override { qputenv("PATH", saved_path_); }

    bool asked_for(const QString &folder)
    {
        // Polls, because the script is a process of its own and may write its line after call()
        // has returned. Whole lines are compared, so a request for a file inside the folder does
        // not pass for the folder itself.
        return testenv::wait_until(
            [&] { return testenv::read_file(asked_).split('\n').contains(QFile::encodeName(folder)); });
    }

    QTemporaryDir bin_{testenv::home() + "/bin dir XXXXXX"};
    QString asked_ = testenv::home() + "/asked";
    QString media_ = testenv::home() + "/media";
    QString clip_, tone_;
    QString listed_ = core::downloads_dir() + "/listed \u00e9.txt";
    QString doomed_ = core::downloads_dir() + "/doomed \u00e9.txt";
    QByteArray saved_path_;
};

TEST_F(EveryOperation, EachListedNameIsDispatchedToItsOperation)
{
    // Builds a check for one entry of a returned map. A missing key gives an invalid QVariant,
    // which differs from the expected value, and the failure then prints the whole map as JSON.
    const auto map_has = [](const char *key, const QVariant &value) {
        return [key, value](const QVariant &r, const QString &) {
            EXPECT_EQ(r.toMap().value(key), value)
                << QString::fromUtf8(QJsonDocument::fromVariant(r).toJson()).toStdString();
        };
    };
    const auto traced_pick = [](const char *accept) {
        return [accept](const QVariant &, const QString &trace) {
            EXPECT_TRUE(trace.contains(QStringLiteral("[FILEPICK] trigger_file_dialog called, accept_type=") + accept))
                << trace.toStdString();
        };
    };
    // The save_download check holds this by reference, so it must outlive the loop below.
    const QString saved = core::downloads_dir() + "/n\u00e4me one.txt";
    // Rows are looked up by name; the order of the calls is that of operation_names(). The
    // expected values lean on that order: get_credentials must come after save_credentials and
    // before clear_credentials, and get_compress_progress after compress_video.
    const QHash<QString, Row> rows = {
        {"save_credentials",
         {{"a@b.c", "pw"}, [](const QVariant &r, const QString &) { EXPECT_EQ(r, QVariant(true)); }}},
        {"get_credentials", {{}, map_has("email", "a@b.c")}},
        {"clear_credentials",
         {{},
          [](const QVariant &r, const QString &) {
              EXPECT_EQ(r, QVariant(true));
              EXPECT_FALSE(QFileInfo::exists(core::credentials_file()));
          }}},
        {"trigger_file_dialog", {{"photo"}, traced_pick("photo")}},
        {"pick_files", {{"video"}, traced_pick("video")}},
        {"save_download",
         {{"n\u00e4me one.txt", "aGk="},
          [&](const QVariant &r, const QString &) {
              EXPECT_EQ(r.toString(), QDir::toNativeSeparators(saved));
              // The content argument is base64, and the file must hold the decoded bytes.
              EXPECT_EQ(testenv::read_file(saved), "hi");
          }}},
        {"get_existing_downloads",
         {{},
          [&](const QVariant &r, const QString &) {
              QStringList paths;
              for (const QVariant &item : r.toList())
                  paths.append(item.toMap().value("path").toString());
              EXPECT_TRUE(paths.contains(QDir::toNativeSeparators(listed_))) << paths.join(", ").toStdString();
          }}},
        {"delete_download",
         {{doomed_},
          [&](const QVariant &r, const QString &) {
              EXPECT_EQ(r, QVariant(true));
              EXPECT_FALSE(QFileInfo::exists(doomed_));
              // The neighbour in the same folder must survive the delete.
              EXPECT_TRUE(QFileInfo::exists(listed_));
          }}},
        {"open_downloads_folder",
         {{}, [&](const QVariant &, const QString &) { EXPECT_TRUE(asked_for(core::downloads_dir())); }}},
        {"open_file_folder", {{clip_}, [&](const QVariant &, const QString &) { EXPECT_TRUE(asked_for(media_)); }}},
        {"check_ffmpeg", {{}, [](const QVariant &r, const QString &) { EXPECT_EQ(r, QVariant(true)); }}},
        {"ensure_ffmpeg", {{}, map_has("success", true)}},
        {"convert_local", {{tone_, "mp3"}, map_has("output", testenv::home() + "/Downloads/tone.mp3")}},
        {"get_video_info", {{clip_}, map_has("codec", "H264")}},
        {"compress_video", {{clip_, 51, "ultrafast"}, map_has("output_path", media_ + "/clip \u00e9_compressed.mp4")}},
        {"get_compress_progress", {{}, map_has("status", "Complete")}},
    };

    // Each operation here is still offered.
    for (auto row = rows.begin(); row != rows.end(); ++row)
        EXPECT_TRUE(LauncherApi::operation_names().contains(row.key())) << row.key().toStdString();

    LauncherApi api;
    // The loop above finds rows without an operation; this one finds operations without a row.
    for (const QString &name : LauncherApi::operation_names()) {
        SCOPED_TRACE(name.toStdString());
        const auto row = rows.find(name);
        if (row == rows.end()) {
            ADD_FAILURE() << "no call here for this operation";
            continue;
        }
        testing::internal::CaptureStdout();
        QVariant result;
        // An exception must not leave the loop here: the capture has to be ended before the next
        // one starts. After a throw, result stays an invalid QVariant and check still runs on it.
        try {
            result = api.call(name, row->args);
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
        }
        const QString trace = QString::fromStdString(testing::internal::GetCapturedStdout());
        // Runs after the capture has ended, so its failure messages reach the real output.
        row->check(result, trace);
    }
}

} // namespace
