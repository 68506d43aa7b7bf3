// A file's row in a converter window: its name, its size (and duration), and either its
// format buttons or, in the compress window, its compress controls (CompressRow).
#pragma once

#include "media/format_canvas.h"

#include <QFrame>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>

class QLabel;

namespace conversion_job {
class Job;
}

namespace converter_window {

class CompressRow;

// GUI thread only. A button's state lives here and changes only in the slots of its job's
// signals (and on a click); the window learns of it through the signals below.
class FileRow : public QFrame {
    Q_OBJECT
public:
    // `formats`: one button each, in that order; none makes a compress row. The jobs are
    // children of `job_owner` (the window), which groups them in the queue.
    FileRow(const QString &path, const QStringList &formats, QObject *job_owner, QWidget *parent);

    QString file_path() const { return path_; }
    QString file_name() const { return name_; }
    qint64 file_size() const { return size_; }

    // A format button's state and the percentage it shows (what its job reached).
    ButtonState state(const QString &fmt) const;
    int percent(const QString &fmt) const;
    // How many of its buttons are in `state`.
    int count(ButtonState state) const;
    // Whether a job of the row runs or waits for the queue.
    bool busy() const;
    // Its controls in reading order, for the window's Tab chain.
    QList<QWidget *> tab_chain() const;

public slots:
    // A job's progress as the button takes it: a done or failed button keeps the
    // percentage its job ended with, so a report that comes after the end changes nothing.
    void show_progress(const QString &fmt, int pct);

signals:
    // A button changed its state.
    void changed();
    // A job of the row ended: `ok` when it saved a file.
    void ended(bool ok);
    // A job saved `output`.
    void saved(const QString &output);
    // A done button asks for its "Show in folder" menu at `global`.
    void menu_asked(const QString &output, const QPoint &global);

private:
    struct Button {
        QPointer<FormatCanvas> canvas;
        ButtonState state = ButtonState::ready;
        int pct = 0;
        // The job of a converting button; one that has not started yet waits in the queue.
        QPointer<conversion_job::Job> job;
        QString error;  // why a failed button failed: ffmpeg's last error line
        QString output; // the file a done button made
    };

    void _add_button(const QString &fmt, QWidget *line);
    void _draw(const QString &fmt);
    void _hover(const QString &fmt, bool hovering);
    void _press(const QString &fmt);
    void _menu(const QString &fmt, const QPoint &at);
    // Ends the button's job object; the state is the caller's.
    void _end_job(const QString &fmt);
    void _probe_duration();

    QString path_, name_;
    qint64 size_ = 0;
    QObject *job_owner_;
    QLabel *detail_ = nullptr;
    QStringList formats_;
    QMap<QString, Button> buttons_;
    CompressRow *compress_ = nullptr;
};

// Makes the downloads and Temp folders and takes a free "{stem}{suffix}" in Temp. Job
// threads.
QString claim_scratch(const QString &stem, const QString &suffix);

} // namespace converter_window
