#include "gui_style/window_look.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>

namespace window_look {

QFont ui_font(int points, bool bold)
{
    return QFont(QStringLiteral("Segoe UI"), points, bold ? QFont::Bold : QFont::Normal);
}

void fill(QWidget *widget, const QColor &color)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, color);
    widget->setPalette(pal);
    widget->setAutoFillBackground(true);
}

void set_text_color(QLabel *label, const QColor &color)
{
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
}

QLabel *label(QWidget *parent, const QString &text, const QColor &color, const QFont &font)
{
    auto *l = new QLabel(text, parent);
    l->setFont(font);
    set_text_color(l, color);
    return l;
}

Header::Header(QWidget *parent, int height, int left) : bar_(new QWidget(parent))
{
    fill(bar_, BLACK);
    bar_->setFixedHeight(height);
    row_ = new QHBoxLayout(bar_);
    row_->setContentsMargins(left, 0, 0, 0);
    row_->setSpacing(0);
}

void Header::add_logo(int points, bool centre_vertically)
{
    const Qt::Alignment align = centre_vertically ? Qt::AlignVCenter : Qt::Alignment();
    row_->addWidget(label(bar_, QStringLiteral("VORLAN"), WHITE, ui_font(points, true)), 0, align);
    row_->addWidget(label(bar_, QStringLiteral("5"), YELLOW, ui_font(points, true)), 0, align);
}

} // namespace window_look
