// The crash report window, shown when start-up fails.
#pragma once

#include <QString>
#include <QWidget>

class QPushButton;

namespace app {

class CrashWindow : public QWidget {
    Q_OBJECT
public:
    CrashWindow(const QString &report, const QString &log_path, QWidget *parent = nullptr);

    QPushButton *copy_button() const { return copy_button_; }
    QPushButton *close_button() const { return close_button_; }

private:
    void _copy();

    QString report_;
    QPushButton *copy_button_;
    QPushButton *close_button_;
};

// Shows the report and returns once the window has been closed.
void _show_error(const QString &report);

} // namespace app
