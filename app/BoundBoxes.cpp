#include "app/BoundBoxes.h"

#include "app/ErrorBox.h"
#include "data/Query.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QFocusEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValidator>
#include <QWindow>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

FieldBinding::~FieldBinding() {
    if (source_)
        source_->removeLink(this);
}

void FieldBinding::setDataSource(DataSource* source) {
    if (source_)
        source_->removeLink(this);
    source_ = source;
    if (source_)
        source_->addLink(this);
    dataSetChanged();
}

void FieldBinding::setDataField(const QString& name) {
    fieldName_ = name;
    dataSetChanged();
}

Field* FieldBinding::field() const {
    if (!source_ || !source_->DataSet())
        return nullptr;
    return source_->DataSet()->FindField(fieldName_);
}

void FieldBinding::showField() {
    updating_ = true;
    Field* f = field();
    setBoxText(f && f->DataSet()->Active() && !takesNewText_ ? f->AsString() : QString());
    updating_ = false;
}

void FieldBinding::setTakesNewText(bool takes) {
    if (takes == takesNewText_)
        return;
    takesNewText_ = takes;
    if (!modified_)
        showField(); // emptied, or the field again; setting the text also drops the undo steps
}

void FieldBinding::dataSetChanged() {
    Field* f = field();
    const bool open = f && f->DataSet()->Active();
    setAcceptsTyping(open);
    if (f && f->kind() == Field::Kind::String)
        setTypingLimit(f->Size() > 0 ? f->Size() : 32767);
    const bool dropped = !open && modified_;
    if (!open)
        modified_ = false;
    else if (modified_)
        return; // keep what the operator is typing
    showField();
    if (dropped)
        typingDropped();
}

void FieldBinding::fieldChanged(Field* changed) {
    if (changed == field() && !box_->hasFocus())
        showField();
}

void FieldBinding::updateData() {
    if (!modified_)
        return;
    Field* f = field();
    if (f) {
        const QString text = boxText();
        f->setAsString(storedForm_ ? storedForm_(text) : text);
    }
    modified_ = false;
    if (f)
        stored();
}

bool FieldBinding::focusField(Field* wanted) {
    if (wanted != field() || !box_->isEnabled())
        return false;
    box_->setFocus(Qt::OtherFocusReason);
    return true;
}

void FieldBinding::typed() {
    if (updating_ || modified_)
        return;
    modified_ = true; // set first: starting the edit shows the record again
    try {
        if (!source_ || !source_->edit()) {
            modified_ = false;
            showField();
        }
    } catch (const std::exception& error) {
        modified_ = false;
        showField();
        ErrorBox::show(error);
    }
}

bool FieldBinding::storeOnLeave(Qt::FocusReason reason) {
    if (!leavesWithinWindow(reason))
        return false;
    if (!modified_)
        return true;
    try {
        updateData();
        showField();
        return true;
    } catch (const std::exception& error) {
        ErrorBox::show(error);
        return false;
    }
}

