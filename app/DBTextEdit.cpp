// DBTextEdit, with the character limit it takes from its field and its pastes cut to fit.
#include "app/DBTextEdit.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QValidator>

#include <algorithm>
#include <limits>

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
