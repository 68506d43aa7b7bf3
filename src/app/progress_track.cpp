#include "app/progress_track.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>

namespace app {

namespace {

QString frame_style(const QColor &colour)
{
    return QStringLiteral("QFrame { background: %1; border: none; }").arg(colour.name());
}

class TrackAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit TrackAccessible(ProgressTrack *track) : QAccessibleWidget(track, QAccessible::ProgressBar) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return QStringLiteral("%1 %").arg(track()->percent());
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return 0; } // the bar inside is only drawing
    QVariant currentValue() const override { return track()->percent(); }
    void setCurrentValue(const QVariant &) override {} // shown, not set by the user
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    ProgressTrack *track() const { return static_cast<ProgressTrack *>(widget()); }
};

QAccessibleInterface *track_factory(const QString &class_name, QObject *object)
{
    if (class_name == QLatin1String(ProgressTrack::staticMetaObject.className()) && object && object->isWidgetType())
        return new TrackAccessible(static_cast<ProgressTrack *>(object));
    return nullptr;
}

} // namespace

ProgressTrack::ProgressTrack(const QColor &track, const QColor &bar, const QString &name, QWidget *parent)
    : QFrame(parent), bar_(new QFrame(this))
{
    static const bool factory_installed = [] {
        QAccessible::installFactory(track_factory);
        return true;
    }();
    (void)factory_installed;

    setAccessibleName(name);
    setFixedHeight(16);
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    setStyleSheet(frame_style(track));
    bar_->setFrameShape(QFrame::NoFrame);
    bar_->setStyleSheet(frame_style(bar));
    bar_->setGeometry(0, 0, 0, 16);
}

void ProgressTrack::set_fraction(long long part, long long whole)
{
    if (whole <= 0)
        return; // nothing to measure against: the bar stays as it was
    const auto width = static_cast<int>(static_cast<long long>(this->width()) * part / whole);
    bar_->setGeometry(0, 0, width, height());
    const int percent = static_cast<int>(part * 100 / whole);
    if (percent != percent_) {
        percent_ = percent;
        QAccessibleValueChangeEvent changed(this, percent_);
        QAccessible::updateAccessibility(&changed);
    }
}

int ProgressTrack::bar_width() const
{
    return bar_->width();
}

} // namespace app