bool leavesWithinWindow(Qt::FocusReason reason) {
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

bool selectsOnEntry(Qt::FocusReason reason) {
    switch (reason) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
    case Qt::OtherFocusReason:
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------

namespace {

bool pairAt(QStringView text, qsizetype at) {
    return at + 1 < text.size() && text[at].isHighSurrogate() && text[at + 1].isLowSurrogate();
}

// Characters as a text column counts them: a surrogate pair is one.
qsizetype characterCount(QStringView text) {
    qsizetype count = 0;
    for (qsizetype at = 0; at < text.size(); at += pairAt(text, at) ? 2 : 1)
        ++count;
    return count;
}

// The first `characters` characters of `text`, never half of a pair.
QStringView firstCharacters(QStringView text, qsizetype characters) {
    qsizetype end = 0;
    for (qsizetype n = 0; n < characters && end < text.size(); ++n)
        end += pairAt(text, end) ? 2 : 1;
    return text.first(end);
}

} // namespace

// Refuses an edit that would leave more characters in the box than its limit; the line edit
// then keeps its text, caret and undo steps as they were.
class CharacterLimit : public QValidator {
public:
    explicit CharacterLimit(QObject* parent) : QValidator(parent) {}
    int characters = -1; // none below 0

    State validate(QString& input, int& /*position*/) const override {
        return characters < 0 || characterCount(input) <= characters ? Acceptable : Invalid;
    }
};

DBTextEdit::DBTextEdit(QWidget* parent)
    : QLineEdit(parent), FieldBinding(this), limit_(new CharacterLimit(this)) {
    setValidator(limit_);
    connect(this, &QLineEdit::textEdited, this, [this] { typed(); });
    // A box waiting for a new text is untouched again once it is empty again, by undo or by
    // erasing what was typed: leaving it keeps the field as it is.
    connect(this, &QLineEdit::textChanged, this, [this](const QString& now) {
        if (takesNewText() && now.isEmpty())
            untyped();
    });
}

void DBTextEdit::setTypingLimit(int characters) {
    if (characters == limit_->characters)
        return;
    limit_->characters = characters;
    // The line edit's own limit counts UTF-16 units, two for a character beyond the Basic
    // Multilingual Plane: at twice the characters it never cuts a text the field holds.
    setMaxLength(characters < std::numeric_limits<int>::max() / 2
                     ? 2 * characters
                     : std::numeric_limits<int>::max());
}

bool DBTextEdit::pasteCut(QClipboard::Mode mode) {
    if (limit_->characters < 0 || isReadOnly())
        return false;
    const QString pasted = QGuiApplication::clipboard()->text(mode);
    const qsizetype room = std::max<qsizetype>(0, limit_->characters - characterCount(text()) +
                                                      characterCount(selectedText()));
    if (characterCount(pasted) <= room)
        return false;
    insert(firstCharacters(pasted, room).toString());
    return true;
}

void DBTextEdit::mouseReleaseEvent(QMouseEvent* event) {
    // The middle button pastes the selection; what does not fit is cut, as any paste.
    if (event->button() == Qt::MiddleButton && !isReadOnly() &&
        QGuiApplication::clipboard()->supportsSelection()) {
        deselect();
        if (pasteCut(QClipboard::Selection)) {
            event->accept();
            return;
        }
    }
    QLineEdit::mouseReleaseEvent(event);
}

void DBTextEdit::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The line edit's own entry, found by its caption as the line edit translates it.
    const QString caption = QLineEdit::tr("&Paste");
    for (QAction* paste : menu->actions()) {
        if (paste->text() != caption && !paste->text().startsWith(caption + u'\t'))
            continue;
        disconnect(paste, &QAction::triggered, this, nullptr);
        connect(paste, &QAction::triggered, this, [this] {
            if (!pasteCut(QClipboard::Clipboard))
                QLineEdit::paste();
        });
    }
    menu->popup(event->globalPos());
}

void DBTextEdit::setBoxText(const QString& text) {
    setText(text);
    if (hasFocus())
        selectAll();
}

void DBTextEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (selectsOnEntry(event->reason()))
        selectAll();
}

void DBTextEdit::keyPressEvent(QKeyEvent* event) {
    // A box waiting for a new text shows nothing; Delete or Backspace there makes the empty text
    // the new one, as it would have after emptying the field's text.
    if (takesNewText() && !typedSinceShown() && !isReadOnly() && text().isEmpty() &&
        (event->matches(QKeySequence::Delete) || event->key() == Qt::Key_Backspace))
        typed();
    if (event->matches(QKeySequence::Paste)) {
        // Ctrl+Shift+Insert pastes the selection where the platform has one.
        const bool selection = event->key() == Qt::Key_Insert &&
                               (event->modifiers() & Qt::ControlModifier) &&
                               QGuiApplication::clipboard()->supportsSelection();
        if (pasteCut(selection ? QClipboard::Selection : QClipboard::Clipboard)) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
    // Undo in a box waiting for a new text empties it: undone, the empty text is no choice.
    if (takesNewText() && event->matches(QKeySequence::Undo) && text().isEmpty())
        untyped();
}

void DBTextEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (storeOnLeave(event->reason()))
        emit exited();
}

