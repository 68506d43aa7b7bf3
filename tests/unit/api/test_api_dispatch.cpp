// LauncherApi::call: operations reached by name with the page's arguments; file dialog lines.
#include "core/paths.h"
#include "test_env.h"
#include "web/api.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

namespace {

TEST(ApiDispatch, NamesAreTheSixteenOperationsOnce)
{
    const QStringList &names = LauncherApi::operation_names();
    EXPECT_EQ(names.size(), 16);
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size());
    EXPECT_EQ(names.first(), "save_credentials");
    EXPECT_EQ(names.last(), "save_download");
}

TEST(ApiDispatch, UnknownNameThrows)
{
    LauncherApi api;
    EXPECT_THROW(api.call("format_disk", {}), std::invalid_argument);
    EXPECT_THROW(api.call("", {}), std::invalid_argument);
}

TEST(ApiDispatch, MissingRequiredArgumentThrows)
{
    LauncherApi api;
    EXPECT_THROW(api.call("save_download", {"only-a-name.txt"}), std::invalid_argument);
    EXPECT_THROW(api.call("delete_download", {}), std::invalid_argument);
}

TEST(ApiDispatch, CallRunsTheOperationWithItsArguments)
{
    QDir(core::data_dir()).removeRecursively();
    LauncherApi api;
    const QVariant saved = api.call("save_download", {"via-call.txt", "aGk="});
    EXPECT_EQ(saved.toString(), QDir::toNativeSeparators(core::downloads_dir() + "/via-call.txt"));
    EXPECT_EQ(testenv::read_file(saved.toString()), "hi");

    const QVariantList listed = api.call("get_existing_downloads", {}).toList();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].toMap().value("name").toString(), "via-call.txt");

    EXPECT_EQ(api.call("delete_download", {saved}).toBool(), true);
    EXPECT_FALSE(QFileInfo::exists(saved.toString()));
}

// The accept type reaches the trace line; a missing or null one is "all".
struct PickCase {
    const char *label;
    const char *op;
    QVariantList args;
    const char *accept;
};

class FilePick : public ::testing::TestWithParam<PickCase> {};

TEST_P(FilePick, TracesTheRequestAndItsFailure)
{
    const auto &c = GetParam();
    LauncherApi api;
    testing::internal::CaptureStdout();
    const QVariant result = api.call(c.op, c.args);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string called = std::string("[FILEPICK] trigger_file_dialog called, accept_type=") + c.accept + "\n";
    EXPECT_EQ(out.rfind(called, 0), 0u) << out;
    EXPECT_NE(out.find("\n[FILEPICK] error: "), std::string::npos) << out;
    if (QString(c.op) == "pick_files") {
        EXPECT_EQ(result.userType(), QMetaType::QVariantList);
        EXPECT_TRUE(result.toList().isEmpty());
    } else {
        EXPECT_FALSE(result.isValid());
    }
}

