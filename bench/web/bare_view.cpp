// The floor for the launcher's start and memory: a bare QWebEngineView, sized and placed as
// the main window is, loading the same URL. Prints "[BARE] page loaded: <url>" when a page
// has finished loading, as the launcher prints its "[LAUNCHER] page loaded:" line.
// Usage: bare_view <url>   (runs until killed)
#include <QApplication>
#include <QScreen>
#include <QWebEngineView>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bare_view <url>\n");
        return 2;
    }
    QWebEngineView view;
    const QSize screen = QGuiApplication::primaryScreen()->size();
    const int w = static_cast<int>(screen.width() * 0.7), h = static_cast<int>(screen.height() * 0.7);
    view.resize(w, h);
    view.move((screen.width() - w) / 2, (screen.height() - h) / 2);
    QObject::connect(&view, &QWebEngineView::loadFinished, [&view](bool) {
        std::printf("[BARE] page loaded: %s\n", qPrintable(view.url().toString()));
        std::fflush(stdout);
    });
    view.load(QUrl(QString::fromLocal8Bit(argv[1])));
    view.show();
    return app.exec();
}
