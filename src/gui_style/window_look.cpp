#include "gui_style/window_look.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QWidget>
#include <algorithm>
#include <iterator>
#include <utility>

namespace window_look {

QFont ui_font(int points, bool bold)
{
    return QFont(QStringLiteral("Segoe UI"), points, bold ? QFont::Bold : QFont::Normal);
}

QString flat_button_style(const QColor &text, const QColor &ground, int pad_x, int pad_y, const QColor &disabled_text)
{
    QString style = QStringLiteral("QPushButton { color: %1; background: %2; border: none; padding: %3px %4px; }")
                        .arg(text.name(), ground.name())
                        .arg(pad_y)
                        .arg(pad_x);
    if (disabled_text.isValid())
        style += QStringLiteral("QPushButton:disabled { color: %1; }").arg(disabled_text.name());
    return style;
}

QString sheet(const QString &text)
{
    // Whole names only (TOKEN below), so that @TEXT_DIM is not read as @TEXT followed by "_DIM".
    static const std::pair<QLatin1String, const QColor *> NAMES[] = {
        {QLatin1String("@FAILED_GROUND"), &FAILED_GROUND},
        {QLatin1String("@QUIET_BUTTON"), &QUIET_BUTTON},
        {QLatin1String("@BUSY_GROUND"), &BUSY_GROUND},
        {QLatin1String("@DONE_GROUND"), &DONE_GROUND},
        {QLatin1String("@TEXT_BRIGHT"), &TEXT_BRIGHT},
        {QLatin1String("@TEXT_DARKER"), &TEXT_DARKER},
        {QLatin1String("@EDGE_LIGHT"), &EDGE_LIGHT},
        {QLatin1String("@TEXT_LIGHT"), &TEXT_LIGHT},
        {QLatin1String("@TEXT_FAINT"), &TEXT_FAINT},
        {QLatin1String("@TEXT_DARK"), &TEXT_DARK},
        {QLatin1String("@TEXT_DIM"), &TEXT_DIM},
        {QLatin1String("@SURFACE"), &SURFACE},
        {QLatin1String("@YELLOW"), &YELLOW},
        {QLatin1String("@BLACK"), &BLACK},
        {QLatin1String("@TRACK"), &TRACK},
        {QLatin1String("@WHITE"), &WHITE},
        {QLatin1String("@GREEN"), &GREEN},
        {QLatin1String("@EDGE"), &EDGE},
        {QLatin1String("@TEXT"), &TEXT},
        {QLatin1String("@ROW"), &ROW},
        {QLatin1String("@RED"), &RED},
        {QLatin1String("@BG"), &BG},
        {QLatin1String("@EDGE_DARK"), &EDGE_DARK},
        {QLatin1String("@SCROLL_THUMB"), &SCROLL_THUMB},
        {QLatin1String("@SCROLL_THUMB_HOVER"), &SCROLL_THUMB_HOVER},
    };
    // "@" and a word of capitals, digits and underscores, not run into letters on either side:
    // an e-mail address (a@RED.COM) or a longer word (@TEXTURE) is no name.
    static const QRegularExpression TOKEN(QStringLiteral("(?<![\\w@])@[A-Z][A-Z0-9_]*(?!\\w)"));
    QString out;
    int done = 0;
    for (auto it = TOKEN.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const auto known = std::find_if(std::begin(NAMES), std::end(NAMES),
                                        [&](const auto &entry) { return entry.first == m.capturedRef(); });
        if (known == std::end(NAMES))
            continue;
        out += text.midRef(done, m.capturedStart() - done);
        out += css(*known->second);
        done = m.capturedEnd();
    }
    out += text.midRef(done);
    return out;
}

QString slider_style()
{
    return sheet(QStringLiteral("QSlider { background: @ROW; }"
                                "QSlider::groove:horizontal { background: @TRACK; height: 4px; }"
                                "QSlider::handle:horizontal { background: @YELLOW; width: 12px; margin: -4px 0; }"));
}

QString menu_style()
{
    return sheet(QStringLiteral("QComboBox { background: @SURFACE; color: @TEXT_LIGHT; border: none; padding: 4px; }"
                                "QComboBox:on { background: @TRACK; color: @YELLOW; }"
                                "QComboBox QAbstractItemView { background: @SURFACE; color: @TEXT_LIGHT; border: none;"
                                " outline: none; padding: 0px; margin: 0px;"
                                " selection-background-color: @YELLOW; selection-color: @BLACK; }"
                                "QComboBox QAbstractItemView::item { background: @SURFACE; color: @TEXT_LIGHT;"
                                " border: none; }"
                                "QComboBox QAbstractItemView::item:selected { background: @YELLOW; color: @BLACK; }"));
}

QString menu_list_style()
{
    return sheet(QStringLiteral("background: @SURFACE; border: none; padding: 0px; margin: 0px;"));
}

void fill(QWidget *widget, const QColor &color)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, color);
    widget->setPalette(pal);
    // A plain child widget does not paint its palette's ground by itself; this turns that on.
    widget->setAutoFillBackground(true);
}

void set_text_color(QLabel *label, const QColor &color)
{
    // name() gives the #rrggbb form, so an alpha value in the colour is lost.
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
}

QLabel *label(QWidget *parent, const QString &text, const QColor &color, const QFont &font)
{
    auto *l = new QLabel(text, parent);
    // File names and statuses are shown as they are, never read as markup.
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    set_text_color(l, color);
    return l;
}

Bar::Bar(QWidget *parent, const QColor &ground, int height, const QMargins &margins, int spacing)
    : bar_(new QWidget(parent)), row_(new QHBoxLayout(bar_))
{
    fill(bar_, ground);
    bar_->setFixedHeight(height);
    row_->setContentsMargins(margins);
    row_->setSpacing(spacing);
}

Bar header(QWidget *parent, int height, int left)
{
    // The spacing of 0 lets the two parts of the logo read as one word.
    return Bar(parent, BLACK, height, QMargins(left, 0, 0, 0), 0);
}

void add_logo(const Bar &header, int points, bool centre_vertically)
{
    // An empty alignment lets each label fill the full height of its cell.
    const Qt::Alignment align = centre_vertically ? Qt::AlignVCenter : Qt::Alignment();
    for (const auto &[text, color] :
         {std::pair{QStringLiteral("VORLAN"), WHITE}, std::pair{QStringLiteral("5"), YELLOW}})
        header.row()->addWidget(label(header.bar(), text, color, ui_font(points, true)), 0, align);
}

Bar bottom_bar(QWidget *parent, int height, int spacing)
{
    return Bar(parent, SURFACE, height, QMargins(12, 8, 12, 8), spacing);
}

QString css(const QColor &color)
{
    if (color.alpha() == 255)
        return color.name();
    // Qt keeps alpha in 16 bits: 0.45 comes back as 0.450004, written 0.45.
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(qRound(color.alphaF() * 1000) / 1000.0));
}

} // namespace window_look
