/*
 * Covers the main window's web view with a native card that explains why the page cannot be shown.
 * The constructor builds all widgets once and leaves the view hidden; show_for then swaps the
 * texts for the kind of failure, lays the view over its parent and takes the focus. Clicks leave
 * as signals, so the view itself neither reloads a page nor opens a converter. An event filter on
 * the parent keeps the view at full size and on top. Because show_for clears the status line,
 * set_status has to be called after it.
 */
#include "shell/window_error_view.h"

#include "gui_style/window_look.h"

#include <QAccessible>
#include <QChildEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace shell {

namespace {

// The page chrome's look: black ground, a surface-coloured card, the yellow accent and the
// page font.

QFont page_font(int pixels, bool bold = false)
{
    // The families are tried in order and the style hint picks a sans-serif when neither is
    // installed. Sizes are in pixels, like the margins and spacings of the card.
    QFont f;
    f.setFamilies({QStringLiteral("Oswald"), QStringLiteral("Segoe UI")});
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// The label belongs to `parent`. Plain text format makes a status or message containing "<" appear
// as written instead of being read as markup, and the transparent ground lets the card's colour
// through.
QLabel *text_label(QWidget *parent, const QString &colour, int pixels, bool bold = false)
{
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignHCenter);
    l->setFont(page_font(pixels, bold));
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour));
    return l;
}

// A focused button draws a white ring on the yellow one, a yellow ring on the quiet ones,
// so the keyboard's place shows without colour alone changing meaning.
const char *const PRIMARY_STYLE =
    "QPushButton { background: @YELLOW; color: @BLACK; border: 2px solid @YELLOW; padding: 8px 28px; }"
    "QPushButton:hover { background: @WHITE; border-color: @WHITE; }"
    "QPushButton:focus { border: 2px solid @WHITE; }";
// The @ names are placeholders that window_look::sheet has to replace before Qt parses the sheet.
// The border is 1px in every state, so hover and focus change colours without shifting the row.
const char *const TOOL_STYLE =
    "QPushButton { background: @TRACK; color: @TEXT_BRIGHT; border: 1px solid @EDGE; padding: 8px 14px; }"
    "QPushButton:hover { color: @YELLOW; border-color: @YELLOW; }"
    "QPushButton:focus { color: @YELLOW; border: 1px solid @YELLOW; }";

// `type` is what tool_clicked carries, `name` is the button's text, and `what` serves as tooltip
// and accessible description.
struct Tool {
    const char *type, *name, *what;
};
// Types and names match CONVERTER_TYPES in window.cpp, so a change to one table needs the same
// change in the other. The order here is the order of the buttons and of tool_buttons().
const Tool TOOLS[] = {
    {"video", "ClipMorph", "Video converter"},
    {"audio", "ToneMorph", "Audio converter"},
    {"photo", "PixMorph", "Image converter"},
    {"compress", "ClipShrink", "Video compressor"},
};

} // namespace

