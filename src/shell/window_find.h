// Ctrl+F's find bar over the main window's page: the text to find, how many matches and
// which one is current in words, Previous and Next, and a close button. Enter finds the
// next match, Shift+Enter the previous one, Escape closes the bar.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QWebEngineView;
class QWebEngineFindTextResult;

namespace shell {

class FindBar : public QWidget {
    Q_OBJECT
public:
    // Lies at the top right of `view`, below the page's own bar; hidden until Ctrl+F.
    explicit FindBar(QWebEngineView *view);

    void open();      // shows the bar with its text selected and the focus in it
    void close_bar(); // hides it, clears the page's marks and gives the focus back

    QLineEdit *field() const { return field_; }
    QLabel *result_label() const { return result_; }
    QPushButton *previous_button() const { return previous_; }
    QPushButton *next_button() const { return next_; }
    QPushButton *close_button() const { return close_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _find(bool backward);
    void _on_result(const QWebEngineFindTextResult &result);
    void _place();

    QWebEngineView *view_;
    QLineEdit *field_;
    QLabel *result_;
    QPushButton *previous_;
    QPushButton *next_;
    QPushButton *close_;
};

} // namespace shell