// A small drawn arrow: asking the style for its icon means an icon-theme search at start-up.
static QIcon dropArrow() {
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(80, 80, 80));
    painter.drawPolygon(QPolygonF({QPointF(2, 4), QPointF(10, 4), QPointF(6, 9)}));
    return QIcon(pixmap);
}

namespace {

bool opensCalendar(const QKeyEvent* event) {
    const bool alt = event->modifiers() & Qt::AltModifier;
    return event->key() == Qt::Key_F4 || (alt && event->key() == Qt::Key_Down);
}

// Gives the focus as a click at a widget does: to the first one, from the widget up to its
// window, that takes the focus by clicking.
void giveClickFocus(QWidget* clicked) {
    for (QWidget* w = clicked; w; w = w->parentWidget()) {
        QWidget* proxy = w;
        while (proxy->focusProxy())
            proxy = proxy->focusProxy();
        if (w->isEnabled() && (w->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus &&
            (proxy->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus) {
            w->setFocus(Qt::MouseFocusReason);
            return;
        }
        if (w->isWindow() || proxy->hasFocus())
            return;
    }
}

// The calendar under a date box. It holds the keyboard while open: the arrow keys and Page
// Up/Down move the day, Enter picks, Escape, F4 and Alt+Up/Down close; a typed character closes
// it and goes into the box as the start of a typed date. A click on a day picks it. A click
// outside closes it and still reaches what was clicked, as it would have without the calendar.
// It lives as long as its box and is hidden, never closed (closing destroys the platform's
// window): a quick click outside, press and release at once, may have its release queued for
// the calendar's window under the platform's mouse grab, and only a window that still exists
// passes it on to the button that took the press; otherwise the button stays down unclicked.
class CalendarPopup : public QWidget {
public:
    explicit CalendarPopup(DBDateEdit* box) : QWidget(box, Qt::Popup), box_(box) {
        setAttribute(Qt::WA_WindowPropagation); // the box's font and palette
        calendar_ = new QCalendarWidget(this);
        calendar_->setDateEditEnabled(false); // typing goes into the box instead
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(calendar_);
        connect(calendar_, &QCalendarWidget::activated, this, &CalendarPopup::picked);
        connect(calendar_, &QCalendarWidget::clicked, this, &CalendarPopup::picked);
    }

    // Opens on the box's date, or on today when the box holds none.
    void open() {
        const QDate shown = QLocale::system().toDate(box_->text(), shortDateFormat());
        calendar_->setSelectedDate(shown.isValid() ? shown : QDate::currentDate());
        calendar_->setFocus(Qt::PopupFocusReason);
        place();
        show();
    }

protected:
    void showEvent(QShowEvent* event) override {
        qApp->installEventFilter(this);
        QWidget::showEvent(event);
    }
    void hideEvent(QHideEvent* event) override {
        qApp->removeEventFilter(this);
        QWidget::hideEvent(event);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (QApplication::activePopupWidget() != this)
            return false; // closed, or a popup of the calendar's own (its month menu) is on top
        switch (event->type()) {
        case QEvent::KeyPress:
            if (watched->isWidgetType() && isAncestorOf(static_cast<QWidget*>(watched)))
                return takeKey(static_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event));
            return false;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (watched->isWindowType())
                return takePress(static_cast<QWindow*>(watched), static_cast<QMouseEvent*>(event));
            return false;
        default:
            return false;
        }
    }

private:
    // Below the box, or above it where the screen ends below.
    void place() {
        adjustSize();
        const QRect screen = box_->screen()->availableGeometry();
        QPoint at = box_->mapToGlobal(QPoint(0, box_->height()));
        if (at.y() + height() > screen.bottom())
            at.setY(box_->mapToGlobal(QPoint(0, 0)).y() - height());
        at.setX(
            std::clamp(at.x(), screen.left(), std::max(screen.left(), screen.right() - width())));
        move(at);
    }

    void picked(const QDate& date) {
        QPointer<DBDateEdit> box = box_;
        hide();
        if (box)
            box->pick(date);
    }

    bool takeKey(QWidget* receiver, QKeyEvent* event) {
        const bool alt = event->modifiers() & Qt::AltModifier;
        if (opensCalendar(event) || (alt && event->key() == Qt::Key_Up)) {
            hide();
            return true;
        }
        // Keys typed into the day grid; the year box of the calendar's title takes its own.
        const bool typesText =
            !event->text().isEmpty() && event->text().front().isPrint() &&
            !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        if (!typesText || qobject_cast<QAbstractSpinBox*>(receiver) ||
            qobject_cast<QAbstractSpinBox*>(receiver->parentWidget()))
            return false;
        QPointer<DBDateEdit> box = box_;
        hide();
        if (box) {
            box->selectAll(); // a typed date starts anew
            QKeyEvent typed(event->type(), event->key(), event->modifiers(), event->text(),
                            event->isAutoRepeat(), static_cast<quint16>(event->count()));
            QCoreApplication::sendEvent(box, &typed);
        }
        return true;
    }

    // A press while the calendar is open: inside it, the calendar takes it; outside, the
    // calendar closes and the press goes on to what is under the pointer.
    bool takePress(QWindow* window, QMouseEvent* event) {
        const QPoint global = event->globalPosition().toPoint();
        if (geometry().contains(global))
            return false;
        const QList<QToolButton*> arrows =
            box_->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly);
        const bool onArrow = std::any_of(arrows.begin(), arrows.end(), [&](QToolButton* arrow) {
            return arrow->isVisible() && arrow->rect().contains(arrow->mapFromGlobal(global));
        });
        QWidget* top = box_->window();
        hide();
        if (onArrow)
            return true; // the arrow closes an open calendar, as it opens a closed one
        if (window != windowHandle())
            return false; // the window under the pointer has it: on it goes
        // Where the platform grabs the mouse for a popup, the press came to the calendar's own
        // window; it is handed to the window under the pointer when that is the box's window.
        QWidget* under = QApplication::widgetAt(global);
        if (!under || under->window() != top || !top->windowHandle())
            return true;
        giveClickFocus(under);
        const QPointF local = top->windowHandle()->mapFromGlobal(event->globalPosition());
        QMouseEvent press(event->type(), local, local, event->globalPosition(), event->button(),
                          event->buttons(), event->modifiers(), event->pointingDevice());
        QCoreApplication::sendEvent(top->windowHandle(), &press);
        return true;
    }

    DBDateEdit* box_;
    QCalendarWidget* calendar_;
};

} // namespace

