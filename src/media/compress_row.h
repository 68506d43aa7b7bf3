// The compress window's controls for one file: Automatic or Manual (a CRF slider and a
// preset menu), GO, and under them the run's progress bar and words.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;
class QSlider;

namespace converter_window {

class BarCanvas;
class PresetMenu;

// GUI thread only; the run's state changes only in the slots of its job's signals.
class CompressRow : public QWidget {
    Q_OBJECT
public:
    // The jobs are children of `job_owner` (the window), which groups them in the queue.
    CompressRow(const QString &path, QObject *job_owner, QWidget *parent);

    // Nothing before the first run; true while a run waits or runs, false once it ended.
    std::optional<bool> compressing() const { return compressing_; }
    // Its controls in reading order; the manual ones only while shown.
    QList<QWidget *> tab_chain() const;

signals:
    // A run ended: `ok` when it saved a smaller file.
    void ended(bool ok);
    void saved(const QString &output);

private:
    void _build_controls(QWidget *line);
    void _set_mode(bool manual);
    void _start();
    void _progress(int pct);
    void _finished(const QString &text, const QColor &color, bool done, const QString &output);

    QString path_;
    QObject *job_owner_;
    QPushButton *auto_btn_ = nullptr, *manual_btn_ = nullptr, *go_btn_ = nullptr;
    QWidget *manual_group_ = nullptr;
    QSlider *crf_slider_ = nullptr;
    PresetMenu *preset_menu_ = nullptr;
    QWidget *prog_frame_ = nullptr;
    BarCanvas *prog_canvas_ = nullptr;
    QLabel *prog_lbl_ = nullptr;
    std::optional<bool> compressing_;
};

} // namespace converter_window
