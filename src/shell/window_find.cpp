/*
 * Runs a text search in the page from a small bar floating at the view's top right. Typing, Enter
 * and the arrow buttons all lead to _find, which hands the text to the page; the answer comes back
 * later through findTextFinished to _on_result, which fills the counter. Closing the bar removes
 * the marks but keeps the text, so the next opening searches for it again. The view owns the bar
 * and must already have its final page when the bar is built.
 */
#include "shell/window_find.h"

#include "gui_style/window_look.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace shell {

namespace {

constexpr int BAR_WIDTH = 380;
// The row's margins of 6 above and below leave 28 px of this height for the field and buttons.
constexpr int BAR_HEIGHT = 40;
constexpr int MARGIN = 8;
// Below the 36 px navigation bar that the page script puts across the top of site pages.
constexpr int PAGE_BAR_H = 36;

QFont page_font(int pixels)
{
    QFont f;
    f.setFamilies({QStringLiteral("Oswald"), QStringLiteral("Segoe UI")});
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixels);
    return f;
}

// The selector #v5findbar must stay equal to the object name set in the constructor, or the bar
// loses its ground and border.
const char *const STYLE =
    "#v5findbar { background: @SURFACE; border: 1px solid @EDGE; border-top: 2px solid @YELLOW; }"
    "QLineEdit { background: @BLACK; color: @WHITE; border: 1px solid @EDGE; padding: 3px 6px;"
    "  selection-background-color: @YELLOW; selection-color: @BLACK; }"
    "QLineEdit:focus { border: 1px solid @YELLOW; }"
    "QLabel { color: @TEXT; background: transparent; }"
    "QPushButton { background: @TRACK; color: @TEXT_BRIGHT; border: 1px solid @EDGE; padding: 2px 8px; }"
    "QPushButton:hover { color: @YELLOW; border-color: @YELLOW; }"
    "QPushButton:focus { color: @YELLOW; border: 1px solid @YELLOW; }";

// The glyph alone means little when read aloud, so the same words serve as accessible name and
// tooltip.
QPushButton *bar_button(QWidget *parent, const QString &glyph, const QString &name)
{
    auto *b = new QPushButton(glyph, parent);
    b->setAccessibleName(name);
    b->setToolTip(name);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(page_font(13));
    return b;
}

} // namespace

FindBar::FindBar(QWebEngineView *view) : QWidget(view), view_(view)
{
    setObjectName(QStringLiteral("v5findbar"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(window_look::sheet(QLatin1String(STYLE)));
    setAccessibleName(QStringLiteral("Find in page"));
    setFixedSize(BAR_WIDTH, BAR_HEIGHT);

    field_ = new QLineEdit(this);
    field_->setFont(page_font(13));
    field_->setPlaceholderText(QStringLiteral("Find in page"));
    field_->setAccessibleName(QStringLiteral("Find in page"));
    result_ = new QLabel(this);
    result_->setFont(page_font(12));
    result_->setTextFormat(Qt::PlainText);
    // Reserves room for the counter, so the field does not change width when a short result
    // appears or is cleared.
    result_->setMinimumWidth(70);
    result_->setAlignment(Qt::AlignCenter);
    previous_ = bar_button(this, QStringLiteral("\u25B2"), QStringLiteral("Previous match"));
    next_ = bar_button(this, QStringLiteral("\u25BC"), QStringLiteral("Next match"));
    close_ = bar_button(this, QStringLiteral("\u2715"), QStringLiteral("Close find bar"));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(4);
    row->addWidget(field_, 1);
    row->addWidget(result_);
    row->addWidget(previous_);
    row->addWidget(next_);
    row->addWidget(close_);
    setTabOrder(field_, previous_);
    setTabOrder(previous_, next_);
    setTabOrder(next_, close_);

    // textEdited fires for the user's typing only, so setting the text from code would start no
    // search.
    connect(field_, &QLineEdit::textEdited, this, [this] { _find(false); });
    connect(previous_, &QPushButton::clicked, this, [this] { _find(true); });
    connect(next_, &QPushButton::clicked, this, [this] { _find(false); });
    connect(close_, &QPushButton::clicked, this, &FindBar::close_bar);
    // Tied to the page the view has now. MainWindow therefore calls setPage before it creates the
    // bar; after a later setPage, searches would go to the new page but its results would not
    // arrive here.
    connect(view->page(), &QWebEnginePage::findTextFinished, this, &FindBar::_on_result);
    field_->installEventFilter(this);
    view->installEventFilter(this);

    // Belongs to the view, not the bar, because a shortcut of a hidden widget does not fire and
    // this one has to open the bar.
    auto *find_key = new QShortcut(QKeySequence::Find, view);
    find_key->setContext(Qt::WindowShortcut);
    connect(find_key, &QShortcut::activated, this, &FindBar::open);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape closes the bar only while the focus is inside it; elsewhere the key is left to the
    // page.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &FindBar::close_bar);

    hide();
}

// Also runs when the bar is already open: the text is selected again for overtyping, and repeating
// the same search steps to the next match.
void FindBar::open()
{
    _place();
    show();
    raise();
    field_->setFocus(Qt::ShortcutFocusReason);
    field_->selectAll();
    if (!field_->text().isEmpty())
        _find(false);
}

void FindBar::close_bar()
{
    // Without this check, closing a hidden bar would still take the focus to the page.
    if (!isVisible())
        return;
    hide();
    result_->clear();
    view_->page()->findText(QString()); // clears the marks
    view_->setFocus(Qt::OtherFocusReason);
}

// Searching for an unchanged text moves from the current match to the next or previous one, which
// is how the buttons and Enter step. An empty text instead clears both the counter and the marks.
void FindBar::_find(bool backward)
{
    const QString text = field_->text();
    if (text.isEmpty()) {
        result_->clear();
        view_->page()->findText(QString());
        return;
    }
    view_->page()->findText(text, backward ? QWebEnginePage::FindBackward : QWebEnginePage::FindFlags());
}

void FindBar::_on_result(const QWebEngineFindTextResult &result)
{
    // Results arrive asynchronously; one for an earlier text could otherwise put a count beside a
    // field that has been emptied since.
    if (field_->text().isEmpty())
        return;
    // The count in words, so it reads the same to a screen reader as on the screen.
    result_->setText(result.numberOfMatches() == 0
                         ? QStringLiteral("No matches")
                         : QStringLiteral("%1 of %2").arg(result.activeMatch()).arg(result.numberOfMatches()));
    // The focus stays in the field while the label changes, so a screen reader has to be told. A
    // label's text is its accessible name, hence NameChanged.
    QAccessibleEvent changed(result_, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
}

void FindBar::_place()
{
    // A view 1000 px wide puts the bar at x = 1000 - 380 - 8 = 612 and y = 36 + 8 = 44. In a view
    // narrower than 388 px the bar starts at 0, keeping the field in sight and cutting off the
    // right end.
    const int x = qMax(0, view_->width() - BAR_WIDTH - MARGIN);
    move(x, PAGE_BAR_H + MARGIN);
}

bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Shift+Enter searches backward. Testing the single flag lets the number pad's Enter
            // work too, although it carries a keypad modifier. Returning true keeps the key from
            // the line edit.
            _find(key->modifiers() & Qt::ShiftModifier);
            return true;
        }
    } else if (watched == view_ && isVisible()) {
        // Handled only while visible, because open() places and raises the bar itself. A child
        // added to the view, such as a new drawing widget, would otherwise lie over the bar.
        if (event->type() == QEvent::Resize)
            _place();
        else if (event->type() == QEvent::ChildAdded)
            raise();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace shell