INSTANTIATE_TEST_SUITE_P(Api, FilePick,
                         ::testing::Values(PickCase{"pick_default", "pick_files", {}, "all"},
                                           PickCase{"pick_video", "pick_files", {"video"}, "video"},
                                           PickCase{"pick_null", "pick_files", {QVariant()}, "all"},
                                           PickCase{"trigger_default", "trigger_file_dialog", {}, "all"},
                                           PickCase{"trigger_photo", "trigger_file_dialog", {"photo"}, "photo"}),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(ApiDispatch, OpenFileFolderWithoutAnExistingFolderStartsNothing)
{
    LauncherApi api;
    // Neither a bare name nor a missing folder reaches the file manager, which here is
    // not installed: starting it would throw.
    EXPECT_NO_THROW(api.call("open_file_folder", {"clip.mp4"}));
    EXPECT_NO_THROW(api.call("open_file_folder", {testenv::home() + "/no-such-folder/clip.mp4"}));
    // With an existing folder the file manager is started; its absence lets the failure through.
    if (QStandardPaths::findExecutable("xdg-open").isEmpty()) {
        EXPECT_THROW(api.call("open_file_folder", {testenv::home() + "/clip.mp4"}), std::runtime_error);
    }
}

// A crf that is not a whole number is refused before anything runs; whole numbers (and a
// missing or null one, which means 18) reach the operation, which here finds no file.
struct CrfCase {
    const char *label;
    QVariantList args; // after the input path
    bool refused;
};

class CompressCrf : public ::testing::TestWithParam<CrfCase> {};

TEST_P(CompressCrf, OnlyWholeNumbersReachTheOperation)
{
    const CrfCase &c = GetParam();
    LauncherApi api;
    const QVariant result = api.call("compress_video", QVariantList{testenv::home() + "/no such clip.mp4"} + c.args);
    const QVariantMap map = result.toMap();
    ASSERT_EQ(map.keys(), QStringList{"error"});
    EXPECT_EQ(map.value("error").toString(), c.refused ? "crf must be a whole number" : "File not found");
}

INSTANTIATE_TEST_SUITE_P(Api, CompressCrf,
                         ::testing::Values(CrfCase{"fraction", {23.5}, true}, CrfCase{"text_of_a_number", {"18"}, true},
                                           CrfCase{"text", {"abc"}, true}, CrfCase{"boolean", {true}, true},
                                           CrfCase{"list", {QVariant(QVariantList{18})}, true},
                                           CrfCase{"map", {QVariant(QVariantMap{{"crf", 18}})}, true},
                                           CrfCase{"beyond_int", {1e12}, true}, CrfCase{"integer", {28}, false},
                                           CrfCase{"whole_double", {30.0}, false},
                                           CrfCase{"long_long", {qlonglong(0)}, false},
                                           CrfCase{"null_is_the_default", {QVariant()}, false},
                                           CrfCase{"missing", {}, false}, CrfCase{"with_preset", {20, "fast"}, false}),
                         [](const auto &info) { return std::string(info.param.label); });

// The folder button reaches the file manager through xdg-open on the search path. Here a
// stand-in takes its place (none is installed, and a real one would open a window).
class OpenDownloadsFolder : public ::testing::Test {
protected:
    void SetUp() override { saved_path_ = qgetenv("PATH"); }
    void TearDown() override { qputenv("PATH", saved_path_); }

    // PATH holds only a folder with this xdg-open (none when empty); `executable` false
    // leaves it impossible to start.
    void opener(const QByteArray &script, bool executable = true)
    {
        qputenv("PATH", QFile::encodeName(bin_.path()));
        if (script.isEmpty())
            return;
        QFile f(bin_.filePath("xdg-open"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(script);
        f.close();
        if (executable)
            f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeUser);
    }

    QTemporaryDir bin_{testenv::home() + "/bin dir XXXXXX"};
    QByteArray saved_path_;
};

TEST_F(OpenDownloadsFolder, OpensTheFolderWithTheFileManager)
{
    const QString log = bin_.filePath("asked");
    opener("#!/bin/sh\nprintf '%s' \"$1\" > '" + QFile::encodeName(log) + "'\n");
    LauncherApi api;
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(api.call("open_downloads_folder", {}));
    const std::string out = testing::internal::GetCapturedStdout();
    const QString folder = QDir::toNativeSeparators(core::downloads_dir());
    EXPECT_NE(out.find(("[DOWNLOAD] opened " + folder + "\n").toStdString()), std::string::npos) << out;
    EXPECT_TRUE(testenv::wait_until([&] { return testenv::read_file(log) == folder.toUtf8(); }))
        << testenv::read_file(log).toStdString();
}

TEST_F(OpenDownloadsFolder, FailsWhenTheFileManagerCannotBeStarted)
{
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "xdg-open not executable" : "no xdg-open");
        opener(installed ? QByteArray("#!/bin/sh\nexit 0\n") : QByteArray(), false);
        LauncherApi api;
        testing::internal::CaptureStdout();
        EXPECT_THROW(api.call("open_downloads_folder", {}), std::runtime_error);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("[DOWNLOAD] opened"), std::string::npos) << out;
        // The folder is made all the same.
        EXPECT_TRUE(QFileInfo(core::downloads_dir()).isDir());
    }
}

// xdg-open that starts but cannot hand the folder on ends with a status of its own (3:
// "no method available"): both folder operations then fail. One that is still busy after a
// few seconds (a file manager that stays in the foreground) has handed the folder on.
struct OpenerCase {
    const char *label;
    const char *script_tail; // after the line that records the process id
    bool fails;
};