DBDateEdit::DBDateEdit(QWidget* parent) : DBTextEdit(parent) {
    QAction* drop = addAction(dropArrow(), QLineEdit::TrailingPosition);
    drop->setObjectName("calendar");
    drop->setText(QString::fromUtf8("Abrir calendário"));
    drop->setToolTip(drop->text());
    connect(drop, &QAction::triggered, this, &DBDateEdit::showCalendar);
    // The arrow is a button of its own; screen readers name it by the action's text.
    for (QToolButton* arrow : findChildren<QToolButton*>())
        arrow->setObjectName("calendarButton");
    setPlaceholderText(shortDateFormat());
}

void DBDateEdit::showCalendar() {
    if (isReadOnly() || (calendar_ && calendar_->isVisible()))
        return;
    if (!calendar_)
        calendar_ = new CalendarPopup(this);
    static_cast<CalendarPopup*>(calendar_.data())->open();
}

void DBDateEdit::pick(const QDate& date) {
    const QString picked = QLocale::system().toString(date, shortDateFormat());
    setText(picked);
    emit textEdited(picked);
}

void DBDateEdit::keyPressEvent(QKeyEvent* event) {
    if (opensCalendar(event) && !isReadOnly()) {
        showCalendar();
        return;
    }
    DBTextEdit::keyPressEvent(event);
}

