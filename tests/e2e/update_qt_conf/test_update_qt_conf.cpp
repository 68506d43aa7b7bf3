// A qt.conf beside the installed program is never read: the launcher carries its own as
// :/qt/etc/qt.conf. Planted here with the real paths of this Qt but for Plugins, which
// names a folder that holds the system's plugins and, among the image formats, a marker
// plugin for "png"; the launcher reads its .png icon at start, so it would load the marker
// if the planted file counted.
#include "test_env.h"
#include "update_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <gtest/gtest.h>

using namespace e2eupdate;

namespace {

class QtConfTest : public ::testing::Test, protected UpdateFixture {};

// The system's plugin folders, linked one by one into `to`, with `marker` added to its
// image formats.
::testing::AssertionResult make_plugin_folder(const QString &to, const QString &marker)
{
    const QString system = QLibraryInfo::location(QLibraryInfo::PluginsPath);
    if (!QDir().mkpath(to + "/imageformats"))
        return ::testing::AssertionFailure() << "cannot make " << to.toStdString();
    for (const QString &kind : QDir(system).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (kind != "imageformats" && !QFile::link(system + "/" + kind, to + "/" + kind))
            return ::testing::AssertionFailure() << "cannot link " << kind.toStdString();
    }
    for (const QString &plugin : QDir(system + "/imageformats").entryList(QDir::Files))
        QFile::link(system + "/imageformats/" + plugin, to + "/imageformats/" + plugin);
    if (!QFile::copy(marker, to + "/imageformats/" + QFileInfo(marker).fileName()))
        return ::testing::AssertionFailure() << "cannot copy the marker plugin";
    return ::testing::AssertionSuccess();
}

} // namespace

TEST_F(QtConfTest, PlantedQtConfBesideTheProgramLoadsNoPluginFromElsewhere)
{
    ASSERT_TRUE(install_launcher(QStringLiteral("Vorlan5 Launcher \u00e9")));
    const QString plugins = root.filePath(QStringLiteral("elsewhere plugins"));
    ASSERT_TRUE(make_plugin_folder(plugins, QStringLiteral(V5_MARKER_PLUGIN)));
    const auto path = [](QLibraryInfo::LibraryLocation l) { return QLibraryInfo::location(l); };
    const QByteArray planted = "[Paths]\nPrefix = " + path(QLibraryInfo::PrefixPath).toUtf8() +
                               "\nLibraryExecutables = " + path(QLibraryInfo::LibraryExecutablesPath).toUtf8() +
                               "\nData = " + path(QLibraryInfo::DataPath).toUtf8() +
                               "\nTranslations = " + path(QLibraryInfo::TranslationsPath).toUtf8() +
                               "\nPlugins = " + plugins.toUtf8() + "\n";
    ASSERT_TRUE(write_file(install + "/qt.conf", planted));
    const QString marker = root.filePath(QStringLiteral("marker"));

    auto run = launcher();
    QProcessEnvironment env = run->process().processEnvironment();
    env.insert("V5_MARKER_PLUGIN_FILE", marker);
    run->process().setProcessEnvironment(env);
    run->start(exe);
    // Past the update step (no update server here) to the main window's event loop.
    ASSERT_TRUE(run->wait_for_output("Starting the web view event loop", std::chrono::seconds(90)))
        << run->output().toStdString();
    EXPECT_FALSE(QFile::exists(marker)) << "the launcher loaded a plugin that the planted qt.conf named";
    const QByteArray maps = testenv::read_file(QStringLiteral("/proc/%1/maps").arg(run->process().processId()));
    ASSERT_FALSE(maps.isEmpty());
    EXPECT_FALSE(maps.contains(QFile::encodeName(plugins))) << "something of the planted plugin folder is loaded";
}