class FolderOpener : public OpenDownloadsFolder, public ::testing::WithParamInterface<OpenerCase> {
protected:
    void TearDown() override
    {
        end_stand_in();
        OpenDownloadsFolder::TearDown();
    }
    // A still-running stand-in is this test's own process: it is ended by its id.
    void end_stand_in()
    {
        bool ok = false;
        const qint64 pid = testenv::read_file(pid_file()).trimmed().toLongLong(&ok);
        if (ok && pid > 1)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        QFile::remove(pid_file());
    }
    QString pid_file() const { return bin_.filePath("pid"); }
};

TEST_P(FolderOpener, FailsExactlyWhenTheFileManagerReportsAFailure)
{
    const OpenerCase &c = GetParam();
    opener("#!/bin/sh\necho $$ > '" + QFile::encodeName(pid_file()) + "'\n" + c.script_tail);
    const QString media = testenv::home() + "/media dir \xc3\xa9";
    ASSERT_TRUE(QDir().mkpath(media));
    const struct {
        const char *name;
        QVariantList args;
    } calls[] = {{"open_downloads_folder", {}}, {"open_file_folder", {media + "/clip.mp4"}}};
    for (const auto &call : calls) {
        SCOPED_TRACE(call.name);
        LauncherApi api;
        testing::internal::CaptureStdout();
        bool threw = false;
        try {
            api.call(call.name, call.args);
        } catch (const std::runtime_error &) {
            threw = true;
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(threw, c.fails);
        EXPECT_TRUE(QFileInfo::exists(pid_file())) << "xdg-open was not started";
        if (std::string(call.name) == "open_downloads_folder") {
            EXPECT_EQ(out.find("[DOWNLOAD] opened") != std::string::npos, !c.fails) << out;
        }
        end_stand_in();
    }
}

INSTANTIATE_TEST_SUITE_P(Api, FolderOpener,
                         ::testing::Values(OpenerCase{"no_method_available", "exit 3\n", true},
                                           OpenerCase{"other_failure", "exit 1\n", true},
                                           OpenerCase{"killed", "kill -9 $$\n", true},
                                           OpenerCase{"handed_on", "exit 0\n", false},
                                           OpenerCase{"still_busy", "exec /bin/sleep 600\n", false}),
                         [](const auto &info) { return std::string(info.param.label); });

} // namespace

namespace {

TEST(ApiCredentials, ClearWithoutAFileGivesTrueAndGetGivesNull)
{
    QFile::remove(core::credentials_file());
    LauncherApi api;
    EXPECT_EQ(api.call("clear_credentials", {}), QVariant(true));
    EXPECT_FALSE(api.call("get_credentials", {}).isValid());
}

TEST(ApiCredentials, SavedPairComesBackAndClearRemovesIt)
{
    LauncherApi api;
    // Page values arrive as JSON values; a number is stored as its text.
    EXPECT_EQ(api.call("save_credentials", {"user@example.com", 123456}), QVariant(true));
    EXPECT_TRUE(QFileInfo::exists(core::credentials_file()));
    const QVariantMap saved = api.call("get_credentials", {}).toMap();
    EXPECT_EQ(saved.value("email").toString(), "user@example.com");
    EXPECT_EQ(saved.value("password").toString(), "123456");

    EXPECT_EQ(api.call("save_credentials", {"second@example.com", "pw2"}), QVariant(true));
    EXPECT_EQ(api.call("get_credentials", {}).toMap().value("email").toString(), "second@example.com");

    EXPECT_EQ(api.call("clear_credentials", {}), QVariant(true));
    EXPECT_FALSE(QFileInfo::exists(core::credentials_file()));
    EXPECT_FALSE(api.call("get_credentials", {}).isValid());
}

TEST(ApiCredentials, SaveThatCannotWriteGivesFalse)
{
    // A folder where the data folder should be makes the store fail.
    QDir(core::data_dir()).removeRecursively();
    QDir().mkpath(QFileInfo(core::data_dir()).path());
    {
        QFile blocker(core::data_dir());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    LauncherApi api;
    EXPECT_EQ(api.call("save_credentials", {"a@b.c", "pw"}), QVariant(false));
    EXPECT_EQ(api.call("clear_credentials", {}), QVariant(false));
    EXPECT_FALSE(api.call("get_credentials", {}).isValid());
    QFile::remove(core::data_dir());
}

} // namespace
