// DBMemo: the memo box, which shows its field's text and gives back the operator's edits of it.
#include "app/DBMemo.h"

#include "app/MemoText.h"

#include <QFocusEvent>
#include <QTextDocument>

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