DBMemo::DBMemo(QWidget* parent) : QPlainTextEdit(parent), FieldBinding(this) {
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { typed(); });
}

void DBMemo::setBoxText(const QString& text) {
    // The row is shown again when it goes into editing; laying out a long token a second time
    // would double the wait. The caret still goes back to the start, as on a fresh load.
    if (text == shown_ && !document()->isModified()) {
        moveCursor(QTextCursor::Start);
        return;
    }
    // Likewise when the box stored its edits and is shown what it stored: it already shows that.
    if (document()->isModified() && text == boxText()) {
        shown_ = text;
        document()->setModified(false);
        moveCursor(QTextCursor::Start);
        return;
    }
    shown_ = text;
    setPlainText(text);
    document()->setModified(false);
}

QString DBMemo::boxText() const {
    if (!document()->isModified())
        return shown_;
    return withEdits(shown_, document()->toRawText());
}

void DBMemo::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    if (selectsOnEntry(event->reason()))
        selectAll();
}

void DBMemo::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    storeOnLeave(event->reason());
}

// ---------------------------------------------------------------------------------------------
// The memo's text and the editor's

namespace {

constexpr char16_t kBlockBreak = u'\u2029';

// The length of the line break that starts at `at` in `text` (0 when none does). The editor
// starts a new block at each of these, the frame marks U+FDD0 and U+FDD1 included.
qsizetype breakAt(const QString& text, qsizetype at) {
    const char16_t c = text[at].unicode();
    if (c == u'\r')
        return at + 1 < text.size() && text[at + 1] == u'\n' ? 2 : 1;
    return c == u'\n' || c == kBlockBreak || c == u'\uFDD0' || c == u'\uFDD1' ? 1 : 0;
}

// Where a line break of a text starts, and how long it is there.
struct LineBreak {
    qsizetype at, length;
};

// `original` as an editor shows it, copied a run of characters at a time, and where its line
// breaks are when `breaks` is given.
QString editorFormOf(const QString& original, std::vector<LineBreak>* breaks) {
    QString form;
    form.reserve(original.size());
    qsizetype from = 0;
    for (qsizetype i = 0; i < original.size();) {
        const qsizetype length = breakAt(original, i);
        if (!length) {
            ++i;
            continue;
        }
        form += QStringView(original).mid(from, i - from);
        form += QChar(kBlockBreak);
        if (breaks)
            breaks->push_back({i, length});
        i += length;
        from = i;
    }
    form += QStringView(original).mid(from);
    return form;
}

} // namespace

QString editorForm(const QString& original) {
    return editorFormOf(original, nullptr);
}

