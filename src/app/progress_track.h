// A drawn progress bar of the update window: a track with a bar anchored at its left
// edge, which assistive tools see as a progress bar with its value in per cent.
#pragma once

#include <QColor>
#include <QFrame>

namespace app {

class ProgressTrack : public QFrame {
    Q_OBJECT
public:
    // `name` is what a screen reader calls the bar ("Current file", "Total").
    ProgressTrack(const QColor &track, const QColor &bar, const QString &name, QWidget *parent = nullptr);

    // Sets the bar to `part` of `whole`; a whole of 0 or less leaves it as it was.
    void set_fraction(long long part, long long whole);
    int bar_width() const;
    // The value assistive tools read: 0 to 100, truncated.
    int percent() const { return percent_; }

private:
    QFrame *bar_;
    int percent_ = 0;
};

} // namespace app
