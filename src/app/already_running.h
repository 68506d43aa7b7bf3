// The notice of a second start: "Vorlan5 Launcher is already running.", centred on the
// screen rather than at the corner of a hidden owner.
#pragma once

#include <QMessageBox>

class QScreen;

namespace app {

class AlreadyRunningBox : public QMessageBox {
    Q_OBJECT
public:
    // Centred on `screen` (the primary screen when null) each time it is shown.
    explicit AlreadyRunningBox(QScreen *screen = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QScreen *screen_;
};

// Shows the box and waits for its OK. GUI thread.
void show_already_running();

} // namespace app
