// The main window: the Vorlan5 site in a web view, its page routing, and the module
// state that other parts read (title, force-quit flag, window handle, launch token).
#pragma once

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEngineView>
#include <atomic>
#include <memory>
#include <optional>

class LauncherApi;
class QContextMenuEvent;

namespace shell {

class FindBar;

inline const QString TITLE = QStringLiteral("Vorlan5 Launcher");

struct Geometry {
    int width = 0, height = 0, x = 0, y = 0;
};

// 70 % of the screen, truncated; centred from that size. The minimum size is applied by
// the window itself, so a small screen still gets the position of the 70 % size.
Geometry compute_geometry(int screen_width, int screen_height);

// Base URL of the site.
QString URL();

class MainWindow : public QWebEngineView {
    Q_OBJECT
public:
    // Takes the host object over. Host calls still running hold it too, so it lives until
    // the window and every such call are done with it.
    explicit MainWindow(LauncherApi *api, QWidget *parent = nullptr);
    explicit MainWindow(std::shared_ptr<LauncherApi> api, QWidget *parent = nullptr);
    ~MainWindow() override;

    LauncherApi *api() const { return api_.get(); }
    std::shared_ptr<LauncherApi> shared_api() const { return api_; }

    // Safe from any thread: each posts to the GUI thread when called elsewhere.
    void show_window();
    void hide_window();
    void destroy_window();
    void evaluate_script(const QString &script);
    void load_url(const QString &url);
    QString current_url() const; // blocks until the GUI thread answers when called off it

    // Ctrl+F's bar over the page.
    FindBar *find_bar() const { return find_bar_; }

signals:
    void destroyed_for_good();

protected:
    void closeEvent(QCloseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    std::shared_ptr<LauncherApi> api_;
    FindBar *find_bar_ = nullptr;
};

// Builds the main window (after trying silent sign-in); not shown until the loop runs.
MainWindow *build_window();

void set_force_quit();
bool force_quit_set();

std::pair<int, int> _get_screen_size();
void _on_loaded(MainWindow *win);

// The window built by build_window; null before. Stays a guarded pointer afterwards.
MainWindow *main_window();
// The launch token stored by silent sign-in, if any.
std::optional<QString> launch_token();
void set_launch_token(const QString &token);

} // namespace shell