ErrorView::ErrorView(QWidget *page_view) : QWidget(page_view)
{
    setObjectName(QStringLiteral("v5errorview"));
    // A QWidget subclass does not paint a style sheet background without this attribute, and the
    // page would show through. The sheet's rules select by object name so that they do not spread
    // to the child widgets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(window_look::sheet(
        QStringLiteral("#v5errorview { background: @BLACK; } #v5errorcard { background: @SURFACE; }")));

    auto *card = new QWidget(this);
    card->setObjectName(QStringLiteral("v5errorcard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setMaximumWidth(560);
    auto *outer = new QVBoxLayout(this);
    outer->addStretch(1);
    auto *centre = new QHBoxLayout;
    // The stretches 1:4:1 give the card about two thirds of the row until its maximum width stops
    // it: a 600 px row makes it about 400 px wide, and from about 840 px on it stays at 560 and
    // the sides grow.
    centre->addStretch(1);
    centre->addWidget(card, 4);
    centre->addStretch(1);
    outer->addLayout(centre);
    outer->addStretch(1);

    auto *col = new QVBoxLayout(card);
    col->setContentsMargins(32, 28, 32, 28);
    col->setSpacing(10);

    auto *logo = new QLabel(card);
    logo->setTextFormat(Qt::RichText);
    logo->setText(window_look::sheet(
        QStringLiteral("<span style='color:@WHITE'>VORLAN</span><span style='color:@YELLOW'>5</span>")));
    logo->setFont(page_font(28, true));
    logo->setAlignment(Qt::AlignHCenter);
    // The visible text is markup in two coloured pieces; the accessible name gives a screen reader
    // the plain word.
    logo->setAccessibleName(QStringLiteral("Vorlan5"));
    col->addWidget(logo);

    heading_ = text_label(card, window_look::WHITE.name(), 20, true);
    message_ = text_label(card, window_look::TEXT.name(), 14);
    status_ = text_label(card, window_look::TEXT_DIM.name(), 12);
    col->addWidget(heading_);
    col->addWidget(message_);
    col->addWidget(status_);

    primary_ = new QPushButton(card);
    primary_->setFont(page_font(14, true));
    primary_->setStyleSheet(window_look::sheet(QLatin1String(PRIMARY_STYLE)));
    primary_->setCursor(Qt::PointingHandCursor);
    primary_->setDefault(true);
    auto *primary_row = new QHBoxLayout;
    primary_row->addStretch(1);
    primary_row->addWidget(primary_);
    primary_row->addStretch(1);
    col->addSpacing(6);
    col->addLayout(primary_row);
    connect(primary_, &QPushButton::clicked, this, &ErrorView::primary_clicked);

    auto *tools_note = text_label(card, window_look::TEXT.name(), 12);
    tools_note->setText(QStringLiteral("The media tools work without the site:"));
    col->addSpacing(10);
    col->addWidget(tools_note);
    auto *tool_row = new QHBoxLayout;
    tool_row->setSpacing(8);
    tool_row->addStretch(1);
    for (const Tool &tool : TOOLS) {
        auto *b = new QPushButton(QString::fromLatin1(tool.name), card);
        b->setFont(page_font(13));
        b->setStyleSheet(window_look::sheet(QLatin1String(TOOL_STYLE)));
        b->setCursor(Qt::PointingHandCursor);
        b->setToolTip(QString::fromLatin1(tool.what));
        b->setAccessibleDescription(QString::fromLatin1(tool.what));
        // A copy for the lambda to hold by value, so each button emits its own type after the loop
        // has moved on.
        const QString type = QString::fromLatin1(tool.type);
        connect(b, &QPushButton::clicked, this, [this, type] { emit tool_clicked(type); });
        tool_row->addWidget(b);
        tools_ << b;
    }
    tool_row->addStretch(1);
    col->addLayout(tool_row);

    setGeometry(page_view->rect());
    // The parent's resizes and new children reach eventFilter only through this registration.
    page_view->installEventFilter(this);
    // Without an explicit hide, Qt would show this child together with its parent.
    hide();
}

// May be called again while the view is visible: the texts and the focus are set anew, but no
// second alert is sent. Any kind other than unreachable gets the "page stopped" texts.
void ErrorView::show_for(Kind kind)
{
    kind_ = kind;
    if (kind == Kind::unreachable) {
        heading_->setText(QStringLiteral("The Vorlan5 site cannot be reached"));
        message_->setText(QStringLiteral("Check your internet connection. The launcher tries again by itself "
                                         "and opens the site as soon as it answers."));
        primary_->setText(QStringLiteral("Retry"));
        setAccessibleName(QStringLiteral("Site cannot be reached"));
    } else {
        heading_->setText(QStringLiteral("The page stopped working"));
        message_->setText(QStringLiteral("The page ended unexpectedly twice in a row."));
        primary_->setText(QStringLiteral("Reload"));
        setAccessibleName(QStringLiteral("Page stopped working"));
    }
    status_->clear();
    setGeometry(parentWidget()->rect());
    // Has to be read before show(), which would make it true every time and suppress the alert to
    // screen readers.
    const bool was_visible = isVisible();
    show();
    raise();
    primary_->setFocus(Qt::OtherFocusReason);
    if (!was_visible) {
        QAccessibleEvent shown(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&shown);
    }
}

void ErrorView::set_status(const QString &text)
{
    status_->setText(text);
}

QString ErrorView::status() const
{
    return status_->text();
}

bool ErrorView::eventFilter(QObject *watched, QEvent *event)
{
    // Events are only observed and passed on, so the page view still handles its own resize. While
    // the view is hidden new children need no answer, since show_for raises it anyway.
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
        } else if (event->type() == QEvent::ChildAdded && isVisible()) {
            // The web view makes a new drawing widget for a new renderer; stay above it.
            QTimer::singleShot(0, this, [this] {
                // Runs from the event loop, because ChildAdded arrives while the child is still
                // being set up and a raise at that moment could be undone. The view may have been
                // hidden by then, hence the second check.
                if (isVisible())
                    raise();
            });
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace shell