namespace {

// A run of equal items: a[a, a + length) equals b[b, b + length).
struct Run {
    qsizetype a, b, length;
};

// The runs of equal items that a shortest edit script from a (n items) to b (m items) keeps,
// in order: Myers's greedy search, then a walk back along the path it found. None when that
// script takes more than a thousand insertions and deletions, or the search too many steps:
// the caller then matches coarser items.
template <class Equal>
std::optional<std::vector<Run>> commonRuns(qsizetype n, qsizetype m, const Equal& equal) {
    constexpr qsizetype kMaxEdits = 1000;
    constexpr qsizetype kMaxSteps = 20'000'000;
    const qsizetype maxEdits = std::min(n + m, kMaxEdits);
    const qsizetype offset = maxEdits + 1;
    // v[offset + k]: how far along diagonal k (x - y) the paths of so many edits reach.
    std::vector<qsizetype> v(static_cast<std::size_t>(2 * maxEdits + 3), 0);
    // Before each round d, v over the diagonals -d-1 to d+1, to walk back.
    std::vector<std::vector<qsizetype>> trace;
    qsizetype steps = 0;
    for (qsizetype d = 0; d <= maxEdits; ++d) {
        trace.emplace_back(v.begin() + (offset - d - 1), v.begin() + (offset + d + 2));
        for (qsizetype k = -d; k <= d; k += 2) {
            const bool down = k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1]);
            qsizetype x = down ? v[offset + k + 1] : v[offset + k - 1] + 1;
            qsizetype y = x - k;
            const qsizetype from = x;
            while (x < n && y < m && equal(x, y)) {
                ++x;
                ++y;
            }
            steps += x - from + 1;
            v[offset + k] = x;
            if (x < n || y < m)
                continue;
            std::vector<Run> runs;
            x = n;
            y = m;
            for (qsizetype r = d; r >= 0; --r) {
                const std::vector<qsizetype>& before = trace[static_cast<std::size_t>(r)];
                const auto at = [&](qsizetype diagonal) {
                    return before[static_cast<std::size_t>(diagonal + r + 1)];
                };
                const qsizetype diagonal = x - y;
                const bool cameDown =
                    diagonal == -r || (diagonal != r && at(diagonal - 1) < at(diagonal + 1));
                const qsizetype previous = cameDown ? diagonal + 1 : diagonal - 1;
                const qsizetype previousX = at(previous), previousY = previousX - previous;
                const qsizetype length = std::min(x - previousX, y - previousY);
                if (length > 0)
                    runs.push_back({x - length, y - length, length});
                x = previousX;
                y = previousY;
            }
            std::reverse(runs.begin(), runs.end());
            return runs;
        }
        if (steps > kMaxSteps)
            break;
    }
    return std::nullopt;
}

std::vector<qsizetype> blockBreaks(QStringView text) {
    std::vector<qsizetype> at;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == kBlockBreak)
            at.push_back(i);
    return at;
}

qsizetype breaksBefore(const std::vector<qsizetype>& at, qsizetype position) {
    return std::lower_bound(at.begin(), at.end(), position) - at.begin();
}

