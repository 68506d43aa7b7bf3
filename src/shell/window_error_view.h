// The launcher's own view over the main window's page when the page cannot be shown: the
// site cannot be reached, or its renderer keeps ending. A native widget rather than a
// page of its own: it needs no renderer (the thing that may be broken), and Qt gives its
// buttons focus, Tab order and accessible names and roles as it does in every window.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace shell {

class ErrorView : public QWidget {
    Q_OBJECT
public:
    enum class Kind { unreachable, renderer_ended };

    // Lies over `page_view` and follows its size; hidden until shown.
    explicit ErrorView(QWidget *page_view);

    // Shows the view for `kind`, over everything the page view holds, with the focus on
    // its first button.
    void show_for(Kind kind);
    Kind kind() const { return kind_; }
    // The line under the message: when the next try comes, or that one runs now.
    void set_status(const QString &text);
    QString status() const;

    QPushButton *primary_button() const { return primary_; }
    // The buttons that open the converter windows, in the order of the tool table.
    QList<QPushButton *> tool_buttons() const { return tools_; }

signals:
    void primary_clicked();          // Retry, or Reload
    void tool_clicked(QString type); // an accept type

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Kind kind_ = Kind::unreachable;
    QLabel *heading_;
    QLabel *message_;
    QLabel *status_;
    QPushButton *primary_;
    QList<QPushButton *> tools_;
};

} // namespace shell
