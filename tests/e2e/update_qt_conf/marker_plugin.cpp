// An image format plugin for "png" that only marks that it was loaded: a line in the file
// named by V5_MARKER_PLUGIN_FILE, written as the library is loaded. Qt loads a plugin for a
// file's suffix before its own PNG reader, so any program that reads a .png from a folder
// of plugins with this one in it loads it.
#include <QImageIOPlugin>
#include <cstdio>
#include <cstdlib>

namespace {

struct Mark {
    Mark()
    {
        const char *file = std::getenv("V5_MARKER_PLUGIN_FILE");
        if (!file)
            return;
        if (std::FILE *f = std::fopen(file, "a")) {
            std::fputs("marker plugin loaded\n", f);
            std::fclose(f);
        }
    }
} mark;

} // namespace

class MarkerPlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "marker_plugin.json")
public:
    Capabilities capabilities(QIODevice *, const QByteArray &) const override { return {}; }
    QImageIOHandler *create(QIODevice *, const QByteArray &) const override { return nullptr; }
};

#include "marker_plugin.moc"