// For each line break of `edited`, the line break of `before` it is, or -1 for a new one:
// the breaks that the fewest insertions and deletions turning `before` into `edited` keep.
// Characters are matched where the edits are few; beyond that, whole lines.
std::vector<qsizetype> keptBreaks(QStringView before, QStringView edited) {
    const std::vector<qsizetype> oldAt = blockBreaks(before), newAt = blockBreaks(edited);
    std::vector<qsizetype> kept(newAt.size(), -1);
    const qsizetype common = std::min(before.size(), edited.size());
    qsizetype prefix = 0;
    while (prefix < common && before[prefix] == edited[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < common - prefix &&
           before[before.size() - 1 - suffix] == edited[edited.size() - 1 - suffix])
        ++suffix;
    const qsizetype oldEnd = before.size() - suffix, newEnd = edited.size() - suffix;
    const qsizetype head = breaksBefore(oldAt, prefix);
    const qsizetype tail = std::ssize(oldAt) - breaksBefore(oldAt, oldEnd);
    for (qsizetype i = 0; i < head; ++i)
        kept[static_cast<std::size_t>(i)] = i;
    for (qsizetype i = 0; i < tail; ++i)
        kept[newAt.size() - static_cast<std::size_t>(tail - i)] = std::ssize(oldAt) - tail + i;
    // The changed span: its breaks, old and new.
    const qsizetype oldCount = std::ssize(oldAt) - head - tail;
    const qsizetype newCount = std::ssize(newAt) - head - tail;
    if (oldCount == 0 || newCount == 0)
        return kept;

    const QStringView a = before.mid(prefix, oldEnd - prefix);
    const QStringView b = edited.mid(prefix, newEnd - prefix);
    if (const auto runs = commonRuns(a.size(), b.size(),
                                     [&](qsizetype x, qsizetype y) { return a[x] == b[y]; })) {
        for (const Run& run : *runs) {
            const qsizetype from = prefix + run.a, to = from + run.length;
            for (qsizetype i = breaksBefore(oldAt, from); i < std::ssize(oldAt); ++i) {
                const qsizetype at = oldAt[static_cast<std::size_t>(i)];
                if (at >= to)
                    break;
                kept[static_cast<std::size_t>(breaksBefore(newAt, at - from + prefix + run.b))] = i;
            }
        }
        return kept;
    }

    // Lines of the span: line j runs from the span's start or break j - 1 to break j or its end.
    const auto lines = [](QStringView span, const std::vector<qsizetype>& at, qsizetype first,
                          qsizetype count, qsizetype start) {
        std::vector<QStringView> out;
        qsizetype from = start;
        for (qsizetype j = 0; j < count; ++j) {
            const qsizetype to = at[static_cast<std::size_t>(first + j)];
            out.push_back(span.mid(from - start, to - from));
            from = to + 1;
        }
        out.push_back(span.mid(from - start));
        return out;
    };
    const std::vector<QStringView> oldLines = lines(a, oldAt, head, oldCount, prefix);
    const std::vector<QStringView> newLines = lines(b, newAt, head, newCount, prefix);
    std::vector<size_t> oldHash, newHash;
    for (QStringView line : oldLines)
        oldHash.push_back(qHash(line));
    for (QStringView line : newLines)
        newHash.push_back(qHash(line));
    const auto runs =
        commonRuns(std::ssize(oldLines), std::ssize(newLines), [&](qsizetype x, qsizetype y) {
            const auto i = static_cast<std::size_t>(x);
            const auto j = static_cast<std::size_t>(y);
            return oldHash[i] == newHash[j] && oldLines[i] == newLines[j];
        });
    if (!runs)
        return kept; // too many changed lines: the span's breaks take the typed form
    // A kept line keeps the break after it, and, where that is still free, the one before it.
    std::vector<bool> used(oldAt.size());
    const auto keep = [&](qsizetype newBreak, qsizetype oldBreak) {
        auto& slot = kept[static_cast<std::size_t>(head + newBreak)];
        if (slot < 0 && !used[static_cast<std::size_t>(head + oldBreak)]) {
            slot = head + oldBreak;
            used[static_cast<std::size_t>(head + oldBreak)] = true;
        }
    };
    for (bool after : {true, false})
        for (const Run& run : *runs)
            for (qsizetype t = 0; t < run.length; ++t) {
                const qsizetype x = run.a + t, y = run.b + t;
                if (after && x < oldCount && y < newCount)
                    keep(y, x);
                else if (!after && x > 0 && y > 0)
                    keep(y - 1, x - 1);
            }
    return kept;
}

} // namespace

QString withEdits(const QString& original, const QString& edited) {
    std::vector<LineBreak> forms;
    const QString before = editorFormOf(original, &forms);
    if (before == edited)
        return original;
    const auto formOf = [&](qsizetype index) {
        const LineBreak& form = forms[static_cast<std::size_t>(index)];
        return QStringView(original).mid(form.at, form.length);
    };
    // A typed break takes the form of the text's first, where that is CR LF or CR; LF otherwise.
    QStringView typed = u"\n";
    if (!forms.empty() && (formOf(0) == u"\r\n" || formOf(0) == u"\r"))
        typed = formOf(0);

    const std::vector<qsizetype> kept = keptBreaks(before, edited);
    QString out;
    out.reserve(edited.size() + std::ssize(forms) + 1);
    qsizetype from = 0;
    std::size_t next = 0;
    bool lastTyped = false;
    for (qsizetype i = 0; i < edited.size(); ++i) {
        if (edited[i] != kBlockBreak)
            continue;
        out += QStringView(edited).mid(from, i - from);
        const qsizetype k = kept[next++];
        const QStringView form = k >= 0 ? formOf(k) : typed;
        // A lone CR and a LF side by side would read back as one CR LF, a line the operator saw
        // gone: the typed one of the two, or else the LF, is written as CR LF.
        if (out.endsWith(u'\r') && form.startsWith(u'\n'))
            out += lastTyped ? u'\n' : u'\r';
        out += form;
        lastTyped = k < 0;
        from = i + 1;
    }
    out += QStringView(edited).mid(from);
    return out;
}
